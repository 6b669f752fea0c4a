/*
 * Sends HTTPS requests through libcurl and follows redirects by hand, so each hop is checked
 * before the next. send adds the query pairs to the address, then loops over perform, which resets
 * one reused easy handle, sets trust, method, body and headers, and collects a body capped at 64
 * MiB. Redirects are followed up to kMaxRedirects. They are refused when they leave https, become
 * a GET for 301/302/303, and lose their credentials when the origin changes.
 * send_with_tls_fallback retries with the system certificate store after a TLS failure and turns
 * the addresses of known filtering pages into a readable message.
 */
#include "sync/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "lib/log.h"

namespace http::detail {
// Generated at build time from the distribution's public root bundle.
extern const char* const kBuiltInRoots[];
// Number of entries in kBuiltInRoots; built_in_roots joins exactly this many PEM strings.
extern const std::size_t kBuiltInRootCount;
}  // namespace http::detail

namespace http {

namespace {

// When set and non-empty, names a PEM file that replaces the compiled-in roots for the strict
// agent; an unreadable file fails the request instead of falling back.
constexpr const char* kBuiltInCaEnv = "QUORVEL_BUILTIN_CA_FILE";
// When set and non-empty, names the CA file the fallback agent uses in place of libcurl's default
// bundle and folder.
constexpr const char* kSystemCaEnv = "QUORVEL_SYSTEM_CA_FILE";
// Replies are JSON documents of a few kilobytes; this only keeps a runaway
// server from filling memory.
constexpr std::size_t kMaxBodyBytes = 64u << 20;
// Reported instead of libcurl's write-error text when on_body stopped the transfer for size; it
// must match kMaxBodyBytes (64 << 20 bytes is 64 MiB).
constexpr const char* kBodyTooLarge = "the reply is larger than 64 MiB";

// Owning wrappers release the easy handle, header list and URL object on every early return.
struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Holds a string that libcurl allocated, such as a part from curl_url_get, and frees it with
// curl_free; a part never filled stays null.
struct CurlString {
    char* p = nullptr;
    ~CurlString() { curl_free(p); }
};

// curl_global_init must not run alongside other libcurl calls, so it runs exactly once, whichever
// thread calls send first.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Built once on first use; the static string lives for the whole process, so a CA blob can point
// at it without a copy.
const std::string& built_in_roots() {
    static const std::string pem = [] {
        std::string all;
        for (std::size_t i = 0; i < detail::kBuiltInRootCount; ++i) {
            all += detail::kBuiltInRoots[i];
            all += '\n';
        }
        return all;
    }();
    return pem;
}

// An unset variable and an empty one both count as absent.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// Casting to unsigned char keeps bytes above 127 out of the negative range that tolower must not
// receive.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Only the text side is lowered, so the prefix must already be lower case.
bool iequals_prefix(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix;
}

bool is_https(std::string_view url) { return iequals_prefix(url, "https://"); }

// Transport texts name the address without its query, which may carry
// identifiers the log has no business holding.
std::string without_query(std::string_view url) {
    // Cuts at whichever of ? or # comes first; with neither, npos keeps the whole address.
    auto cut = url.find_first_of("?#");
    return std::string(url.substr(0, cut));
}

std::string with_query(const Request& r) {
    if (r.query.empty()) return r.url;
    std::string url = r.url;
    char sep = url.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [name, value] : r.query) {
        url += sep;
        url += percent_encode(name);
        url += '=';
        url += percent_encode(value);
        sep = '&';
    }
    return url;
}

// Spaces become %20 rather than +, and an empty field list gives an empty body.
std::string form_encode(const Pairs& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out += percent_encode(name);
        out += '=';
        out += percent_encode(value);
    }
    return out;
}

bool has_header(const Pairs& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return lower(h.first) == lower(name); });
}

// Names passed here must be lower case, because only the header side is lowered before comparing.
void drop_headers(Pairs& headers, std::initializer_list<std::string_view> names) {
    std::erase_if(headers, [&](const auto& h) {
        auto n = lower(h.first);
        return std::any_of(names.begin(), names.end(), [&](std::string_view x) { return n == x; });
    });
}

// scheme, host and port, as the redirect rules compare them.
std::optional<std::string> origin(const std::string& url) {
    Url u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    CurlString scheme, host, port;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_PORT, &port.p, CURLU_DEFAULT_PORT) != CURLUE_OK)
        return std::nullopt;
    return lower(scheme.p) + "://" + lower(host.p) + ":" + port.p;
}

// Used only to prefix the detail text, so that names_tls, which reads words and not codes, later
// recognises these failures.
bool is_tls_code(CURLcode c) {
    switch (c) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED: return true;
        default: return false;
    }
}

// Lower-case words whose presence in a transport detail marks a TLS failure; the fallback retry
// depends on this list.
constexpr std::array<std::string_view, 8> kTlsWords = {"certificate", "ssl",        "tls",       "schannel",
                                                        "unknown ca",  "revocation", "untrusted", "handshake"};

bool names_tls(std::string_view text) {
    auto l = lower(text);
    return std::any_of(kTlsWords.begin(), kTlsWords.end(), [&](std::string_view w) { return l.find(w) != std::string::npos; });
}

// The address is kept whole, query included; Failure::text removes the query when it shows it.
Failure transport(std::string url, std::string detail) {
    Failure f;
    f.kind = Failure::Kind::Transport;
    f.url = std::move(url);
    f.detail = std::move(detail);
    return f;
}

// too_large tells a size abort apart from any other write error.
struct Sink {
    std::string body;
    bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    // The check comes before appending, so the body never grows past kMaxBodyBytes; a chunk that
    // would cross the limit is dropped whole, and libcurl then fails with CURLE_WRITE_ERROR.
    if (sink->body.size() + n > kMaxBodyBytes) {
        sink->too_large = true;
        return 0;  // aborts the transfer
    }
    sink->body.append(data, n);
    return n;
}

// Only a failure to open gives nothing; an empty file gives an empty string.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Trust for one client. `pem` keeps an overriding built-in set alive for the
// handle's life.
std::expected<void, std::string> apply_trust(CURL* h, const Agent& agent, std::string& pem) {
    // Verification and the TLS 1.2 minimum are set for both agents on every hop, because perform
    // resets the handle first.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (agent.trust == Agent::Trust::BuiltIn) {
        // Points at the process-wide string unless the override file is read into the caller's
        // pem.
        const std::string* roots = &built_in_roots();
        if (auto path = env(kBuiltInCaEnv)) {
            auto text = read_file(*path);
            if (!text) return std::unexpected("cannot read the root certificate file " + *path);
            pem = std::move(*text);
            roots = &pem;
        }
        // Only the built-in set: the system's store is the retry's business.
        curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        // CURL_BLOB_NOCOPY makes libcurl keep this pointer, so the roots must outlive the
        // transfer: the static string always does, and pem lives in perform until
        // curl_easy_perform returns.
        curl_blob blob{const_cast<char*>(roots->data()), roots->size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    } else if (auto path = env(kSystemCaEnv)) {
        // Clearing the folder makes the named file the only source of roots.
        curl_easy_setopt(h, CURLOPT_CAINFO, path->c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    // Otherwise libcurl's own default: the system bundle and certificate folder.
    return {};
}

struct Hop {
    long status = 0;
    std::string effective_url;
    std::optional<std::string> location;
    std::string body;
};

// Makes a single request without following redirects, so send can judge each Location itself.
std::expected<Hop, Failure> perform(CURL* h, const Agent& agent, const std::string& url, Method method,
                                    const Pairs& headers, const Body& body) {
    // Reset clears every option left by the previous hop on the reused handle, including headers,
    // method and body pointers.
    curl_easy_reset(h);
    std::string pem;
    if (auto ok = apply_trust(h, agent, pem); !ok) return std::unexpected(transport(url, ok.error()));

    // libcurl writes its specific error text here; if it stays empty, the generic text for the
    // code is used instead.
    char errbuf[CURL_ERROR_SIZE] = {};
    Sink sink;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Limits libcurl to https, a second guard beside is_https.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // No overall time-out, but a server that stops sending cannot hold a
    // worker forever.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit above, the transfer aborts when less than 1 byte per second arrives
    // for 60 seconds in a row.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

    // payload must outlive curl_easy_perform, because POSTFIELDS keeps only the pointer.
    std::string payload;
    bool form = std::holds_alternative<FormBody>(body);
    if (form) payload = form_encode(std::get<FormBody>(body).fields);
    else if (auto* text = std::get_if<std::string>(&body)) payload = *text;
    // True for any form or text body, even one that encodes to zero bytes; it decides the Expect
    // header.
    bool has_body = !std::holds_alternative<std::monostate>(body);

    switch (method) {
        case Method::Get: curl_easy_setopt(h, CURLOPT_HTTPGET, 1L); break;
        case Method::Post: curl_easy_setopt(h, CURLOPT_POST, 1L); break;
        // PATCH is sent as a POST transfer with the verb replaced, so the body options below apply
        // to it too.
        case Method::Patch:
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PATCH");
            break;
    }
    // The explicit size sends an empty payload as Content-Length 0 and keeps embedded zero bytes.
    if (method != Method::Get) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
    }

    Slist list;
    // curl_slist_append returns the head, which is the same pointer after the first item;
    // releasing before reset keeps the deleter from freeing a list still in use, and after a
    // failed append the old list stays owned.
    auto add = [&](const std::string& line) -> bool {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) return false;
        (void)list.release();
        list.reset(next);
        return true;
    };
    for (const auto& [name, value] : headers) {
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
            return std::unexpected(transport(url, "a request header holds a line break"));
        if (!add(name + ": " + value)) return std::unexpected(transport(url, "out of memory"));
    }
    // Forms get the urlencoded type unless the caller set one; the empty "Content-Type:" and
    // "Expect:" lines below tell libcurl to leave out the headers it would otherwise add itself.
    if (form && !has_header(headers, "content-type") && !add("Content-Type: application/x-www-form-urlencoded"))
        return std::unexpected(transport(url, "out of memory"));
    // A text body without its own type goes out untyped, not as a form.
    if (method != Method::Get && !form && !has_header(headers, "content-type") && !add("Content-Type:"))
        return std::unexpected(transport(url, "out of memory"));
    // Bodies go out at once rather than after a 100-continue round trip.
    if (has_body && !add("Expect:")) return std::unexpected(transport(url, "out of memory"));
    // The list stays owned here until perform returns, covering the whole transfer.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

    CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        std::string detail;
        // A write error caused by the size cap gets the plain size message instead of libcurl's
        // generic one.
        if (code == CURLE_WRITE_ERROR && sink.too_large) detail = kBodyTooLarge;
        else detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
        // The prefix is added only when the text has no TLS word, so every TLS code reaches
        // is_tls_failure recognisable.
        if (is_tls_code(code) && !names_tls(detail)) detail = "TLS: " + detail;
        return std::unexpected(transport(url, std::move(detail)));
    }

    Hop hop;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &hop.status);
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    hop.effective_url = effective ? effective : url;
    char* location = nullptr;
    // With following off, REDIRECT_URL holds the absolute target resolved from Location, so
    // relative Locations arrive as full addresses.
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (location) hop.location = location;
    hop.body = std::move(sink.body);
    return hop;
}

// Only these five codes are followed; any other 3xx, such as 304, is returned as a reply.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string Failure::text() const {
    if (kind == Kind::Status) {
        std::string t = url + ": status code " + std::to_string(status);
        if (!first_url.empty()) t += " (redirected from " + first_url + ")";
        return t;
    }
    if (url.empty()) return detail;
    return without_query(url) + ": " + detail;
}

Agent strict_http_agent() { return Agent{Agent::Trust::BuiltIn}; }
Agent fallback_http_agent() { return Agent{Agent::Trust::System}; }

// One easy handle serves all hops of a request; a chain can make kMaxRedirects + 1 requests before
// failing.
std::expected<Reply, Failure> send(const Agent& agent, const Request& request) {
    global_init();
    std::string url = with_query(request);
    // Checked after the query is added, so an address that is not https fails before any network
    // access.
    if (!is_https(url)) return std::unexpected(transport(url, "only https addresses are allowed"));
    Easy easy(curl_easy_init());
    if (!easy) return std::unexpected(transport(url, "cannot create an HTTP client"));

    // Copies, because redirects may change the method, headers and body for later hops.
    Method method = request.method;
    Pairs headers = request.headers;
    Body body = request.body;
    std::string first_url;
    for (int followed = 0;; ++followed) {
        auto hop = perform(easy.get(), agent, url, method, headers, body);
        if (!hop) return std::unexpected(std::move(hop.error()));
        if (followed == 0) first_url = hop->effective_url;

        // A redirect status with no Location is not followed; being below 400, it is returned as a
        // reply.
        if (is_redirect(hop->status) && hop->location) {
            if (followed == kMaxRedirects)
                return std::unexpected(transport(hop->effective_url,
                                                 "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed"));
            std::string target = *hop->location;
            // The full target is kept in refused_redirect, so send_with_tls_fallback can test it
            // for a filter page.
            if (!is_https(target)) {
                Failure f = transport(hop->effective_url,
                                      "redirect to a non-https address not followed: " + without_query(target));
                f.refused_redirect = target;
                return std::unexpected(std::move(f));
            }
            // As browsers do: 301/302/303 continue as a GET without the body;
            // 307/308 repeat the request as it was.
            if (hop->status == 301 || hop->status == 302 || hop->status == 303) {
                method = Method::Get;
                body = std::monostate{};
                drop_headers(headers, {"content-type", "content-length"});
            }
            // Credentials are meant for the server they were given to.
            auto from = origin(hop->effective_url), to = origin(target);
            if (!from || !to || *from != *to)
                drop_headers(headers, {"authorization", "proxy-authorization", "cookie"});
            url = std::move(target);
            continue;
        }

        // first_url is set only when at least one redirect was followed.
        if (hop->status >= 400) {
            Failure f;
            f.kind = Failure::Kind::Status;
            f.url = hop->effective_url;
            f.status = hop->status;
            if (followed > 0) f.first_url = first_url;
            return std::unexpected(std::move(f));
        }
        return Reply{hop->status, std::move(hop->effective_url), std::move(hop->body)};
    }
}

// Decides by the words in the detail, so a failure to read the root certificate file also counts
// and leads to the fallback retry.
bool is_tls_failure(const Failure& failure) {
    return failure.kind == Failure::Kind::Transport && names_tls(failure.detail);
}

// A plain case-sensitive substring search anywhere in the address; the first matching marker gives
// the message.
std::optional<std::string> detect_block_page(std::string_view final_url) {
    static constexpr std::array<std::string_view, 5> kMarkers = {"blockpage.cgi", "blocksite", "websense",
                                                                 "fortiguard.com/", "zscaler"};
    for (auto marker : kMarkers) {
        if (final_url.find(marker) == std::string_view::npos) continue;
        return "Corporate network blocks this URL \u2014 final redirect went to " + std::string(final_url) +
               ". Cloud sync (Google Drive) is blocked by your IT policy on this network. Try a different network "
               "(home / mobile hotspot) or ask IT to allow www.googleapis.com.";
    }
    return std::nullopt;
}

// Keeps only the RFC 3986 unreserved characters and writes every other byte, each byte of UTF-8
// included, as upper-case %XX; "a b/é" becomes a%20b%2F%C3%A9.
std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

// Retries the same request with the system store only after a failure that is_tls_failure judges
// to be TLS; any other failure is returned without a retry.
std::expected<Reply, std::string> send_with_tls_fallback(const Request& request, std::string_view warning,
                                                         BlockPageTest block_page_test) {
    auto outcome = send(strict_http_agent(), request);
    if (!outcome && is_tls_failure(outcome.error())) {
        std::string message(warning);
        // The first {} in warning is replaced by the failure text; without one, the warning is
        // logged unchanged.
        if (auto at = message.find("{}"); at != std::string::npos) message.replace(at, 2, outcome.error().text());
        qlog::warn(qlog::kCore, message);
        outcome = send(fallback_http_agent(), request);
    }
    // The block-page test applies to the final outcome, whichever agent produced it.
    bool test = block_page_test == BlockPageTest::Run;
    if (!outcome) {
        const Failure& f = outcome.error();
        // Filters often send users to a plain-http page; it was not fetched,
        // but where it points still tells a block from any other refusal.
        if (test && !f.refused_redirect.empty())
            if (auto message = detect_block_page(f.refused_redirect)) return std::unexpected(std::move(*message));
        return std::unexpected(f.text());
    }
    // A successful reply that ended on a filter's address is still reported as a failure.
    if (test)
        if (auto message = detect_block_page(outcome->final_url)) return std::unexpected(std::move(*message));
    return std::move(*outcome);
}

}  // namespace http
