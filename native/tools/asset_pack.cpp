// Build-time packer for the page: compresses each page file into its own
// brotli stream and writes a C++ source that holds them all as read-only
// data, sorted by key so the core can look them up by binary search.
//
//   asset_pack <output.cpp> <root-folder> <relative-path>...
//
// The build passes the file list itself (rather than letting this tool walk
// the folder) so that adding or removing a page file changes the command and
// the build reruns it; which files belong to the page is decided there.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kQuality = 11;
constexpr int kWindowBits = 22;

struct Packed {
    std::string key;
    std::string data;
};

std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::optional<std::string> compress(const std::string& input) {
    std::size_t bound = BrotliEncoderMaxCompressedSize(input.size());
    if (bound == 0) bound = input.size() + 1024;  // no bound known for this size: be generous
    std::string out(bound, '\0');
    std::size_t out_size = out.size();
    if (!BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_MODE_GENERIC, input.size(),
                               reinterpret_cast<const uint8_t*>(input.data()), &out_size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return std::nullopt;
    out.resize(out_size);
    return out;
}

// The key the page asks for: "/" separated with a leading "/", whatever the
// host's separator.
std::string key_for(const std::string& relative) {
    return "/" + fs::path(relative).lexically_normal().generic_string();
}

// A C++ string literal, escaped so the source stays plain ASCII. Octal escapes
// are always three digits, so a following digit cannot extend them.
void write_literal(std::ostream& out, const std::string& bytes) {
    constexpr std::size_t kPerLine = 40;
    out << "\n        \"";
    std::size_t on_line = 0;
    for (unsigned char c : bytes) {
        if (on_line == kPerLine) {
            out << "\"\n        \"";
            on_line = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out << static_cast<char>(c);
        } else {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            out << esc;
        }
        ++on_line;
    }
    out << '"';
}

std::string render(const std::vector<Packed>& assets) {
    std::ostringstream out;
    out << "// Generated at build time from the page folder. Do not edit.\n"
        << "#include \"app/assets.h\"\n\n"
        << "namespace app {\n\nnamespace {\n\n"
        << "using namespace std::string_view_literals;\n\n"
        << "constexpr PageAsset kAssets[] = {\n";
    for (const auto& a : assets) {
        out << "    {";
        write_literal(out, a.key);
        out << "sv,";
        write_literal(out, a.data);
        out << "sv},\n";
    }
    if (assets.empty()) out << "    {\"\"sv, \"\"sv},\n";  // arrays may not be empty
    out << "};\n\n}  // namespace\n\n"
        << "std::span<const PageAsset> packed_assets() {\n"
        << "    return std::span<const PageAsset>(kAssets, " << assets.size() << ");\n"
        << "}\n\n}  // namespace app\n";
    return out.str();
}

bool write_file(const fs::path& path, const std::string& text) {
    // Written aside and renamed, so an interrupted build never leaves a
    // half-written source that looks up to date.
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        out.flush();
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: asset_pack <output.cpp> <root-folder> <relative-path>...\n");
        return 2;
    }
    const fs::path output = argv[1];
    const fs::path root = argv[2];

    std::vector<Packed> assets;
    for (int i = 3; i < argc; ++i) {
        const std::string relative = argv[i];
        auto bytes = read_whole(root / relative);
        if (!bytes) {
            std::fprintf(stderr, "asset_pack: cannot read %s\n", (root / relative).c_str());
            return 1;
        }
        auto packed = compress(*bytes);
        if (!packed) {
            std::fprintf(stderr, "asset_pack: cannot compress %s\n", relative.c_str());
            return 1;
        }
        assets.push_back({key_for(relative), std::move(*packed)});
    }
    std::sort(assets.begin(), assets.end(), [](const Packed& a, const Packed& b) { return a.key < b.key; });
    auto dup = std::adjacent_find(assets.begin(), assets.end(),
                                  [](const Packed& a, const Packed& b) { return a.key == b.key; });
    if (dup != assets.end()) {
        std::fprintf(stderr, "asset_pack: %s given twice\n", dup->key.c_str());
        return 1;
    }

    if (!write_file(output, render(assets))) {
        std::fprintf(stderr, "asset_pack: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
