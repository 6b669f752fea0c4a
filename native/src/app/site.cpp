#include "app/site.h"

#include <cstdlib>

#ifndef QUORVEL_PRODUCT_SITE
#error "QUORVEL_PRODUCT_SITE is set by the build"
#endif

namespace app {

std::string product_site() {
    const char* over = std::getenv("QUORVEL_PRODUCT_SITE");
    std::string site = over && *over ? over : QUORVEL_PRODUCT_SITE;
    // Paths are appended with their own slash.
    while (!site.empty() && site.back() == '/') site.pop_back();
    return site;
}

}  // namespace app
