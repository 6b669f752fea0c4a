#pragma once
// The product web site: home page, release manifest and installer downloads
// all derive from it. Its address is chosen when the program is built
// (QUORVEL_PRODUCT_SITE in the build) and may be replaced for one run by the
// environment variable of the same name, which installations and tests use.
#include <string>

namespace app {

// The site's address without a trailing slash, e.g. "https://example.org".
std::string product_site();

}  // namespace app
