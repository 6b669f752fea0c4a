/*
 * Builds the program's identity at start and checks that its built-in version text is a valid
 * semantic version. parse_semver reads three dot-separated numbers through parse_number, then an
 * optional '-' pre-release and '+' build part. It writes `out` only when every character of the
 * text was consumed.
 */
#include "app/config.h"

#include <charconv>

namespace app {

namespace {

bool parse_number(const std::string& s, std::size_t& pos, unsigned& out) {
    std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return false;
    // A lone "0" passes; "01" fails because its first digit is zero and more digits follow.
    if (pos - start > 1 && s[start] == '0') return false;  // no leading zeros
    auto [end, ec] = std::from_chars(s.data() + start, s.data() + pos, out);
    return ec == std::errc();
}

}  // namespace

bool parse_semver(const std::string& text, SemVer& out) {
    std::size_t pos = 0;
    SemVer v;
    if (!parse_number(text, pos, v.major) || pos >= text.size() || text[pos++] != '.') return false;
    if (!parse_number(text, pos, v.minor) || pos >= text.size() || text[pos++] != '.') return false;
    if (!parse_number(text, pos, v.patch)) return false;
    if (pos < text.size() && text[pos] == '-') {
        auto plus = text.find('+', pos);
        // For "1.2.3-rc.1+b7", pos is 5 and plus is 10, so the length is 10 - 5 - 1 = 4 and
        // pre_release is "rc.1".
        v.pre_release = text.substr(pos + 1, plus == std::string::npos ? std::string::npos : plus - pos - 1);
        if (v.pre_release.empty()) return false;
        pos = plus == std::string::npos ? text.size() : plus;
    }
    if (pos < text.size() && text[pos] == '+') {
        v.build = text.substr(pos + 1);
        if (v.build.empty()) return false;
        pos = text.size();
    }
    if (pos != text.size()) return false;
    out = v;
    return true;
}

bool create_generated_context(GeneratedContext& out, std::string& error) {
    out.product_name = kProductName;
    out.version = kVersion;
    out.identifier = kIdentifier;
    if (!parse_semver(out.version, out.package_version)) {
        error = "invalid package version " + out.version;
        return false;
    }
    return true;
}

}  // namespace app
