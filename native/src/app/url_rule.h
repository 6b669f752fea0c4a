#pragma once
// Which targets the URL-opening service hands to the desktop's default
// handler. Only mail, telephone and web addresses open; anything else
// (file:, javascript:, custom schemes) is refused before it leaves the core.
#include <string_view>

namespace app {

// True when `target` starts with "mailto:", "tel:", "http://" or "https://"
// (exactly, in lower case), the character right after that prefix is an ASCII
// letter, digit or underscore, and at least one more character follows it.
bool may_open_url(std::string_view target);

}  // namespace app
