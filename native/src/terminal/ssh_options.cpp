/*
 * Builds the argument vector for the ssh client and checks the host fields that end up in it.
 * check_destination rejects unusable user or host names before a connect. ssh_arguments appends
 * the record's extra arguments only when is_tunnel_request recognises their shape, and puts the
 * destination after "--".
 */
#include "terminal/ssh_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "lib/log.h"

namespace terminal {

namespace {

bool is_port(std::string_view s) {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Rejects leading zeros and out-of-range values: "22" passes, while "022", "0", "65536" and ""
    // fail; the end check also rules out trailing text such as "22x".
    return !s.empty() && ec == std::errc() && end == s.data() + s.size() && v >= 1 && v <= 65535 && s[0] != '0';
}

bool is_forward_host(std::string_view s) {
    // A bracketed form accepts only hex digits, colons and dots inside, as in "[::1]"; an
    // unbracketed name may not start with "-", so it cannot be read as an option.
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
        s = s.substr(1, s.size() - 2);
        return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
            return std::isxdigit(c) || c == ':' || c == '.';
        });
    }
    return !s.empty() && s.front() != '-' && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_';
    });
}

// Splits at the first and last colon: "8080:db.local:5432" gives port, host, port, and
// "8080:[::1]:22" keeps the IPv6 colons in the middle part.
bool is_forward_spec(std::string_view s) {
    auto first = s.find(':');
    auto last = s.rfind(':');
    if (first == std::string_view::npos || first == last) return false;
    return is_port(s.substr(0, first)) && is_forward_host(s.substr(first + 1, last - first - 1)) &&
           is_port(s.substr(last + 1));
}

}  // namespace

bool is_blank_text(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

std::optional<std::string> check_destination(const catalogue::Host& host) {
    // The same rule as at save, plus what only a connect needs: something to
    // connect to, and a host name that cannot smuggle in a second user name.
    if (host.username.empty()) return "the user name must not be empty";
    if (host.hostname.empty()) return "the host name must not be empty";
    // The save-time rule runs after the emptiness checks, so an empty field gets its own message.
    if (auto bad = catalogue::unsafe_destination(host)) return bad;
    if (host.hostname.find('@') != std::string::npos) return "the host name must not hold \"@\"";
    return std::nullopt;
}

bool is_tunnel_request(const std::vector<std::string>& a) {
    // Exactly three elements with "-N" first; any other shape, including a longer list, is refused
    // as a whole.
    if (a.size() != 3 || a[0] != "-N") return false;
    if (a[1] == "-D") return is_port(a[2]);
    if (a[1] == "-L" || a[1] == "-R") return is_forward_spec(a[2]);
    return false;
}

std::vector<std::string> ssh_arguments(const catalogue::Host& host,
                                       const std::optional<std::filesystem::path>& key_file) {
    // "-tt" forces a terminal even though input is not a local terminal; the port always comes
    // from the record.
    std::vector<std::string> args = {"-tt",
                                     "-o", "StrictHostKeyChecking=accept-new",
                                     "-o", "ServerAliveInterval=30",
                                     "-o", "ConnectTimeout=15",
                                     "-o", "IdentitiesOnly=yes",
                                     "-p", std::to_string(host.port)};
    if (key_file) {
        args.push_back("-i");
        args.push_back(key_file->string());
    }
    if (host.extra_ssh_args && !host.extra_ssh_args->empty()) {
        if (is_tunnel_request(*host.extra_ssh_args)) {
            args.insert(args.end(), host.extra_ssh_args->begin(), host.extra_ssh_args->end());
            // The client then exits when the requested forward cannot be set up, instead of
            // staying connected without it.
            args.push_back("-o");
            args.push_back("ExitOnForwardFailure=yes");
        } else {
            // Arguments of any other shape are dropped as a whole, and the connection still goes
            // ahead without them.
            qlog::warn(qlog::kCore, "[ssh] extra client arguments of an unsupported shape were ignored");
        }
    }
    // Nothing after "--" is read as an option.
    args.push_back("--");
    // The destination is the only argument after "--".
    args.push_back(host.username + "@" + host.hostname);
    return args;
}

}  // namespace terminal
