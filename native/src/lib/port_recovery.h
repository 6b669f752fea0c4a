#pragma once
// Binding the program's fixed loopback ports. When a port is taken, as a rule
// by an older copy of this program still running, that copy is ended and the
// bind tried again: a second copy takes the port over from the first.
#include <cstdint>
#include <expected>
#include <string_view>

#include "platform/net.h"
#include "platform/unique_fd.h"

namespace lib {

// Makes retries + 1 tries, sleeping 120 ms × (try + 1) after each failure.
// Only processes that run this very executable, as our user, and hold the
// exact port in LISTEN state are ended. Returns the listening socket (backlog
// 128), or the last try's error ("bad addr" for an address that is not one).
std::expected<platform::UniqueFd, platform::SysError> recover_port(std::string_view address, std::uint32_t retries);

}  // namespace lib
