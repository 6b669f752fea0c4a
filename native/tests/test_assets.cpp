// The embedded page: the packed table against the files on disk, and how a
// request to the page origin becomes an answer.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/assets.h"
#include "app/page_origin.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Path of the front-end folder, supplied as a compile-time macro.
const fs::path kRendererDir = QUORVEL_RENDERER_DIR;

// Binary mode, so file bytes are compared unchanged.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the page is made of: every file below the front-end folder except its
// tests and anything hidden, keyed as the page asks for it.
std::map<std::string, std::string> page_files_on_disk() {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(kRendererDir); it != fs::recursive_directory_iterator(); ++it) {
        fs::path rel = it->path().lexically_relative(kRendererDir);
        // Hidden names are skipped at any depth, but only the top-level "tests" folder is
        // excluded.
        bool hidden = it->path().filename().string().starts_with(".");
        if (hidden || rel == "tests") {
            // Keeps the iterator from descending into a skipped folder.
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        // Keys use forward slashes and a leading slash, e.g. "/vendor/xterm.js", as the page
        // requests them.
        if (it->is_regular_file()) files["/" + rel.generic_string()] = read_file(it->path());
    }
    return files;
}

std::string brotli_q11_w22(const std::string& in) {
    // The buffer is sized to the encoder's worst case plus slack; size goes in as the capacity and
    // comes back as the written length.
    std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 16, '\0');
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, in.size(),
                                      reinterpret_cast<const uint8_t*>(in.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

struct LogLine {
    qlog::Level level;
    std::string text;
};

// A page of our own making, remembering which keys were asked for and what
// was logged.
struct FakePage {
    // The transparent comparator lets find take the string_view key without building a string.
    std::map<std::string, std::string, std::less<>> files;
    std::vector<std::string> asked;
    std::vector<LogLine> logged;

    // The lookup records every key asked for and the logger every line, so tests can see the exact
    // fallback order.
    app::AssetResponse serve(std::string_view url) {
        return app::serve_with(
            url,
            [this](std::string_view key) -> std::optional<std::string> {
                asked.emplace_back(key);
                auto it = files.find(key);
                if (it == files.end()) return std::nullopt;
                return it->second;
            },
            [this](qlog::Level level, std::string_view text) { logged.push_back({level, std::string(text)}); });
    }
};

std::vector<std::string> fallback_lines(const std::vector<LogLine>& logged) {
    std::vector<std::string> out;
    for (const auto& l : logged)
        if (l.text.find("fallback") != std::string::npos) out.push_back(l.text);
    return out;
}

void expect_only_origin_header(const app::AssetResponse& r, const std::string& what) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Exactly one header: the origin allowance and nothing else.
    EXPECT_EQ(r.headers, (Headers{{"Access-Control-Allow-Origin", "quorvel://app"}})) << what;
}

}  // namespace

TEST(AssetTable, HoldsExactlyThePageFilesEachPackedAtQuality11Window22) {
    auto disk = page_files_on_disk();
    ASSERT_TRUE(disk.contains("/index.html"));
    std::map<std::string, std::string> packed;
    for (const auto& a : app::list_assets()) packed.emplace(a.path, a.data);

    std::vector<std::string> disk_keys, packed_keys;
    for (const auto& [k, v] : disk) disk_keys.push_back(k);
    for (const auto& [k, v] : packed) packed_keys.push_back(k);
    // Key sets must match first, so no packed file is missing or extra before contents are
    // compared.
    ASSERT_EQ(packed_keys, disk_keys);

    for (const auto& [key, content] : disk) {
        const std::string& stream = packed[key];
        // The size check gives a short message before the full stream comparison; the packed
        // stream must equal this encoder's output at quality 11 and window 22 byte for byte.
        EXPECT_EQ(stream.size(), brotli_q11_w22(content).size()) << key;
        EXPECT_EQ(stream, brotli_q11_w22(content)) << key;
        EXPECT_EQ(app::brotli_decode(stream), content) << key;
        EXPECT_EQ(app::find_asset(key), content) << key;
    }
}

TEST(AssetTable, OnlyTheExactKeyFindsAFile) {
    // find_asset adds no slash, folds no case and trims nothing; URL normalisation belongs to
    // serving, not to the table.
    for (const char* key : {"/missing.js", "index.html", "/INDEX.HTML", "//index.html", "/index.html/", ""})
        EXPECT_FALSE(app::find_asset(key)) << key;
}

TEST(AssetDecode, AcceptsOnlyOneCompleteStream) {
    // 200000 repeated bytes compress to very little, so decoding must grow far past the input
    // size; the assert below checks a ratio above four.
    const std::string text = "terminal " + std::string(200000, 'x');  // decodes far beyond the input size
    const std::string good = brotli_q11_w22(text);
    ASSERT_GT(text.size(), 4 * good.size());
    EXPECT_EQ(app::brotli_decode(good), text);
    // An empty text still encodes to a non-empty stream, unlike the empty input refused below.
    EXPECT_EQ(app::brotli_decode(brotli_q11_w22("")), "");

    struct {
        std::string stream;
        const char* what;
    } bad[] = {
        {good.substr(0, good.size() - 1), "cut short"},
        {good + "x", "stray byte after the end"},
        {"not brotli at all, just text", "garbage"},
        {"", "empty input"},
    };
    for (const auto& c : bad) EXPECT_FALSE(app::brotli_decode(c.stream)) << c.what;
}

TEST(AssetServing, RealPageRequests) {
    const auto disk = page_files_on_disk();
    const std::string index = disk.at("/index.html");
    const std::string bridge = disk.at("/shell-api.js");
    // "vendor" has no file, so serving tries vendor.html, vendor/index.html and finally
    // index.html, logging each step.
    const std::vector<std::string> vendor_fallbacks = {
        "Asset `vendor` not found; fallback to vendor.html",
        "Asset `vendor` not found; fallback to vendor/index.html",
        "Asset `vendor` not found; fallback to index.html",
    };
    struct {
        const char* url;
        int status;
        const char* type;
        std::string body;
        std::vector<std::string> fallbacks;
    } cases[] = {
        {"quorvel://app", 200, "text/html", index, {}},
        {"quorvel://app/", 200, "text/html", index, {}},
        {"quorvel://app/index.html?x=1#top", 200, "text/html", index, {}},
        {"quorvel://app/shell%2Dapi.js", 200, "text/javascript", bridge, {}},
        {"quorvel://app/shell-api.js/", 200, "text/javascript", bridge, {}},
        {"quorvel://app/shell-api.js#x?y", 200, "text/javascript", bridge, {}},
        {"quorvel://app/missing.js", 404, "text/plain", "asset not found: missing.js", {}},
        {"quorvel://app/assets/icons/beos.svg", 404, "text/plain", "asset not found: assets/icons/beos.svg", {}},
        {"quorvel://app/vendor", 200, "text/html", index, vendor_fallbacks},
    };
    for (const auto& c : cases) {
        std::vector<LogLine> logged;
        auto r = app::serve_with(c.url, app::find_asset,
                                 [&](qlog::Level l, std::string_view t) { logged.push_back({l, std::string(t)}); });
        EXPECT_EQ(r.status, c.status) << c.url;
        EXPECT_EQ(r.content_type, c.type) << c.url;
        // Compared with EXPECT_TRUE so a mismatch does not dump large bodies.
        EXPECT_TRUE(r.body == c.body) << c.url;  // bodies are large; no dump on failure
        EXPECT_EQ(fallback_lines(logged), c.fallbacks) << c.url;
        for (const auto& l : logged) EXPECT_EQ(l.level, qlog::Level::Debug) << c.url << ": " << l.text;
        expect_only_origin_header(r, c.url);  // in particular no Content-Security-Policy
    }

    // The same request through the entry point wired to the real table.
    auto wired = app::serve_page_asset("quorvel://app/");
    EXPECT_EQ(wired.status, 200);
    EXPECT_TRUE(wired.body == index);
}

TEST(AssetServing, HowTheUrlBecomesAKey) {
    struct {
        const char* url;
        std::vector<std::string> asked;
        int status;
        std::size_t log_lines;
    } cases[] = {
        {"https://elsewhere.example/vendor/xterm.js", {"/index.html"}, 200, 0},
        {"quorvel://app/vendor\\xterm.js", {"/vendor/xterm.js"}, 200, 0},
        {"quorvel://app/vendor%5Cxterm.js", {"/vendor/xterm.js"}, 200, 0},
        {"quorvel://app//vendor//./xterm.js", {"/vendor/xterm.js"}, 200, 0},
        {"quorvel://app/100%25.txt", {"/100%.txt"}, 200, 0},
        {"quorvel://app/50%zz.txt", {"/50%zz.txt"}, 200, 0},
        {"quorvel://app/50%2", {"/50%2", "/50%2.html", "/50%2/index.html", "/index.html"}, 200, 3},
        {"quorvel://app/docs", {"/docs", "/docs.html"}, 200, 1},
        {"quorvel://app/docs/", {"/docs", "/docs.html"}, 200, 1},
        {"quorvel://app/guide", {"/guide", "/guide.html", "/guide/index.html"}, 200, 2},
        {"quorvel://app/old.html",
         {"/old.html", "/old.html.html", "/old.html/index.html", "/index.html"}, 200, 3},
        // Only markup and navigations fall back; other files are simply missing.
        {"quorvel://app/vendor/missing.css", {"/vendor/missing.css"}, 404, 1},
        {"quorvel://app/v1.2/thing", {"/v1.2/thing", "/v1.2/thing.html", "/v1.2/thing/index.html", "/index.html"},
         200, 3},
        // Nothing outside the page is ever looked up.
        {"quorvel://app/vendor/../index.html", {}, 404, 1},
        {"quorvel://app/%2E%2E/secret", {}, 404, 1},
        {"quorvel://app/a\\..\\b", {}, 404, 1},
    };
    for (const auto& c : cases) {
        // A fresh page per case, so asked and logged start empty.
        FakePage page;
        page.files = {{"/index.html", "<!DOCTYPE html><p>home</p>"},
                      {"/docs.html", "<html>docs</html>"},
                      {"/guide/index.html", "<p>guide</p>"},
                      {"/vendor/xterm.js", "var x;"},
                      {"/100%.txt", "a"},
                      {"/50%zz.txt", "b"}};
        auto r = page.serve(c.url);
        EXPECT_EQ(page.asked, c.asked) << c.url;
        EXPECT_EQ(r.status, c.status) << c.url;
        EXPECT_EQ(page.logged.size(), c.log_lines) << c.url;
        if (c.status == 200 && !c.asked.empty()) {
            // A found file is served from the last key asked.
            EXPECT_EQ(r.body, page.files[c.asked.back()]) << c.url;
        }
        if (c.status == 404) {
            EXPECT_EQ(r.content_type, "text/plain") << c.url;
        }
        expect_only_origin_header(r, c.url);
    }
}

TEST(AssetServing, InvalidUtf8InThePathIsReplaced) {
    // The UTF-8 encoding of U+FFFD.
    const std::string fffd = "\xEF\xBF\xBD";
    struct {
        const char* escaped;
        std::string decoded;
    } cases[] = {
        {"%C3%A9", "\xC3\xA9"},                      // é, valid
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},        // emoji, valid
        {"%FF", fffd},                               // never a UTF-8 byte
        {"%E2%82", fffd},                            // cut short
        {"%E2%82A", fffd + "A"},                     // cut short, the next letter survives
        {"%C0%AF", fffd + fffd},                     // overlong
        {"%ED%A0%80", fffd + fffd + fffd},           // surrogate
        {"%F4%90%80%80", fffd + fffd + fffd + fffd}, // beyond U+10FFFF
    };
    // Decoded bytes that are not valid UTF-8 become U+FFFD before lookup: one per byte for
    // invalid, overlong, surrogate and out-of-range sequences, one for a cut-short sequence, and
    // the following character survives. The page is empty, so each case is a 404 whose body echoes
    // the decoded path.
    for (const auto& c : cases) {
        FakePage page;
        auto r = page.serve("quorvel://app/x"s + c.escaped + ".js");
        ASSERT_FALSE(page.asked.empty()) << c.escaped;
        EXPECT_EQ(page.asked.front(), "/x" + c.decoded + ".js") << c.escaped;
        EXPECT_EQ(r.status, 404) << c.escaped;
        EXPECT_EQ(r.body, "asset not found: x" + c.decoded + ".js") << c.escaped;
    }
}

// Known extensions map to their types; unlisted ones such as .wasm, and names without an
// extension, answer text/html. Sniffing skips leading whitespace, ignores case and counts a
// comment or doctype as markup.
TEST(AssetServing, ContentType) {
    struct {
        const char* name;
        std::string content;
        const char* type;
    } cases[] = {
        {"styles.css", "body{}", "text/css"},
        {"a.less", "a{}", "text/css"},
        {"a.sass", "a", "text/css"},
        {"a.styl", "a", "text/css"},
        {"t.csv", "a,b", "text/csv"},
        {"f.ico", "\x01\x02", "image/vnd.microsoft.icon"},
        {"renderer.js", "'use strict';", "text/javascript"},
        {"m.mjs", "export {}", "text/javascript"},
        {"d.json", "{}", "application/json"},
        {"d.jsonld", "{}", "application/ld+json"},
        {"v.mp4", "....", "video/mp4"},
        {"b.bin", "\x7f", "application/octet-stream"},
        {"r.rtf", "{\\rtf1}", "application/rtf"},
        {"t.txt", "hello", "text/plain"},
        {"linux.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
        {"x.wasm", "\0asm"s, "text/html"},
        {"LICENSE", "MIT", "text/html"},
        {"page.html", "plain words", "text/html"},
        // Markup is recognised by its opening before the extension counts...
        {"fake.js", "\n\t <DIV class=x>", "text/html"},
        {"lower.css", "<!doctype html>", "text/html"},
        {"c.js", "<!-- note -->", "text/html"},
        {"b.json", "<b>bold</b>", "text/html"},
        // ...but only a whole tag name followed by a space or ">" is markup,
        {"abbr.js", "<abbr>", "text/javascript"},
        {"cut.js", "<html", "text/javascript"},
        {"svg.js", "<svg>", "text/javascript"},
        {"later.js", "x<html>", "text/javascript"},
        // ...and an SVG is never sniffed.
        {"odd.svg", "<!DOCTYPE html>", "image/svg+xml"},
    };
    for (const auto& c : cases) {
        FakePage page;
        page.files["/"s + c.name] = c.content;
        auto r = page.serve("quorvel://app/"s + c.name);
        EXPECT_EQ(r.status, 200) << c.name;
        EXPECT_EQ(r.content_type, c.type) << c.name;
        EXPECT_EQ(r.body, c.content) << c.name;
    }
}

// Markup is decoded as UTF-8 with replacement, while other files go out byte for byte, NUL
// included.
TEST(AssetServing, MarkupIsReadAsUtf8OtherFilesGoOutAsStored) {
    FakePage page;
    page.files = {{"/index.html", "<p>\xFF</p>"}, {"/raw.bin", "\xFF\0\xFE"s}};
    EXPECT_EQ(page.serve("quorvel://app/").body, "<p>\xEF\xBF\xBD</p>");
    EXPECT_EQ(page.serve("quorvel://app/raw.bin").body, "\xFF\0\xFE"s);
}

TEST(AssetServing, NoMarkupAtAllIsAServerError) {
    // With every lookup failing, both the root and a navigation log three fallback lines and then
    // an error, four in all. They answer 500 naming the requested path, "index.html" for the root.
    for (auto [url, path] : {std::pair{"quorvel://app/", "index.html"}, std::pair{"quorvel://app/vendor", "vendor"}}) {
        FakePage page;  // holds nothing: as if every stream failed to decode
        auto r = page.serve(url);
        EXPECT_EQ(r.status, 500) << url;
        EXPECT_EQ(r.content_type, "text/plain") << url;
        EXPECT_EQ(r.body, "asset not found: "s + path) << url;
        expect_only_origin_header(r, url);
        ASSERT_EQ(page.logged.size(), 4u) << url;
        EXPECT_EQ(fallback_lines(page.logged).size(), 3u) << url;
        EXPECT_EQ(page.logged.back().level, qlog::Level::Error) << url;
    }
}
