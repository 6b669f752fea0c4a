/*
 * Turns an SSH client's early output into one message for the user. classify_ssh_failure
 * lower-cases the text and checks it against groups of known client phrases in table order.
 * ssh_end_message uses that explanation when there is one, and otherwise falls back to a note
 * about empty output or to the last non-blank line.
 */
#include "terminal/ssh_failure.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace terminal {

namespace {

struct Group {
    // Up to three substrings per group; unused slots stay empty and are skipped when matching.
    std::array<std::string_view, 3> patterns;
    std::string_view explanation;
};

// Order matters: the first group with any matching pattern wins, so text holding both "connection
// refused" and "permission denied" yields the refused explanation.
constexpr Group kGroups[] = {
    {{"connection refused"}, "Connection refused \u2014 the server is not accepting connections on that port."},
    {{"connection timed out", "connect timeout"}, "Connection timed out \u2014 the server did not respond."},
    {{"network is unreachable", "no route to host"},
     "Network unreachable \u2014 check your network or the host address."},
    {{"could not resolve hostname", "name or service not known", "nodename nor servname"},
     "Could not resolve hostname \u2014 DNS lookup failed."},
    {{"permission denied"}, "Permission denied \u2014 wrong username, password, or key."},
    {{"kex_exchange_identification", "banner exchange"},
     "SSH handshake failed \u2014 server closed the connection during banner exchange (often network/firewall or "
     "wrong port)."},
    {{"host key verification failed"}, "Host key verification failed."},
    {{"no matching key exchange", "no matching cipher", "no matching mac"},
     "No matching algorithms \u2014 the server uses ciphers/KEX your SSH client doesn't offer."},
};

bool is_blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

}  // namespace

std::optional<std::string> classify_ssh_failure(std::string_view text) {
    // The patterns are ASCII, so lower-casing ASCII letters is all it takes.
    std::string lower(text);
    // Bytes at or above 0x80 are copied unchanged, so multibyte UTF-8 sequences are never altered
    // by tolower.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c); });
    for (const auto& g : kGroups) {
        for (auto p : g.patterns) {
            if (!p.empty() && lower.find(p) != std::string::npos) return std::string(g.explanation);
        }
    }
    return std::nullopt;
}

std::string ssh_end_message(std::string_view first_output) {
    if (auto why = classify_ssh_failure(first_output)) return *why;
    // Also true for an empty view, since all_of over nothing holds.
    if (is_blank(first_output)) return "ssh exited immediately with no output";
    // The last non-blank line, only its terminator removed.
    std::string_view rest = first_output;
    std::string_view last;
    // Example: "a\r\n  \nb\n" visits "a", then a blank line, then "b", and the loop stops on the
    // empty remainder, leaving "b".
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!is_blank(line)) last = line;
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    if (!last.empty()) return std::string(last);
    return "Connection failed";
}

}  // namespace terminal
