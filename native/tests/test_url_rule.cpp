// Which targets the URL-opening service passes on to the desktop.
#include <gtest/gtest.h>

#include <string>

#include "app/url_rule.h"

TEST(UrlRule, OnlyMailPhoneAndWebAddressesOpen) {
    struct Case {
        std::string target;
        bool opens;
    };
    // Schemes are case-sensitive and nothing may come before them: "HTTPS:", "Http:" and a leading
    // space all fail, as do schemeless or slashless forms.
    const Case cases[] = {
        {"https://example.com", true},
        {"http://example.com/path?q=1", true},
        {"mailto:someone@example.com", true},
        {"tel:+15551234", false},  // '+' is not a word character
        {"tel:15551234", true},
        {"https://_a", true},
        {"https://ab", true},
        {"mailto:ab", true},
        {"https://a", false},  // nothing after the first character
        {"mailto:a", false},
        {"tel:1", false},
        {"https://", false},
        {"mailto:", false},
        {"https:///etc/passwd", false},
        {"https://-x", false},
        {"https://.x", false},
        {"mailto:?subject=x", false},
        {"file:///etc/passwd", false},
        {"file://host/x", false},
        {"javascript:alert(1)", false},
        {"data:text/html,hi", false},
        {"ftp://example.com", false},
        {"HTTPS://example.com", false},
        {"Http://example.com", false},
        {"MAILTO:someone@example.com", false},
        {" https://example.com", false},
        {"https:example.com", false},
        {"example.com", false},
        {"", false},
    };
    // The target is quoted in the failure message so empty and space-led targets stay visible.
    for (const Case& c : cases) EXPECT_EQ(app::may_open_url(c.target), c.opens) << '"' << c.target << '"';
}
