/*
 * Ends the process with a one-line message on standard error, both when asked directly and from a
 * terminate handler that names the uncaught exception.
 */
#include "lib/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>

namespace lib {

[[noreturn]] void fatal(std::string_view message) {
    std::string line = "fatal: ";
    line.append(message);
    line.push_back('\n');
    // write(2) rather than stdio: no locks, no buffers that may be mid-use.
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    // abort runs no destructors or atexit handlers, so nothing else gets the chance to run once
    // fatal is called.
    std::abort();
}

void install_fatal_handlers() {
    // An uncaught runtime_error("x") prints "fatal: unhandled failure: x"; a non-std exception
    // leaves just "unhandled failure".
    std::set_terminate([] {
        std::string what = "unhandled failure";
        if (auto e = std::current_exception()) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                what += ": ";
                what += ex.what();
            } catch (...) {
            }
        }
        fatal(what);
    });
}

}  // namespace lib
