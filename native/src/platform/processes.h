#pragma once
// Finding and ending other copies of this program.
#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace platform {

// Processes holding a TCP socket in LISTEN state on exactly this local port
// (IPv4 or IPv6), each listed once.
std::vector<pid_t> pids_listening_on_port(std::uint16_t port);

// True only when `pid` runs this very executable file and belongs to our user.
bool is_own_program(pid_t pid);

// Ends the process at once.
bool kill_process(pid_t pid);

}  // namespace platform
