/*
 * Turns environment variables into the program's folder paths: XDG variables and HOME first, then
 * the passwd entry, TMPDIR or /tmp. Only ensure_private_folder, and private_dir through it, touch
 * the file system; every other function just builds a path.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/config.h"

namespace platform {

namespace {

// An unset variable and an empty one both become "", so callers treat them the same.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// XDG says relative values are invalid and must be ignored.
fs::path xdg_or(const char* var, const char* fallback_under_home) {
    std::string v = env(var);
    if (!v.empty() && v.front() == '/') return fs::path(v);
    // For example, XDG_DATA_HOME="data" is ignored, and the result is $HOME/.local/share.
    return home_dir() / fallback_under_home;
}

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

fs::path home_dir() {
    std::string h = env("HOME");
    if (!h.empty()) return fs::path(h);
    // sysconf returns -1 when there is no fixed limit; 16384 bytes are used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* out = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir)
        return fs::path(out->pw_dir);
    // "/" is the last resort when HOME is empty and the passwd lookup fails.
    return fs::path("/");
}

fs::path data_dir() { return xdg_or("XDG_DATA_HOME", ".local/share") / app::kIdentifier; }
fs::path state_dir() { return xdg_or("XDG_STATE_HOME", ".local/state") / app::kIdentifier; }
fs::path log_dir() { return state_dir() / "logs"; }

fs::path private_dir_path() {
    std::string rt = env("XDG_RUNTIME_DIR");
    if (!rt.empty() && rt.front() == '/') return fs::path(rt) / "quorvelterm";
    std::string tmp = env("TMPDIR");
    fs::path base = (!tmp.empty() && tmp.front() == '/') ? fs::path(tmp) : fs::path("/tmp");
    // The user id keeps users apart in a shared temporary folder; for example, uid 1000 gives
    // /tmp/quorvelterm-1000.
    return base / ("quorvelterm-" + std::to_string(::getuid()));
}

std::expected<void, std::string> ensure_private_folder(const fs::path& dir) {
    std::error_code ec;
    // Parents get default permissions and errors are ignored here; mkdir below reports any real
    // failure.
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    // EEXIST is accepted, and the checks below decide whether the existing entry may be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected("cannot create " + dir.string() + ": " + errno_text(errno));
    struct stat st {};
    // lstat is used instead of stat, so a link at this path is seen as a link and fails the folder
    // test.
    if (::lstat(dir.c_str(), &st) != 0)
        return std::unexpected("cannot inspect " + dir.string() + ": " + errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
    if (st.st_uid != ::geteuid()) return std::unexpected(dir.string() + " belongs to another user");
    // chmod runs only when the permission bits differ from exactly 0700.
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return std::unexpected("cannot restrict " + dir.string() + ": " + errno_text(errno));
    return {};
}

std::expected<fs::path, std::string> private_dir() {
    fs::path dir = private_dir_path();
    if (auto ok = ensure_private_folder(dir); !ok) return std::unexpected(ok.error());
    return dir;
}

}  // namespace platform
