/*
 * Writes files through a temporary sibling that is renamed onto the target only when complete.
 * Also makes unnamed scratch files, finds the user's download folder, builds numbered copy names
 * and provides two small I/O helpers. A TempSibling is created, written through its descriptor,
 * closed, then committed with commit_replace (overwrites) or commit_new (never overwrites). Until
 * a commit succeeds, its destructor deletes the temporary file, so a failed or abandoned write
 * leaves the old target as it was.
 */
#include "transfer/local_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "lib/ids.h"
#include "platform/folders.h"
#include "platform/random.h"

namespace transfer {

namespace fs = std::filesystem;

namespace {

std::string random_suffix(std::size_t n, std::string_view alphabet) {
    std::string out;
    unsigned char bytes[32];
    platform::fill_random(std::span<unsigned char>(bytes, n));
    // Each random byte picks a character by its value modulo the alphabet size; n must not exceed
    // the 32-byte buffer.
    for (std::size_t i = 0; i < n; ++i) out += alphabet[bytes[i] % alphabet.size()];
    return out;
}

}  // namespace

std::expected<TempSibling, int> TempSibling::create(const fs::path& folder, std::string_view name, mode_t mode) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The name is cut to 120 bytes and hidden with a leading dot. For "a.txt" the file is
        // ".a.txt." followed by a fixed tag, 12 random characters and ".part".
        std::string file = "." + std::string(name.substr(0, 120)) + ".quorvel-" +
                           random_suffix(12, "0123456789abcdefghijklmnopqrstuvwxyz") + ".part";
        fs::path p = folder.empty() ? fs::path(file) : folder / file;
        // O_EXCL with O_NOFOLLOW never opens an existing file or link. EEXIST retries with a fresh
        // suffix up to 16 times; any other error returns at once.
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            TempSibling t;
            t.fd_.reset(fd);
            t.path_ = std::move(p);
            return t;
        }
        if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

// The moved-from object is marked committed, so its destructor never unlinks the file it handed
// over.
TempSibling::TempSibling(TempSibling&& o) noexcept
    : fd_(std::move(o.fd_)), path_(std::move(o.path_)), committed_(std::exchange(o.committed_, true)) {}

TempSibling::~TempSibling() {
    fd_.reset();
    if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
}

std::expected<void, int> TempSibling::close() {
    // The descriptor is released first so the destructor cannot close it a second time. EINTR is
    // neither reported nor retried.
    int fd = fd_.release();
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(errno);
    return {};
}

std::expected<void, int> TempSibling::commit_replace(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(errno);
    committed_ = true;
    return {};
}

std::expected<void, int> TempSibling::commit_new(const fs::path& target) {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        committed_ = true;
        return {};
    }
    // EINVAL or ENOSYS means RENAME_NOREPLACE is unsupported here; any other error, such as EEXIST
    // for an existing target, is returned as is.
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
    // File systems without RENAME_NOREPLACE: link() never replaces either.
    if (::link(path_.c_str(), target.c_str()) != 0) return std::unexpected(errno);
    ::unlink(path_.c_str());
    committed_ = true;
    return {};
}

std::expected<platform::UniqueFd, int> private_scratch_file(const fs::path& folder, std::string_view name) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string file = "quorvel_" + std::to_string(ms) + "_" +
                           random_suffix(6, "0123456789abcdefghijklmnopqrstuvwxyz") + "_" +
                           std::string(name.substr(0, 120));
        fs::path p = folder / file;
        int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // The name is unlinked at once, so the file lives only through the returned descriptor and
        // disappears when that is closed.
        if (fd >= 0) {
            ::unlink(p.c_str());
            return platform::UniqueFd(fd);
        }
        if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

fs::path downloads_dir() {
    fs::path home = platform::home_dir();
    const char* cfg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored. A missing user-dirs.dirs reads no lines and falls
    // back to ~/Downloads.
    fs::path config = (cfg && cfg[0] == '/') ? fs::path(cfg) : home / ".config";
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
        std::string_view v(line);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        if (!v.starts_with(kKey)) continue;
        v.remove_prefix(kKey.size());
        if (v.size() < 2 || v.front() != '"') continue;
        auto close = v.find('"', 1);
        if (close == std::string_view::npos) continue;
        std::string value(v.substr(1, close - 1));
        // XDG_DOWNLOAD_DIR="$HOME/Dl" gives the home folder plus "/Dl"; a value that is still not
        // absolute is skipped.
        if (value.starts_with("$HOME")) value = home.string() + value.substr(5);
        if (value.empty() || value.front() != '/') continue;
        return fs::path(value);
    }
    return home / "Downloads";
}

std::string numbered_name(std::string_view name, int n) {
    if (n == 0) return std::string(name);
    // The number goes before the extension; a leading dot is no extension.
    auto dot = name.rfind('.');
    // numbered_name("a.tar.gz", 2) is "a.tar (2).gz"; numbered_name(".bashrc", 1) is ".bashrc
    // (1)".
    if (dot == std::string_view::npos || dot == 0) return std::string(name) + " (" + std::to_string(n) + ")";
    return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" + std::string(name.substr(dot));
}

std::expected<void, int> write_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        // A write of zero bytes becomes EIO so the loop cannot spin forever.
        if (n == 0) return std::unexpected(EIO);
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return {};
}

std::string_view last_component(std::string_view path) {
    auto slash = path.rfind('/');
    // For "a/b/" this is the empty string; a path without a slash is returned whole.
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace transfer
