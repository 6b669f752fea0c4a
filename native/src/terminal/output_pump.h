#pragma once
// The loop every pseudo-terminal reader runs: read up to 32768 bytes, decode
// (characters split across reads kept whole), hand the text on; until the
// program's end (EIO), a read failure or the stop flag.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/unique_fd.h"

namespace terminal {

inline constexpr std::size_t kPtyReadBytes = 32768;

void pump_output(platform::UniqueFd fd, const std::shared_ptr<std::atomic<bool>>& stop,
                 const std::function<void(std::string text)>& on_text);

}  // namespace terminal
