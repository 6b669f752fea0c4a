#pragma once
#include <cstddef>
#include <functional>

namespace platform {

// Runs `fn` on a new thread with a stack of `stack_bytes` (reserved, not
// committed up front) named `name`, and waits for it. False when the thread
// could not be made or joined.
bool run_on_sized_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& fn);

}  // namespace platform
