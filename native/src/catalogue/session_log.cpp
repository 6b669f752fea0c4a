/*
 * Records terminal sessions as two files under the logs folder of the data directory:
 * <hostId>/<sessionId>.log holds one JSON entry per line, and <sessionId>.meta.json beside it
 * holds the session's metadata. start_session_log creates the host folder, writes the meta,
 * creates the log and returns the meta, whose path later calls pass back as logPath. append, end,
 * read and delete first confine that path to one host folder under the root, then open the root
 * and the host folder by descriptor without following links, and use names relative to that
 * folder. list_session_logs walks every host folder and reads each meta file it finds.
 */
#include "catalogue/session_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "catalogue/field_reader.h"
#include "platform/folders.h"
#include "platform/random.h"
#include "platform/unique_fd.h"

namespace catalogue {

namespace fs = std::filesystem;
using lib::Json;
using platform::UniqueFd;

// ---- records ---------------------------------------------------------------

lib::Read<SessionLogMeta> read_session_log_meta(const Json& v) {
    SessionLogMeta m;
    // Every member except endedAt is required, so a meta file lacking bytes or path fails to read.
    FieldReader reader("struct SessionLogMeta", {
        {"hostId", true, into(m.host_id, lib::read_string)},
        {"sessionId", true, into(m.session_id, lib::read_string)},
        {"hostName", true, into(m.host_name, lib::read_string)},
        {"hostAddress", true, into(m.host_address, lib::read_string)},
        {"username", true, into(m.username, lib::read_string)},
        {"localUser", true, into(m.local_user, lib::read_string)},
        {"startedAt", true, into(m.started_at, lib::read_u64)},
        {"endedAt", false, into_optional(m.ended_at, lib::read_u64)},
        {"bytes", true, into(m.bytes, lib::read_u64)},
        {"path", true, into(m.path, lib::read_string)},
    });
    if (auto err = reader.read(v)) return std::unexpected(*err);
    return m;
}

lib::Read<LogEntry> read_log_entry(const Json& v) {
    LogEntry e;
    FieldReader reader("struct LogEntry", {
        {"ts", true, into(e.ts, lib::read_u64)},
        {"dir", true, into(e.dir, lib::read_string)},
        {"data", true, into(e.data, lib::read_string)},
    });
    if (auto err = reader.read(v)) return std::unexpected(*err);
    return e;
}

Json to_json(const SessionLogMeta& m) {
    Json j = Json::object();
    j["hostId"] = m.host_id;
    j["sessionId"] = m.session_id;
    j["hostName"] = m.host_name;
    j["hostAddress"] = m.host_address;
    j["username"] = m.username;
    j["localUser"] = m.local_user;
    j["startedAt"] = m.started_at;
    // endedAt is written as null while a recording is open, where Host's optional members are left
    // out instead.
    j["endedAt"] = m.ended_at ? Json(*m.ended_at) : Json(nullptr);
    j["bytes"] = m.bytes;
    j["path"] = m.path;
    return j;
}

Json to_json(const LogEntry& e) {
    Json j = Json::object();
    j["ts"] = e.ts;
    j["dir"] = e.dir;
    j["data"] = e.data;
    return j;
}

std::string meta_text(const SessionLogMeta& m) {
    // The dump is indented by two spaces. nlohmann's replace handler writes invalid UTF-8 as
    // U+FFFD instead of throwing.
    return to_json(m).dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// The trailing newline keeps each entry on its own line for parse_log_text.
std::string log_line(const LogEntry& e) { return lib::to_text(to_json(e)) + "\n"; }

// Text split into lines this way means "A\n\nB" yields the entries of A and B, with the blank line
// dropped. A last line without a newline is still read.
std::vector<LogEntry> parse_log_text(std::string_view text) {
    std::vector<LogEntry> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // With no newline left, the rest is the last line and the loop ends after it.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The parser allows JSON white space around the object and refuses
        // anything after it; blank lines fail to parse and are skipped too.
        bool ok = false;
        Json v = lib::parse_or_discard(line, ok);
        if (!ok) continue;
        // A line that parses but is not an entry is dropped without an error.
        if (auto e = read_log_entry(v)) out.push_back(std::move(*e));
    }
    return out;
}

namespace {

// ---- small helpers ---------------------------------------------------------------

std::string os_error(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

std::uint64_t now_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // A clock set before the epoch gives 0 rather than wrapping.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        char32_t min;
        char32_t c;
        // The lead byte sets the length, the smallest code point that length may carry, and the
        // lead's payload bits. A continuation byte or 0xF8 and above as a lead is refused.
        if ((b & 0xE0) == 0xC0) len = 2, min = 0x80, c = b & 0x1F;
        else if ((b & 0xF0) == 0xE0) len = 3, min = 0x800, c = b & 0x0F;
        else if ((b & 0xF8) == 0xF0) len = 4, min = 0x10000, c = b & 0x07;
        else return false;
        // A sequence cut off at the end of the text is refused.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) return false;
            c = (c << 6) | (cb & 0x3F);
        }
        // This refuses overlong forms, values past U+10FFFF and surrogates. For example, C0 80
        // decodes to 0, below 0x80, and ED A0 80 decodes to U+D800.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable and one that is not valid UTF-8 are both treated as absent, so local_user
    // falls through to the next name.
    if (!v || !valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

// Loops over short writes and retries a write interrupted by a signal.
std::expected<void, std::string> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Opens a file in `dir` without following a link at its name. O_NONBLOCK keeps
// a planted FIFO from hanging the call; anything but a regular file is refused.
std::expected<UniqueFd, std::string> open_file_in(int dir, const std::string& name, int flags) {
    // Mode 0600 applies only when O_CREAT creates the file; an existing file keeps its mode.
    UniqueFd fd(::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.valid()) return std::unexpected(os_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(name + " is not a regular file");
    // F_SETFL with only O_APPEND clears O_NONBLOCK again once the file is known to be regular, so
    // later reads and writes block normally. Appending opens keep O_APPEND.
    if (::fcntl(fd.get(), F_SETFL, flags & O_APPEND) != 0) return std::unexpected(os_error(errno));
    return fd;
}

std::expected<std::string, std::string> read_all(int fd) {
    std::string out;
    struct stat st {};
    // The file size is used only as a reservation hint; reading continues until read returns 0.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    std::array<char, 65536> buf;
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (n == 0) break;
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
    return out;
}

// Reads a file of a log whole, as UTF-8 text; failures start with `step`.
std::expected<std::string, std::string> read_text_in(int dir, const std::string& name, std::string_view step) {
    auto failed = [step](std::string_view why) { return std::unexpected(std::string(step) + ": " + std::string(why)); };
    auto fd = open_file_in(dir, name, O_RDONLY);
    if (!fd) return failed(fd.error());
    auto text = read_all(fd->get());
    if (!text) return failed(text.error());
    // Invalid UTF-8 fails with the step as prefix, for example "read meta: stream did not contain
    // valid UTF-8".
    if (!valid_utf8(*text)) return failed("stream did not contain valid UTF-8");
    return text;
}

// Rewrites `name` in `dir` through a fresh owner-only file and a rename, so a
// reader sees the old meta or the new one, and a link at the name is replaced
// rather than followed.
std::expected<void, std::string> replace_file_in(int dir, const std::string& name, std::string_view content) {
    // The temporary name is dot-prefixed with a random suffix. Together with O_EXCL, an existing
    // file or link at that name makes the open fail instead of being reused.
    std::string tmp = "." + name + ".tmp-" + platform::random_hex(8);
    UniqueFd fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return std::unexpected(os_error(errno));
    // fchmod sets exactly 0600 whatever the umask left from the create mode.
    auto result = ::fchmod(fd.get(), 0600) == 0 ? write_all(fd.get(), content)
                                                 : std::expected<void, std::string>(std::unexpected(os_error(errno)));
    // fsync before the rename puts the new content on disk before the name points at it.
    if (result && ::fsync(fd.get()) != 0) result = std::unexpected(os_error(errno));
    // The file is closed before the rename and before any cleanup.
    fd.reset();
    if (result && ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) result = std::unexpected(os_error(errno));
    // On a failure at any step the temporary file is removed; after a successful rename it no
    // longer exists under that name.
    if (!result) ::unlinkat(dir, tmp.c_str(), 0);
    return result;
}

// ---- confinement -------------------------------------------------------------------

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string json_quoted(std::string_view s) { return lib::to_text(Json(std::string(s))); }

// For "/x.log" with why "it is empty", this gives: logPath "/x.log" is not a session log: it is
// empty.
std::string refused_path(std::string_view log_path, std::string_view why) {
    return "logPath " + json_quoted(log_path) + " is not a session log: " + std::string(why);
}

// Opens a folder under the root, refusing a link in its place.
enum class FolderOpen { Ok, Missing, Link, Failed };
// fd is valid only when state is Ok; error keeps errno for the other states.
struct OpenedFolder {
    FolderOpen state = FolderOpen::Failed;
    UniqueFd fd;
    int error = 0;
};

OpenedFolder open_folder_in(int dir, const std::string& name) {
    OpenedFolder out;
    // O_NOFOLLOW makes a link at the name fail to open. The fstatat below then tells a link apart
    // from a missing name; a non-folder or any other error stays Failed.
    out.fd = UniqueFd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (out.fd.valid()) {
        out.state = FolderOpen::Ok;
        return out;
    }
    out.error = errno;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        out.state = FolderOpen::Link;
    else if (out.error == ENOENT)
        out.state = FolderOpen::Missing;
    return out;
}

OpenedFolder open_root(const fs::path& root) {
    OpenedFolder out;
    // Same classification as open_folder_in, for the absolute root path.
    out.fd = UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (out.fd.valid()) {
        out.state = FolderOpen::Ok;
        return out;
    }
    out.error = errno;
    struct stat st {};
    if (::lstat(root.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) out.state = FolderOpen::Link;
    else if (out.error == ENOENT) out.state = FolderOpen::Missing;
    return out;
}

// The host folder of a confined log path, opened without following links. A
// link where the logs folder or the host folder should be is a refusal; a
// folder that is not there is reported as missing.
struct HostFolder {
    enum State { Ok, Missing, Refused, Failed } state = Failed;
    UniqueFd fd;
    std::string error;  // Refused: the refusal text; Failed: the system's text
};

HostFolder open_host_folder(std::string_view log_path, const LogLocation& loc) {
    HostFolder out;
    auto root = open_root(loc.root);
    // When the root does not open, its own Missing, Link or Failed state becomes the outcome, so a
    // linked logs folder is refused just like a linked host folder.
    auto opened = root.state == FolderOpen::Ok ? open_folder_in(root.fd.get(), loc.host_folder) : std::move(root);
    switch (opened.state) {
        case FolderOpen::Ok:
            out.state = HostFolder::Ok;
            out.fd = std::move(opened.fd);
            break;
        case FolderOpen::Missing: out.state = HostFolder::Missing; break;
        case FolderOpen::Link:
            out.state = HostFolder::Refused;
            out.error = refused_path(log_path, "a symbolic link stands in its folders");
            break;
        case FolderOpen::Failed:
            out.state = HostFolder::Failed;
            out.error = os_error(opened.error);
            break;
    }
    return out;
}

// The failure text of a host folder that did not open, for a command whose
// failures read "<context>: {}".
std::string folder_failure(const HostFolder& h, std::string_view context) {
    if (h.state == HostFolder::Refused) return h.error;
    // A Missing folder reads like a failed open of an absent file: with context "read log" it
    // gives "read log: " followed by the ENOENT text.
    return std::string(context) + ": " + (h.state == HostFolder::Missing ? os_error(ENOENT) : h.error);
}

// Decodes one code point of text already known to be valid UTF-8.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The valid_utf8 precondition is what lets plain ranges of the lead byte choose the length
    // here without checking continuation bytes.
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : (b & (0x7F >> len));
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return c;
}

}  // namespace

std::string local_user() {
    // USERNAME is tried before USER; when neither is readable the text is "unknown".
    if (auto v = env_text("USERNAME")) return *v;
    if (auto v = env_text("USER")) return *v;
    return "unknown";
}

// Normalised so confine_log_path can compare against it exactly.
fs::path session_logs_root() { return (platform::data_dir() / "logs").lexically_normal(); }

std::expected<fs::path, std::string> session_logs_dir() {
    fs::path data = platform::data_dir();
    // An empty data path is refused before any folder is made.
    if (data.empty()) return std::unexpected(std::string("appDataDir failed: no data folder"));
    // The data folder and then the logs folder are each made private; the first failure is
    // returned with the "create logs dir" prefix.
    if (auto ok = platform::ensure_private_folder(data); !ok) return std::unexpected("create logs dir: " + ok.error());
    fs::path root = session_logs_root();
    if (auto ok = platform::ensure_private_folder(root); !ok) return std::unexpected("create logs dir: " + ok.error());
    return root;
}

std::optional<std::string> check_name_component(std::string_view key, std::string_view value) {
    auto refuse = [&](std::string_view why) {
        return std::string(key) + " " + json_quoted(value) + " is not a plain file name: " + std::string(why);
    };
    // hostId "a/b" is refused as: hostId "a/b" is not a plain file name: it holds the character /.
    // Non-ASCII letters pass.
    if (value.empty()) return refuse("it is empty");
    if (value == "." || value == "..") return refuse("it names a folder step");
    if (!valid_utf8(value)) return refuse("it is not valid UTF-8");
    for (std::size_t i = 0; i < value.size();) {
        char32_t c = next_code_point(value, i);
        if (is_control(c)) return refuse("it holds a control character");
        // Also the characters other systems refuse in file names, so a log
        // folder can be copied anywhere.
        if (c < 0x80 && std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos)
            return refuse("it holds the character " + std::string(1, static_cast<char>(c)));
    }
    return std::nullopt;
}

std::expected<LogLocation, std::string> confine_log_path(std::string_view log_path) {
    // A NUL is refused before any path work, since the system calls take the name as a C string
    // and would stop at it.
    if (log_path.find('\0') != std::string_view::npos)
        return std::unexpected(refused_path(log_path, "it holds a control character"));
    fs::path root = session_logs_root();
    // Normalising resolves "." and ".." first, so "<root>/h1/../h2/s.log" is checked as
    // "<root>/h2/s.log" and accepted. "<root>/s.log" and a relative path are refused.
    fs::path full = fs::path(log_path).lexically_normal();
    fs::path host = full.parent_path();
    // Compared exactly: file names are case-sensitive here.
    if (!full.is_absolute() || !full.has_filename() || host.parent_path() != root || host == root)
        return std::unexpected(refused_path(log_path, "it must lie in a host folder directly under " + root.string()));
    std::string folder = host.filename().string();
    std::string name = full.filename().string();
    if (auto bad = check_name_component("logPath's host folder", folder)) return std::unexpected(refused_path(log_path, *bad));
    if (auto bad = check_name_component("logPath's file name", name)) return std::unexpected(refused_path(log_path, *bad));
    // Because ".log" alone has an empty extension, a bare ".log" file name is refused here.
    if (full.extension() != ".log") return std::unexpected(refused_path(log_path, "its extension must be \"log\""));
    // For "s1.log" the stem is "s1" and the meta name is "s1.meta.json".
    std::string stem = name.substr(0, name.size() - 4);
    return LogLocation{root, folder, name, stem + ".meta.json"};
}

// ---- operations --------------------------------------------------------------------

std::expected<SessionLogMeta, std::string> start_session_log(const SessionLogStart& start) {
    // Both ids become folder and file names below, so they must pass the same plain-name check
    // that confine_log_path applies.
    if (auto bad = check_name_component("hostId", start.host_id)) return std::unexpected(*bad);
    if (auto bad = check_name_component("sessionId", start.session_id)) return std::unexpected(*bad);
    SessionLogMeta meta;
    meta.host_id = start.host_id;
    meta.session_id = start.session_id;
    meta.host_name = start.host_name;
    meta.host_address = start.host_address;
    meta.username = start.username;
    meta.local_user = local_user();
    meta.started_at = now_ms();

    auto root_path = session_logs_dir();
    if (!root_path) return std::unexpected(root_path.error());
    auto root = open_root(*root_path);
    if (root.state != FolderOpen::Ok)
        return std::unexpected("create logs dir: " + (root.state == FolderOpen::Link ? std::string("the logs folder is a symbolic link")
                                                                                      : os_error(root.error)));
    // An existing host folder from an earlier session is reused.
    if (::mkdirat(root.fd.get(), start.host_id.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected("mkdir host_dir: " + os_error(errno));
    auto host = open_folder_in(root.fd.get(), start.host_id);
    if (host.state == FolderOpen::Link)
        return std::unexpected("mkdir host_dir: the host folder " + json_quoted(start.host_id) + " is a symbolic link");
    if (host.state != FolderOpen::Ok) return std::unexpected("mkdir host_dir: " + os_error(host.error));
    struct stat st {};
    if (::fstat(host.fd.get(), &st) != 0) return std::unexpected("mkdir host_dir: " + os_error(errno));
    // A folder owned by another user is refused; the folder's mode is then forced to 0700 if it
    // differs.
    if (st.st_uid != ::geteuid()) return std::unexpected("mkdir host_dir: the host folder belongs to another user");
    if ((st.st_mode & 0777) != 0700 && ::fchmod(host.fd.get(), 0700) != 0)
        return std::unexpected("mkdir host_dir: " + os_error(errno));

    std::string log_name = start.session_id + ".log";
    // This string is the logPath later commands pass back. It lies in <root>/<hostId>, so
    // confine_log_path accepts it.
    meta.path = (*root_path / start.host_id / log_name).string();
    // The meta is written before the log is created, so a failure here leaves no log file. It
    // replaces any meta already there.
    if (auto ok = replace_file_in(host.fd.get(), start.session_id + ".meta.json", meta_text(meta)); !ok)
        return std::unexpected("write meta: " + ok.error());
    // An earlier recording under the same ids keeps its lines.
    auto log = open_file_in(host.fd.get(), log_name, O_WRONLY | O_APPEND | O_CREAT);
    // The descriptor is only used to create the file and is closed when this function returns.
    if (!log) return std::unexpected("create log: " + log.error());
    return meta;
}

std::expected<void, std::string> append_session_log(std::string_view log_path, std::string_view dir,
                                                    std::string_view data) {
    auto loc = confine_log_path(log_path);
    if (!loc) return std::unexpected(loc.error());
    // The entry is timestamped before the folder is opened.
    std::string line = log_line(LogEntry{now_ms(), std::string(dir), std::string(data)});
    auto host = open_host_folder(log_path, *loc);
    if (host.state != HostFolder::Ok) return std::unexpected(folder_failure(host, "open log"));
    // O_CREAT lets an append succeed even when the log file is gone but its host folder remains.
    auto fd = open_file_in(host.fd.get(), loc->log_name, O_WRONLY | O_APPEND | O_CREAT);
    if (!fd) return std::unexpected("open log: " + fd.error());
    // One write of the whole line: O_APPEND keeps lines whole even when two
    // writers meet.
    if (auto ok = write_all(fd->get(), line); !ok) return std::unexpected("write log: " + ok.error());
    return {};
}

std::expected<void, std::string> end_session_log(std::string_view log_path, std::uint64_t bytes) {
    auto loc = confine_log_path(log_path);
    if (!loc) return std::unexpected(loc.error());
    auto host = open_host_folder(log_path, *loc);
    if (host.state != HostFolder::Ok) return std::unexpected(folder_failure(host, "read meta"));
    // Ending reads the existing meta, so a session whose meta is missing or unreadable cannot be
    // ended.
    auto text = read_text_in(host.fd.get(), loc->meta_name, "read meta");
    if (!text) return std::unexpected(text.error());
    bool ok = false;
    Json v = lib::parse_or_discard(*text, ok);
    if (!ok) return std::unexpected(std::string("parse meta: the meta file is not valid JSON"));
    auto meta = read_session_log_meta(v);
    if (!meta) return std::unexpected("parse meta: " + meta.error());
    // Only endedAt and bytes change; a second call overwrites both with new values.
    meta->ended_at = now_ms();
    meta->bytes = bytes;
    if (auto w = replace_file_in(host.fd.get(), loc->meta_name, meta_text(*meta)); !w)
        return std::unexpected("write meta: " + w.error());
    return {};
}

std::expected<std::vector<LogEntry>, std::string> read_session_log(std::string_view log_path) {
    auto loc = confine_log_path(log_path);
    if (!loc) return std::unexpected(loc.error());
    auto host = open_host_folder(log_path, *loc);
    if (host.state != HostFolder::Ok) return std::unexpected(folder_failure(host, "read log"));
    auto text = read_text_in(host.fd.get(), loc->log_name, "read log");
    if (!text) return std::unexpected(text.error());
    // Entries come back in file order; lines that do not read as entries are left out by
    // parse_log_text.
    return parse_log_text(*text);
}

std::expected<void, std::string> delete_session_log(std::string_view log_path) {
    auto loc = confine_log_path(log_path);
    if (!loc) return std::unexpected(loc.error());
    auto host = open_host_folder(log_path, *loc);
    if (host.state == HostFolder::Refused) return std::unexpected(host.error);
    // A host folder that is gone or unreadable holds nothing to remove.
    if (host.state != HostFolder::Ok) return {};
    // unlinkat removes a link itself, never what it points at. The host
    // folder stays, even when empty.
    ::unlinkat(host.fd.get(), loc->log_name.c_str(), 0);
    ::unlinkat(host.fd.get(), loc->meta_name.c_str(), 0);
    return {};
}

namespace {

struct DirStream {
    DIR* d = nullptr;
    // The descriptor passes to the stream only when fdopendir succeeds; otherwise UniqueFd closes
    // it when the constructor ends.
    explicit DirStream(UniqueFd fd) : d(::fdopendir(fd.get())) {
        if (d) fd.release();
    }
    ~DirStream() {
        if (d) ::closedir(d);
    }
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
};

bool is_folder_entry(int dir, const dirent* e) {
    // DT_UNKNOWN is returned by file systems that do not fill in the type, and then an lstat-style
    // check decides. A link is never taken for a folder.
    if (e->d_type == DT_DIR) return true;
    if (e->d_type != DT_UNKNOWN) return false;
    struct stat st {};
    return ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool is_dot(std::string_view n) { return n == "." || n == ".."; }

}  // namespace

// A missing or unopenable logs folder gives an empty list, not an error. Any host folder or meta
// file that fails at some step is skipped without failing the whole listing.
std::expected<std::vector<SessionLogMeta>, std::string> list_session_logs() {
    auto root_path = session_logs_dir();
    if (!root_path) return std::unexpected(root_path.error());
    std::vector<SessionLogMeta> out;
    auto root = open_root(*root_path);
    if (root.state != FolderOpen::Ok) return out;
    int root_fd = root.fd.get();
    // fdopendir takes over the descriptor it is given, so it gets a duplicate and root_fd stays
    // open for openat and fstatat.
    DirStream root_dir(UniqueFd(::dup(root_fd)));
    if (!root_dir.d) return out;
    while (const dirent* e = ::readdir(root_dir.d)) {
        if (is_dot(e->d_name) || !is_folder_entry(root_fd, e)) continue;  // links to folders are not followed
        auto host = open_folder_in(root_fd, e->d_name);
        if (host.state != FolderOpen::Ok) continue;
        int host_fd = host.fd.get();
        DirStream host_dir(UniqueFd(::dup(host_fd)));
        if (!host_dir.d) continue;
        while (const dirent* f = ::readdir(host_dir.d)) {
            std::string_view name = f->d_name;
            // Only meta files are read. The log files themselves are never opened, and the
            // ".<name>.tmp-…" files of an unfinished rewrite do not end in ".meta.json".
            if (name.size() < 10 || !name.ends_with(".meta.json")) continue;
            auto fd = open_file_in(host_fd, f->d_name, O_RDONLY);
            if (!fd) continue;
            auto text = read_all(fd->get());
            if (!text) continue;
            bool ok = false;
            Json v = lib::parse_or_discard(*text, ok);
            if (!ok) continue;
            if (auto meta = read_session_log_meta(v)) out.push_back(std::move(*meta));
        }
    }
    // Newest first by startedAt; the stable sort keeps readdir order among equal start times.
    std::stable_sort(out.begin(), out.end(),
                     [](const SessionLogMeta& a, const SessionLogMeta& b) { return a.started_at > b.started_at; });
    return out;
}

}  // namespace catalogue
