#include "app/url_rule.h"

#include <array>

namespace app {

namespace {

constexpr std::array<std::string_view, 4> kPrefixes = {"mailto:", "tel:", "http://", "https://"};

constexpr bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool may_open_url(std::string_view target) {
    for (std::string_view prefix : kPrefixes) {
        if (!target.starts_with(prefix)) continue;
        std::string_view rest = target.substr(prefix.size());
        // "https:///etc" and "mailto:?x" must not reach the handler: the
        // address has to begin with a real name, and be more than one letter.
        return rest.size() >= 2 && is_word_char(rest.front());
    }
    return false;
}

}  // namespace app
