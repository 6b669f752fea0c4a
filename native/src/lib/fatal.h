#pragma once
// Unrecoverable failures end the process at once: a message to standard error,
// no unwinding, no clean-up. No caller can then meet state left half-changed
// by a holder that failed.
#include <string_view>

namespace lib {

[[noreturn]] void fatal(std::string_view message);

// Routes std::terminate (an escaped exception, a broken noexcept) to fatal().
void install_fatal_handlers();

}  // namespace lib
