#pragma once
// The core's one way out to the web. Every request builds a fresh client
// (nothing is kept between commands): https only, 30 s to connect, at most 5
// redirects, and a stalled reply aborted after a minute without progress.
//
// The first attempt trusts only the root set built into the program. Networks
// that inspect TLS with their own root make that attempt fail, so a failure
// that looks like TLS is retried once with the system's trust store, where the
// machine's owner installs such a root. Both attempts always verify the
// certificate chain and the host name.
//
// Installation and test settings, read at every request:
//   QUORVEL_BUILTIN_CA_FILE  a PEM file used instead of the built-in root set
//   QUORVEL_SYSTEM_CA_FILE   a PEM file used instead of the system trust store
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace http {

inline constexpr long kConnectTimeoutSeconds = 30;
inline constexpr int kMaxRedirects = 5;

enum class Method { Get, Post, Patch };

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A body of form pairs goes out as application/x-www-form-urlencoded; a text
// body goes out as is, with the Content-Type the caller puts in `headers`.
struct FormBody {
    Pairs fields;
};
using Body = std::variant<std::monostate, FormBody, std::string>;

struct Request {
    Method method = Method::Get;
    std::string url;
    Pairs query;    // appended to the URL, names and values percent-encoded
    Pairs headers;  // sent in this order
    Body body;
};

struct Reply {
    long status = 0;
    std::string final_url;  // after redirects
    std::string body;
};

struct Failure {
    enum class Kind { Status, Transport };
    Kind kind = Kind::Transport;
    std::string url;        // status: the final URL; transport: the URL being requested
    long status = 0;        // status failures only
    std::string first_url;  // status failures after a redirect: the URL first requested
    std::string detail;     // transport failures: what went wrong
    // A redirect that was not followed because it left https: its target,
    // still worth testing for a block page.
    std::string refused_redirect;

    // The failure's text as commands answer it.
    std::string text() const;
};

// Which trust the client verifies servers against.
struct Agent {
    enum class Trust { BuiltIn, System };
    Trust trust = Trust::BuiltIn;
};

Agent strict_http_agent();
// The retry client: the system's trust store, TLS 1.2 at the least.
Agent fallback_http_agent();

// One request through one client; redirects followed here, so a redirect
// that leaves https can be refused while its target stays known.
std::expected<Reply, Failure> send(const Agent& agent, const Request& request);

bool is_tls_failure(const Failure& failure);

// The block-page message when `final_url` is a corporate web filter's page.
std::optional<std::string> detect_block_page(std::string_view final_url);

// Letters, digits and "-._~" kept; every other byte as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// Warning texts logged before the retry; "{}" stands for the first failure.
inline constexpr std::string_view kHttpWarning = "[http] strict TLS failed ({}), retrying with tolerant TLS";
inline constexpr std::string_view kOauthRefreshWarning = "[oauth refresh] strict TLS failed ({}), retrying tolerant";
inline constexpr std::string_view kDriveUploadWarning = "[drive upload] strict TLS failed ({}), retrying tolerant";

enum class BlockPageTest { Skip, Run };

// The strict attempt, one retry with the fallback client after a TLS-looking
// failure (with `warning` logged first), then the block-page test of the
// final URL. The error is the failure's text or the block-page message.
std::expected<Reply, std::string> send_with_tls_fallback(const Request& request, std::string_view warning,
                                                         BlockPageTest block_page_test);

}  // namespace http
