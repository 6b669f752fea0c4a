// The shared web client: status and transport failures, the redirect limit,
// the one TLS retry against the system store, block pages and encoding.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/https_fixture.h"
#include "sync/http_client.h"

using namespace testing_support;

namespace {

// A strict-TLS warning line is this head, then the address, ": ", the failure description, and
// then kWarningTail.
constexpr const char* kWarningHead = "[WARN][app_lib] [http] strict TLS failed (";
constexpr const char* kWarningTail = "), retrying with tolerant TLS\n";

// Builds a request with only the address and query set, leaving every other field at its default.
http::Request get(const std::string& url, http::Pairs query = {}) {
    http::Request r;
    r.url = url;
    r.query = std::move(query);
    return r;
}

// Every request in these tests goes through the TLS fallback path with kHttpWarning. The
// block-page test runs unless a case passes Skip.
auto fetch(const http::Request& r, http::BlockPageTest test = http::BlockPageTest::Run) {
    return http::send_with_tls_fallback(r, http::kHttpWarning, test);
}

// Two throwaway roots: "builtin" stands in for the program's own set and
// "system" for the machine's store. A server's issuer decides which client
// can reach it.
class HttpClient : public ::testing::Test {
protected:
    // Each test gets a fresh PKI with two roots, and the environment is built from builtin first
    // and system second. trust_ keeps that environment for the whole test. Any failure stops the
    // test with the reason given.
    void SetUp() override {
        std::string why;
        pki_ = TestPki::make(why);
        ASSERT_TRUE(pki_) << why;
        auto built_in = pki_->root("builtin");
        auto system = pki_->root("system");
        ASSERT_TRUE(built_in && system);
        trust_.emplace(*built_in, *system);
    }

    // Issues a certificate from the named root for the given names, by default only the loopback
    // IP, and starts a server with it. On failure it records the reason and returns nullptr, so
    // the caller's ASSERT_TRUE ends the test.
    std::unique_ptr<HttpsServer> serve(const std::string& issuer, const std::string& names = "IP:127.0.0.1") {
        std::string why;
        auto pair = pki_->server(issuer, names);
        if (!pair) {
            ADD_FAILURE() << "cannot issue a server certificate";
            return nullptr;
        }
        auto server = HttpsServer::start(*pair, why);
        if (!server) ADD_FAILURE() << why;
        return server;
    }

    // Collects log output so tests can check whether a strict-TLS warning was written.
    LogCapture log_;
    std::unique_ptr<TestPki> pki_;
    std::optional<TrustEnv> trust_;
};

}  // namespace

// Only A–Z, a–z, 0–9, "-", ".", "_" and "~" are kept. Every other byte is written as "%" and two
// uppercase hex digits, one escape per byte, so a two-byte UTF-8 letter becomes two escapes.
TEST(HttpPercentEncode, KeepsUnreservedAndEncodesEveryOtherByte) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {" ", "%20"},
        {":", "%3A"},
        {"/", "%2F"},
        {"a+b&c=d?e#f%", "a%2Bb%26c%3Dd%3Fe%23f%25"},
        {"\xC3\xA9", "%C3%A9"},          // é: two bytes
        {"\xE2\x82\xAC", "%E2%82%AC"},   // €: three bytes
        {"https://localhost:8234/cb", "https%3A%2F%2Flocalhost%3A8234%2Fcb"},
    };
    for (const auto& c : cases) EXPECT_EQ(http::percent_encode(c.in), c.out) << c.in;
}

// Markers are found anywhere in the address and matched case-sensitively, so "ZSCALER" does not
// match. The vendor domain without a following "/" does not match either. A match returns a
// message that quotes the final address.
TEST(HttpBlockPage, MarkersAreMatchedCaseSensitivelyAnywhereInTheUrl) {
    struct {
        const char* url;
        bool blocked;
    } cases[] = {
        {"https://filter.corp/cgi-bin/blockpage.cgi?ws-session=1", true},
        {"http://10.0.0.1/blocksite/index.html", true},
        {"https://proxy.corp:15871/cgi-bin/websense.cgi", true},
        {"https://static.fortiguard.com/block?x=1", true},
        {"https://gateway.zscaler.net/blocked", true},
        {"https://gateway.corp/ZSCALER/blocked", false},
        {"https://www.googleapis.com/drive/v3/files", false},
        {"https://fortiguard.com", false},  // the vendor marker is its domain followed by "/"
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(http::detect_block_page(c.url).has_value(), c.blocked) << c.url;

    EXPECT_EQ(*http::detect_block_page("https://x.zscaler.net/b"),
              "Corporate network blocks this URL \u2014 final redirect went to https://x.zscaler.net/b. Cloud sync "
              "(Google Drive) is blocked by your IT policy on this network. Try a different network (home / mobile "
              "hotspot) or ask IT to allow www.googleapis.com.");
}

// Only the Transport kind can be a TLS failure, and only its description is searched. A Status
// failure, or an address that merely contains "ssl", does not count.
TEST(HttpFailure, OnlyTransportDescriptionsNamingTlsAreTlsFailures) {
    using K = http::Failure::Kind;
    struct {
        http::Failure f;
        bool tls;
    } cases[] = {
        {{K::Transport, "https://a.test/", 0, "", "SSL certificate problem: unable to get local issuer certificate"}, true},
        {{K::Transport, "https://a.test/", 0, "", "OpenSSL: TLS handshake failure"}, true},
        {{K::Transport, "https://a.test/", 0, "", "Unknown CA"}, true},
        {{K::Transport, "https://a.test/", 0, "", "Maximum (5) redirects followed"}, false},
        {{K::Transport, "https://a.test/", 0, "", "Failed to connect to a.test port 443: Connection refused"}, false},
        // Only the description counts, not the address it was about.
        {{K::Transport, "https://ssl.test/", 0, "", "Could not resolve host"}, false},
        {{K::Status, "https://ssl.test/certificate", 495, "", ""}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(http::is_tls_failure(c.f), c.tls) << c.f.text();
}

// A status failure reads "address: status code N", with "(redirected from first address)" added
// when a redirect happened. A transport failure drops the query from the address.
TEST(HttpFailure, Texts) {
    using K = http::Failure::Kind;
    EXPECT_EQ((http::Failure{K::Status, "https://a.test/x?y=1", 401, "", ""}).text(),
              "https://a.test/x?y=1: status code 401");
    EXPECT_EQ((http::Failure{K::Status, "https://b.test/x", 404, "https://a.test/start", ""}).text(),
              "https://b.test/x: status code 404 (redirected from https://a.test/start)");
    // Transport texts go to the log too: the query stays out of them.
    EXPECT_EQ((http::Failure{K::Transport, "https://a.test/x?code=secret", 0, "", "Connection refused"}).text(),
              "https://a.test/x: Connection refused");
}

// Each status adds exactly one request on the server, and no warning is logged, so a status
// failure never triggers the TLS retry.
TEST_F(HttpClient, StatusFailuresAreAnsweredAtOnceAndNeverRetried) {
    auto server = serve("builtin");
    ASSERT_TRUE(server);
    std::size_t seen = 0;
    for (int status : {401, 404, 500, 503}) {
        std::string url = server->url("/status/" + std::to_string(status));
        auto r = fetch(get(url));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), url + ": status code " + std::to_string(status));
        auto requests = server->requests();
        EXPECT_EQ(requests.size(), ++seen) << status;
    }
    EXPECT_EQ(log_.text().find("strict TLS failed"), std::string::npos);
}

// Five redirects mean six requests ending at /hops/0. With six hops the limit is hit after another
// six requests, and the error names /hops/1, where the next redirect would begin. The limit is not
// a TLS failure, so no retry follows and the total stays at 12.
TEST_F(HttpClient, FiveRedirectsAreFollowedTheSixthIsTheLimit) {
    auto server = serve("builtin");
    ASSERT_TRUE(server);

    auto five = fetch(get(server->url("/hops/5")));
    ASSERT_TRUE(five) << five.error();
    EXPECT_EQ(five->status, 200);
    EXPECT_EQ(five->final_url, server->url("/hops/0"));
    EXPECT_EQ(five->body, "arrived");
    EXPECT_EQ(server->requests().size(), 6u);

    auto six = fetch(get(server->url("/hops/6")));
    ASSERT_FALSE(six);
    EXPECT_EQ(six.error(), server->url("/hops/1") + ": Maximum (5) redirects followed");
    EXPECT_EQ(server->requests().size(), 12u);  // six more, and no second attempt
    EXPECT_EQ(log_.text().find("strict TLS failed"), std::string::npos);
}

// The query is kept across each redirect. The error names the address that gave 401, /hops/0, and
// the address the request started from, /hops/2.
TEST_F(HttpClient, StatusFailureAfterRedirectNamesTheFirstAddress) {
    auto server = serve("builtin");
    ASSERT_TRUE(server);
    auto r = fetch(get(server->url("/hops/2"), {{"end", "401"}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), server->url("/hops/0?end=401") + ": status code 401 (redirected from " +
                             server->url("/hops/2?end=401") + ")");
}

// A certificate from the system root fails the strict attempt during the handshake, so the server
// records only the retry's request. The warning names the address, and its description mentions
// the certificate.
TEST_F(HttpClient, RootOnlyInTheSystemStoreWarnsThenSucceedsOnTheRetry) {
    auto server = serve("system");
    ASSERT_TRUE(server);
    auto r = fetch(get(server->url("/echo")));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    // The strict attempt ended in the handshake; only the retry was served.
    EXPECT_EQ(server->requests().size(), 1u);

    auto text = log_.text();
    auto head = text.find(std::string(kWarningHead) + server->url("/echo") + ": ");
    ASSERT_NE(head, std::string::npos) << text;
    auto line = text.substr(head, text.find('\n', head) + 1 - head);
    EXPECT_TRUE(line.ends_with(kWarningTail)) << line;
    EXPECT_NE(line.find("certificate"), std::string::npos) << line;
}

// strict_failure is text expected in the logged warning of the first attempt. answer is text
// expected in the returned error, which comes from the retry. No request ever reaches the server
// in either case.
TEST_F(HttpClient, CertificateForAnotherNameFailsOnBothClients) {
    // Neither client gives up verifying the host name, whichever root signed
    // the certificate; the answer is the retry's own failure.
    struct {
        const char* issuer;
        const char* strict_failure;
        const char* answer;
    } cases[] = {
        {"builtin", "subject name", "issuer"},  // the retry does not know the root
        {"system", "issuer", "subject name"},   // the retry knows the root, not the name
    };
    for (const auto& c : cases) {
        auto server = serve(c.issuer, "DNS:other.invalid");
        ASSERT_TRUE(server);
        auto r = fetch(get(server->url("/echo")));
        ASSERT_FALSE(r) << c.issuer;
        EXPECT_TRUE(r.error().starts_with(server->url("/echo") + ": ")) << r.error();
        EXPECT_NE(r.error().find(c.answer), std::string::npos) << r.error();
        EXPECT_EQ(server->requests().size(), 0u) << c.issuer;

        auto text = log_.text();
        auto warning = text.find(std::string(kWarningHead) + server->url("/echo"));
        ASSERT_NE(warning, std::string::npos) << c.issuer;
        auto line = text.substr(warning, text.find('\n', warning) - warning);
        EXPECT_NE(line.find(c.strict_failure), std::string::npos) << line;
    }
}

// With Run, a redirect whose target holds a marker fails with that block message, whether the
// target is given in the query or reached through /moved. With Skip, the same redirect is followed
// and answered. An uppercase marker is not a block. A plain-http target is never fetched: one
// holding a marker still gives the block message, while any other is refused, and under Skip the
// refusal text leaves out the target's query.
TEST_F(HttpClient, RedirectsToBlockPagesFailWithTheBlockMessage) {
    auto server = serve("builtin");
    ASSERT_TRUE(server);
    std::string zscaler = server->url("/page/zscaler/denied");
    std::string plain_block = "http://127.0.0.1:9/cgi-bin/websense.cgi?url=x";
    std::string plain_other = "http://127.0.0.1:9/elsewhere";
    struct {
        http::Request request;
        http::BlockPageTest test;
        std::optional<std::string> error;  // nullopt: a reply
    } cases[] = {
        {get(server->url("/redirect"), {{"to", zscaler}}), http::BlockPageTest::Run, http::detect_block_page(zscaler)},
        {get(server->url("/moved/x")), http::BlockPageTest::Run,
         http::detect_block_page(server->url("/page/blocksite/x"))},
        {get(server->url("/redirect"), {{"to", zscaler}}), http::BlockPageTest::Skip, std::nullopt},
        {get(server->url("/redirect"), {{"to", server->url("/page/ZSCALER")}}), http::BlockPageTest::Run,
         std::nullopt},
        // A filter's plain-http page is not fetched, yet still recognised.
        {get(server->url("/redirect"), {{"to", plain_block}}), http::BlockPageTest::Run,
         http::detect_block_page(plain_block)},
        {get(server->url("/redirect"), {{"to", plain_other}}), http::BlockPageTest::Run,
         server->url("/redirect") + ": redirect to a non-https address not followed: " + plain_other},
        {get(server->url("/redirect"), {{"to", plain_block}}), http::BlockPageTest::Skip,
         server->url("/redirect") + ": redirect to a non-https address not followed: http://127.0.0.1:9/cgi-bin/websense.cgi"},
    };
    for (const auto& c : cases) {
        auto r = fetch(c.request, c.test);
        // The label shows the address and, when there is one, the first query value, which is the
        // redirect target.
        std::string label = c.request.url + (c.request.query.empty() ? "" : " to " + c.request.query[0].second);
        if (c.error) {
            ASSERT_FALSE(r) << label;
            EXPECT_EQ(r.error(), *c.error) << label;
        } else {
            ASSERT_TRUE(r) << label << ": " << r.error();
            EXPECT_EQ(r->body, "page") << label;
        }
    }
}

// The query and the form body are percent-encoded, and the form gets its Content-Type set. Headers
// keep their given order, though other headers may sit between them. The PATCH body is sent
// unchanged.
TEST_F(HttpClient, RequestCarriesQueryHeadersInOrderAndBodies) {
    auto server = serve("builtin");
    ASSERT_TRUE(server);

    http::Request form = get(server->url("/echo"), {{"q", "a b/c"}, {"x", "\xC3\xA9"}});
    form.method = http::Method::Post;
    form.headers = {{"X-One", "1"}, {"Accept", "application/json"}, {"X-Two", "2"}};
    form.body = http::FormBody{{{"a", "1 2"}, {"b", "&="}}};
    ASSERT_TRUE(fetch(form));

    http::Request patch = get(server->url("/echo"));
    patch.method = http::Method::Patch;
    patch.headers = {{"Content-Type", "application/json"}};
    patch.body = std::string(R"({"files":{}})");
    ASSERT_TRUE(fetch(patch));

    auto seen = server->requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["method"], "POST");
    EXPECT_EQ(seen[0]["path"], "/echo?q=a%20b%2Fc&x=%C3%A9");
    EXPECT_EQ(seen[0]["body"], "a=1%202&b=%26%3D");
    std::vector<std::string> names;
    std::string type;
    for (const auto& h : seen[0]["headers"]) {
        names.push_back(h[0]);
        if (h[0] == "Content-Type") type = h[1];
    }
    auto pos = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(pos("X-One"), pos("Accept"));
    EXPECT_LT(pos("Accept"), pos("X-Two"));
    // A position below the list size shows that X-Two was actually sent.
    EXPECT_LT(pos("X-Two"), static_cast<long>(names.size()));
    EXPECT_EQ(type, "application/x-www-form-urlencoded");

    EXPECT_EQ(seen[1]["method"], "PATCH");
    EXPECT_EQ(seen[1]["body"], R"({"files":{}})");
}

// The same address on another port counts as another server. A redirect there drops Authorization
// but keeps the other headers, while a redirect back to the same server keeps both.
TEST_F(HttpClient, CredentialsDoNotFollowARedirectToAnotherServer) {
    auto a = serve("builtin");
    auto b = serve("builtin");
    ASSERT_TRUE(a && b);
    struct {
        std::string target;
        bool keeps_credentials;
    } cases[] = {{a->url("/echo"), true}, {b->url("/echo"), false}};
    for (const auto& c : cases) {
        http::Request r = get(a->url("/redirect"), {{"to", c.target}});
        r.headers = {{"Authorization", "token not-for-others"}, {"X-Other", "kept"}};
        auto reply = fetch(r);
        ASSERT_TRUE(reply) << reply.error();
        auto echo = lib::Json::parse(reply->body);
        bool authorization = false, other = false;
        for (const auto& h : echo["headers"]) {
            authorization |= h[0] == "Authorization";
            other |= h[0] == "X-Other";
        }
        EXPECT_EQ(authorization, c.keeps_credentials) << c.target;
        EXPECT_TRUE(other) << c.target;
    }
}

// A POST that is redirected continues as a GET and arrives with an empty body, so the form data is
// not sent to the new address.
TEST_F(HttpClient, PostRedirectedWithFoundContinuesAsGetWithoutBody) {
    auto server = serve("builtin");
    ASSERT_TRUE(server);
    http::Request r = get(server->url("/redirect"), {{"to", server->url("/echo")}});
    r.method = http::Method::Post;
    r.body = http::FormBody{{{"device_code", "x"}}};
    auto reply = fetch(r);
    ASSERT_TRUE(reply) << reply.error();
    auto echo = lib::Json::parse(reply->body);
    EXPECT_EQ(echo["method"], "GET");
    EXPECT_EQ(echo["body"], "");
}
