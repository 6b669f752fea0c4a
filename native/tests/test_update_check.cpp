// fetch_latest_release: the manifest answered as received, its failures.
#include <gtest/gtest.h>

#include "app/site.h"
#include "fixtures/https_fixture.h"
#include "lib/commands.h"
#include "sync/http_client.h"

using namespace testing_support;

// The site from the environment loses its trailing slashes, so "…quorvel//" becomes "…quorvel"; an
// empty value falls back to the built-in site, which is https and has no trailing slash.
TEST(UpdateCheckSite, EnvironmentReplacesTheBuiltInSite) {
    {
        ScopedEnv site("QUORVEL_PRODUCT_SITE", "https://mirror.example.test/quorvel//");
        EXPECT_EQ(app::product_site(), "https://mirror.example.test/quorvel");
    }
    // Set to an empty string rather than unset, so the empty-value path is the one tested.
    ScopedEnv none("QUORVEL_PRODUCT_SITE", "");
    EXPECT_TRUE(app::product_site().starts_with("https://")) << app::product_site();
    EXPECT_FALSE(app::product_site().ends_with("/"));
}

TEST(UpdateCheck, RegisteredAsABlockingCommand) {
    const auto* spec = lib::program_commands().find("fetch_latest_release");
    ASSERT_NE(spec, nullptr);
    // The command must be present in the program's table and carry RunCode::AJ.
    EXPECT_EQ(spec->code, lib::RunCode::AJ);
}

TEST(UpdateCheck, AnswersTheManifestAsReceivedOrTheFailureText) {
    std::string why;
    auto pki = TestPki::make(why);
    ASSERT_TRUE(pki) << why;
    auto root = pki->root("builtin");
    auto cert = root ? pki->server("builtin", "IP:127.0.0.1") : std::nullopt;
    ASSERT_TRUE(cert);
    TrustEnv trust(*root, *root);
    auto server = HttpsServer::start(*cert, why);
    ASSERT_TRUE(server) << why;

    const std::string parse_head = "update manifest parse (is latest.json valid JSON?): ";
    struct {
        std::string site_path;
        std::optional<std::string> manifest;  // nullopt: no file
        std::optional<std::string> answer;    // compact JSON; nullopt: a failure
        std::string error;                    // the failure text, or its start when it ends with "…"
    } cases[] = {
        {"/full", R"({"version":"1.0.58","url":"https://example.test/dl.exe","notes":"Fixes"})",
         R"({"version":"1.0.58","url":"https://example.test/dl.exe","notes":"Fixes"})", ""},
        {"/github-style", "{\n  \"tag_name\": \"v1.0.58\",\n  \"body\": \"Line 1\\nLine 2\"\n}\n",
         R"({"tag_name":"v1.0.58","body":"Line 1\nLine 2"})", ""},
        {"/odd-shape", R"([1,"two",null])", R"([1,"two",null])", ""},
        {"/slash/", R"({"version":"2.0.0"})", R"({"version":"2.0.0"})", ""},
        {"/broken", R"({"version": "1.0.58",)", std::nullopt, parse_head + "…"},
        {"/empty", "", std::nullopt, parse_head + "…"},
        {"/missing", std::nullopt, std::nullopt, server->url("/missing/latest.json") + ": status code 404"},
        {"/moved", std::nullopt, std::nullopt, *http::detect_block_page(server->url("/page/blocksite/latest.json"))},
    };
    // One Core serves every case; each call reads the site again, since ScopedEnv changes it on
    // each pass.
    Core core;
    for (const auto& c : cases) {
        // The site path's leading slash is dropped to form the server's file name, e.g. "/full"
        // serves "full/latest.json"; cases with no manifest put nothing, so "/missing" gets a 404
        // whose expected text names the full URL.
        if (c.manifest) server->put(c.site_path.substr(1) + "/latest.json", *c.manifest);
        ScopedEnv site("QUORVEL_PRODUCT_SITE", server->url(c.site_path));
        // "/moved" expects exactly the text http::detect_block_page reports for its URL, and
        // "/slash/" checks that a site ending in a slash still reaches its manifest.
        auto a = call(lib::program_commands(), core.app, "fetch_latest_release", lib::Json::object());
        if (c.answer) {
            ASSERT_TRUE(a.ok) << c.site_path << ": " << error_text(a);
            EXPECT_EQ(a.json, *c.answer) << c.site_path;
        } else if (c.error.ends_with("…")) {
            ASSERT_FALSE(a.ok) << c.site_path;
            // The marker is removed by its byte length, since "…" takes more than one byte in
            // UTF-8.
            auto head = c.error.substr(0, c.error.size() - std::string("…").size());
            EXPECT_TRUE(error_text(a).starts_with(head)) << error_text(a);
            // The failure text must be longer than the fixed head, so some parser detail follows
            // it.
            EXPECT_GT(error_text(a).size(), head.size()) << "the parser's own error follows";
        } else {
            ASSERT_FALSE(a.ok) << c.site_path;
            EXPECT_EQ(error_text(a), c.error) << c.site_path;
        }
    }

    // Requests are recorded in order, so index 0 is the "/full" case, the first in the table; each
    // header is a [name, value] pair.
    auto first = server->requests().at(0);
    EXPECT_EQ(first["method"], "GET");
    EXPECT_EQ(first["path"], "/full/latest.json");
    std::string accept, agent;
    for (const auto& h : first["headers"]) {
        if (h[0] == "Accept") accept = h[1];
        if (h[0] == "User-Agent") agent = h[1];
    }
    EXPECT_EQ(accept, "application/json");
    EXPECT_EQ(agent, "QuorvelDoda-Updater");
}
