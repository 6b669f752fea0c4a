/*
 * Turns "host:port" or "[v6host]:port" text into a socket address, then uses that address to open
 * a listening TCP socket or to make a time-bounded connection attempt. parse_socket_address fills
 * the storage and length that bind_listen and probe_connect pass unchanged to the socket calls.
 * The address family it stores also picks the socket domain those two create.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace platform {

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
    SocketAddress out;
    std::string host;
    std::string_view port_text;
    bool v6 = false;
    // A leading bracket selects IPv6, and a colon must follow the closing bracket directly. So
    // "[::1]:80" gives host "::1" and port text "80", while "[::1]" and "[::1]80" are rejected.
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        host = std::string(text.substr(1, close - 1));
        port_text = text.substr(close + 2);
        v6 = true;
    } else {
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
    }
    unsigned port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Rejects empty port text, trailing characters such as "80x", and values above 65535.
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535)
        return std::nullopt;
    out.port = static_cast<std::uint16_t>(port);
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&out.storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(out.port);
        if (::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) return std::nullopt;
        out.length = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&out.storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(out.port);
        if (::inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) return std::nullopt;
        out.length = sizeof(sockaddr_in);
    }
    return out;
}

std::expected<UniqueFd, SysError> bind_listen(const SocketAddress& addr, int backlog) {
    UniqueFd fd(::socket(addr.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return std::unexpected(SysError{errno, std::strerror(errno)});
    // SO_REUSEADDR lets a restarted listener bind a port that still has connections in TIME_WAIT;
    // failing to set it does not stop the bind.
    int one = 1;
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr.storage), addr.length) != 0 ||
        ::listen(fd.get(), backlog) != 0)
        return std::unexpected(SysError{errno, std::strerror(errno)});
    return fd;
}

void probe_connect(const SocketAddress& addr, std::chrono::milliseconds timeout) {
    // The socket is non-blocking, so connect returns EINPROGRESS at once and poll bounds the wait.
    // No outcome is reported, and the socket closes when fd goes out of scope.
    UniqueFd fd(::socket(addr.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr.storage), addr.length) == 0) return;
    if (errno != EINPROGRESS) return;
    pollfd p{fd.get(), POLLOUT, 0};
    (void)::poll(&p, 1, static_cast<int>(timeout.count()));
}

}  // namespace platform
