/*
 * Serves the embedded front-end files to the web view. serve_with first cuts off the query and
 * fragment and takes off the page origin. It then percent-decodes the path, repairs its UTF-8,
 * refuses any path with a ".." component and builds a normalised key for the lookup. A miss on an
 * extension-less or .html path tries path.html, then path/index.html, then index.html; any other
 * miss is a 404. find_asset binary-searches the packed table, which must be sorted by path, and
 * brotli-decodes the hit on every call; the content type comes from an HTML sniff of the body,
 * with .svg first and the extension as fallback.
 */
#include "app/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "app/page_origin.h"

namespace app {

namespace {

// Lets the unique_ptr below destroy the decoder on every return path of brotli_decode.
struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

// Returns -1 for a non-hex character, which makes percent_decode keep the "%" as written.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" not followed by two hex digits is kept as it stands.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Both digits must exist: "%4" at the end is kept as it is, while "%41" becomes "A".
        if (in[i] == '%' && i + 2 < in.size()) {
            int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

// Each maximal ill-formed subsequence becomes one U+FFFD, the usual lossy
// reading of UTF-8, so a broken byte never swallows the valid text after it.
std::string utf8_lossy(std::string_view in) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    while (i < in.size()) {
        unsigned char c = byte(i);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;  // overlong
            if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;  // overlong
            if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
        }
        // Bytes 80 to C1 and F5 to FF cannot start a sequence, and each becomes one U+FFFD.
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t k = i + 1;
        // Example: E0 80 fails here because E0 needs A0 to BF next, so E0 alone gives one U+FFFD
        // and the lone 80 another. E2 82 at the end of input passes here but fails below, giving
        // one U+FFFD for both bytes.
        bool ok = k < in.size() && byte(k) >= lo && byte(k) <= hi;
        if (ok) {
            for (++k; k < i + len; ++k) {
                if (k >= in.size() || byte(k) < 0x80 || byte(k) > 0xBF) {
                    ok = false;
                    break;
                }
            }
        }
        if (!ok) {
            out += kReplacement;
            // k is the first byte not taken, and it is read again as a possible start. max ensures
            // progress when the second byte failed, that is when k == i + 1.
            i = std::max(k, i + 1);
            continue;
        }
        out.append(in.substr(i, len));
        i += len;
    }
    return out;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // i runs up to path.size() so that the last part, after the final separator, is flushed.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || is_separator(path[i])) {
            std::string_view part = path.substr(start, i - start);
            // Empty and "." components name nothing; the key is built without them.
            if (!part.empty() && part != ".") parts.push_back(part);
            start = i + 1;
        }
    }
    return parts;
}

// "a//./b\\c" gives "/a/b/c", and "" or "./" give "/". Keys thus take the table's "/..." form
// however the path was written.
std::string make_key(std::string_view path) {
    std::string key;
    for (auto part : components(path)) {
        key += '/';
        key += part;
    }
    return key.empty() ? std::string("/") : key;
}

// The check is by whole component: "a/../b" and "..\\x" are refused, but "a..b" is not.
bool has_parent_component(std::string_view path) {
    auto parts = components(path);
    return std::ranges::find(parts, std::string_view("..")) != parts.end();
}

std::string_view last_component(std::string_view path) {
    auto cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Markup and navigations may fall back to the page itself; anything else
// that is missing must fail, or a missing script would "load" as HTML.
bool may_fall_back(std::string_view path) {
    // Only a dot in the last component counts: "settings" and "v1.2/app" may fall back, but
    // "app.js" may not.
    return last_component(path).find('.') == std::string_view::npos || path.ends_with(".html");
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// HTML by its opening, as browsers sniff it: after white space, one of these
// (any case) followed by a space or ">".
bool looks_like_html(std::string_view bytes) {
    static constexpr std::array<std::string_view, 17> kOpenings = {
        "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
        "<A",             "<STYLE", "<TITLE", "<B",   "<BODY",   "<BR",     "<P", "<!--"};
    // Skips the five white-space characters; input that is all white space returns false.
    std::size_t i = bytes.find_first_not_of(std::string_view("\t\n\f\r ", 5));
    if (i == std::string_view::npos) return false;
    std::string_view rest = bytes.substr(i);
    for (auto opening : kOpenings) {
        // At least one byte must follow the opening for the space-or-">" check, so input that ends
        // right after "<HTML" is not HTML.
        if (rest.size() <= opening.size()) continue;
        // The openings are upper case, so upper-casing the input makes the match case-insensitive:
        // "<body class" matches "<BODY" followed by a space.
        bool same = std::ranges::equal(opening, rest.substr(0, opening.size()),
                                       [](char a, char b) { return a == ascii_upper(b); });
        char next = rest[opening.size()];
        if (same && (next == ' ' || next == '>')) return true;
    }
    return false;
}

std::string_view type_by_extension(std::string_view path) {
    std::string_view name = last_component(path);
    auto dot = name.rfind('.');
    // A name with no extension, or with one not in the table, is taken as HTML.
    if (dot == std::string_view::npos) return "text/html";
    std::string_view ext = name.substr(dot + 1);
    struct Entry {
        std::string_view ext, type;
    };
    static constexpr Entry kTable[] = {
        {"css", "text/css"},         {"less", "text/css"},
        {"sass", "text/css"},        {"styl", "text/css"},
        {"csv", "text/csv"},         {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},   {"mjs", "text/javascript"},
        {"json", "application/json"}, {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},        {"bin", "application/octet-stream"},
        {"rtf", "application/rtf"},  {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
    };
    for (const auto& e : kTable)
        if (e.ext == ext) return e.type;
    return "text/html";
}

// Only the HTML signature is checked: the page holds nothing but markup, styles, scripts and SVG.
std::string_view content_type(std::string_view path, std::string_view bytes) {
    // The .svg check comes before the sniff, so an SVG whose text starts with "<!-- " is still
    // served as SVG. For any other file, a matching opening wins over the extension.
    if (path.ends_with(".svg")) return "image/svg+xml";
    if (looks_like_html(bytes)) return "text/html";
    return type_by_extension(path);
}

AssetResponse answer(int status, std::string_view type, std::string body) {
    AssetResponse r;
    r.status = status;
    r.content_type = type;
    r.body = std::move(body);
    // Every answer, errors included, carries the page origin as Access-Control-Allow-Origin.
    r.headers.emplace_back("Access-Control-Allow-Origin", kPageOrigin);
    return r;
}

}  // namespace

std::optional<std::string> brotli_decode(std::string_view stream) {
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;
    // The output buffer starts at the input size, at least 64 bytes, and doubles each time more
    // room is needed. A 1,000-byte stream that decodes to 5,000 bytes grows 1,000, 2,000, 4,000,
    // 8,000 and is then cut to 5,000.
    std::string out(std::max<std::size_t>(stream.size(), 64), '\0');
    std::size_t avail_in = stream.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
    std::size_t produced = 0;
    for (;;) {
        std::size_t avail_out = out.size() - produced;
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + produced;
        BrotliDecoderResult r =
            BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // avail_out counts what is left in the buffer, so produced is the running total across
        // calls, and the next call resumes after it.
        produced = out.size() - avail_out;
        switch (r) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // The whole input is given at once, so bytes left over after a finished stream are
                // stray and reject it.
                if (avail_in != 0) return std::nullopt;
                out.resize(produced);
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                out.resize(out.size() * 2);
                break;
            default:  // damaged, or the input ran out before the stream ended
                return std::nullopt;
        }
    }
}

std::span<const PageAsset> list_assets() { return packed_assets(); }

std::optional<std::string> find_asset(std::string_view key) {
    auto table = packed_assets();
    // The binary search needs the table sorted by path. lower_bound gives the first entry not less
    // than key, and that entry must equal key exactly.
    auto it = std::ranges::lower_bound(table, key, {}, &PageAsset::path);
    if (it == table.end() || it->path != key) return std::nullopt;
    return brotli_decode(it->data);
}

AssetResponse serve_with(std::string_view url, const AssetLookup& lookup, const AssetLog& log) {
    // Any query or fragment is dropped first, so ".../app.js?v=2#x" looks up app.js.
    url = url.substr(0, url.find_first_of("?#"));
    const std::string_view origin = kPageOrigin;
    // Only a URL under the page origin with something after it yields a path. Anything else
    // becomes empty and is served as index.html.
    std::string_view raw = url.starts_with(origin) && url.size() > origin.size() ? url.substr(origin.size()) : "";
    if (raw.ends_with('/')) raw.remove_suffix(1);
    // Decoding comes before the ".." check, so "%2E%2E" and an encoded "%2F" are judged as the
    // characters they decode to.
    std::string path = utf8_lossy(percent_decode(raw));
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);

    const std::string not_found = "asset not found: " + path;
    if (has_parent_component(path)) {
        log(qlog::Level::Debug, "Asset `" + path + "` refused: it climbs out of the page");
        return answer(404, "text/plain", not_found);
    }

    std::string key = make_key(path);
    std::optional<std::string> bytes = lookup(key);
    if (!bytes) {
        if (!may_fall_back(path)) {
            log(qlog::Level::Debug, "Asset `" + path + "` not found");
            return answer(404, "text/plain", not_found);
        }
        // Example: "settings" tries "settings.html", then "settings/index.html", then
        // "index.html", logging each attempt. key keeps the candidate that was found.
        for (std::string candidate : {path + ".html", path + "/index.html", std::string("index.html")}) {
            log(qlog::Level::Debug, "Asset `" + path + "` not found; fallback to " + candidate);
            key = make_key(candidate);
            bytes = lookup(key);
            if (bytes) break;
        }
        if (!bytes) {
            log(qlog::Level::Error, "Asset `" + path + "` not found");
            // A miss here gives 500 rather than 404, because even index.html, the page itself, is
            // missing.
            return answer(500, "text/plain", not_found);
        }
    }

    // Only bodies served under an .html key, fallbacks included, are repaired to valid UTF-8;
    // everything else goes out byte for byte.
    std::string body = key.ends_with(".html") ? utf8_lossy(*bytes) : std::move(*bytes);
    // The type is judged from the requested path, not the fallback key, and an extension-less path
    // ends at text/html.
    std::string_view type = content_type(path, body);
    return answer(200, type, std::move(body));
}

AssetResponse serve_page_asset(std::string_view url) {
    // Misses are written to the program log under qlog::kCore.
    return serve_with(url, find_asset,
                      [](qlog::Level level, std::string_view message) { qlog::write(level, qlog::kCore, message); });
}

}  // namespace app
