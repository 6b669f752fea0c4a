/*
 * Binds a listening socket, and between tries ends stale copies of this program that hold the
 * port.
 */
#include "lib/port_recovery.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "lib/log.h"
#include "platform/processes.h"

namespace lib {

namespace {

void end_stale_copies(const platform::SocketAddress& addr) {
    // A 150 ms connection probe comes first; its result is not used.
    platform::probe_connect(addr, std::chrono::milliseconds(150));
    pid_t self = ::getpid();
    for (pid_t pid : platform::pids_listening_on_port(addr.port)) {
        // Skips this process and any process that is not running this program.
        if (pid == self || !platform::is_own_program(pid)) continue;
        platform::kill_process(pid);
        qlog::warn(qlog::kCore, "[port-recovery] killed stale quorvel-term PID " + std::to_string(pid) +
                                    " holding port " + std::to_string(addr.port));
    }
}

}  // namespace

std::expected<platform::UniqueFd, platform::SysError> recover_port(std::string_view address, std::uint32_t retries) {
    auto parsed = platform::parse_socket_address(address);
    platform::SysError last{EINVAL, "bad addr"};
    for (std::uint32_t t = 0;; ++t) {
        if (parsed) {
            auto sock = platform::bind_listen(*parsed, 128);
            if (sock) return std::move(*sock);
            last = sock.error();
            end_stale_copies(*parsed);
        }
        // Example: retries = 2 gives tries at t = 0, 1 and 2, with sleeps of 120, 240 and 360 ms;
        // the last sleep comes before the error returns. An unparsable address only sleeps and
        // ends with EINVAL "bad addr".
        std::this_thread::sleep_for(std::chrono::milliseconds(120) * (t + 1));
        if (t == retries) return std::unexpected(last);
    }
}

}  // namespace lib
