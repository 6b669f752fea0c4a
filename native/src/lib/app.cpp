/*
 * Keeps shutdown hooks in a mutex-guarded list and runs them once, newest first, logging any hook
 * that throws a std::exception and going on with the rest.
 */
#include "lib/app.h"

#include <exception>
#include <string>

#include "lib/log.h"

namespace lib {

void App::add_shutdown_hook(std::function<void()> hook) {
    std::lock_guard lk(hooks_mu_);
    shutdown_hooks_.push_back(std::move(hook));
}

void App::run_shutdown_hooks() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lk(hooks_mu_);
        // Swapping the list out under the lock runs each hook at most once and calls hooks without
        // the mutex held.
        hooks.swap(shutdown_hooks_);
    }
    // Last registered first: later subsystems may depend on earlier ones.
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
        try {
            (*it)();
        } catch (const std::exception& e) {
            qlog::error(qlog::kCore, std::string("shutdown step failed: ") + e.what());
        }
    }
}

}  // namespace lib
