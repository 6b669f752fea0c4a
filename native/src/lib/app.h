#pragma once
// The application handle: what commands and their threads reach while the
// program runs. It lives for the whole process.
#include <functional>
#include <mutex>
#include <vector>

#include "app/config.h"
#include "lib/app_state.h"
#include "lib/event_loop.h"
#include "lib/events.h"
#include "lib/runtime.h"

namespace lib {

class App {
public:
    App(EventLoop& loop, Runtime& runtime, app::GeneratedContext context)
        : loop_(loop), runtime_(runtime), context_(std::move(context)) {}

    AppState& state() { return state_; }
    Runtime& runtime() { return runtime_; }
    EventLoop& loop() { return loop_; }
    EventEmitter& events() { return events_; }
    const app::GeneratedContext& context() const { return context_; }

    // Run once, on the main thread, when the event loop has ended: subsystems
    // end what they own (sessions, temporary key files).
    void add_shutdown_hook(std::function<void()> hook);
    void run_shutdown_hooks();

private:
    EventLoop& loop_;
    Runtime& runtime_;
    app::GeneratedContext context_;
    AppState state_;
    EventEmitter events_;
    std::mutex hooks_mu_;
    std::vector<std::function<void()>> shutdown_hooks_;
};

}  // namespace lib
