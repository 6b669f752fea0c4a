#pragma once
// Loopback sockets for the program's fixed ports.
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    std::uint16_t port = 0;
};

struct SysError {
    int code = 0;
    std::string text;
};

// "127.0.0.1:19847" or "[::1]:8234"; nothing else.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// A close-on-exec TCP socket with SO_REUSEADDR, bound and listening.
std::expected<UniqueFd, SysError> bind_listen(const SocketAddress& addr, int backlog);

// Connects and closes at once, waiting at most `timeout`; the outcome is not reported.
void probe_connect(const SocketAddress& addr, std::chrono::milliseconds timeout);

}  // namespace platform
