#pragma once
// The page of the main window travels inside the executable: every file of
// the front-end folder, each as its own brotli stream, packed at build time.
// The shell serves it to the web view from memory under the page origin and
// keeps nothing: each request decompresses its file anew. Everything here is
// read-only after start and safe to call from any thread.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/log.h"

namespace app {

// One embedded file. Both views point into the executable's read-only data.
struct PageAsset {
    std::string_view path;  // "/index.html", "/vendor/xterm.js"
    std::string_view data;  // one complete brotli stream
};

// The generated table, sorted by path (defined by the build-time packer).
std::span<const PageAsset> packed_assets();

// Decodes one complete brotli stream; nothing when it is damaged, cut short
// or followed by stray bytes.
std::optional<std::string> brotli_decode(std::string_view stream);

// The file stored under exactly `key`, freshly decompressed; nothing when the
// key is unknown or its stream does not decode.
std::optional<std::string> find_asset(std::string_view key);

// Every (path, compressed stream) pair, in the table's own order.
std::span<const PageAsset> list_assets();

struct AssetResponse {
    int status = 0;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

using AssetLookup = std::function<std::optional<std::string>(std::string_view key)>;
using AssetLog = std::function<void(qlog::Level, std::string_view message)>;

// Answers one request of the web view to the page origin, taking files from
// `lookup` and reporting misses to `log`. Never fails: a missing file is a
// 404 (or 500 when not even the markup can be had).
AssetResponse serve_with(std::string_view url, const AssetLookup& lookup, const AssetLog& log);

// serve_with over the embedded table, logging to the program log.
AssetResponse serve_page_asset(std::string_view url);

}  // namespace app
