// The local file commands of the file browser: list, home, drives, mkdir,
// delete, copy, read a text file. Answers carry the system's own error text.
#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "lib/result.h"
#include "platform/folders.h"
#include "transfer/listing.h"
#include "transfer/local_io.h"
#include "transfer/sftp_errors.h"
#include "transfer/sftp_internal.h"

namespace transfer {

namespace {

namespace fs = std::filesystem;
using lib::Json;
using lib::OpResult;
using Done = std::expected<void, std::string>;

// 16 MiB (16777216 bytes); a file of exactly that size is still read.
constexpr std::size_t kReadTextLimit = 16u << 20;

using lib::op_json;

std::expected<std::vector<LocalEntry>, std::string> list_local(const std::string& path) {
    std::string folder = path;
    if (folder.empty()) {
        std::error_code ec;
        // An empty path lists the current folder, or "/" when that cannot be found. Entry paths
        // are still built from the empty path, so they come out as bare names.
        auto cwd = fs::current_path(ec);
        folder = ec ? "/" : cwd.string();
    }
    platform::UniqueFd dfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dfd.valid()) return std::unexpected(system_error(errno));
    // fdopendir takes ownership of the descriptor it is given, so it gets a duplicate. closedir
    // then closes only the copy, and dfd stays open for fstatat.
    DIR* dir = ::fdopendir(::dup(dfd.get()));
    if (!dir) return std::unexpected(system_error(errno));
    std::vector<LocalEntry> out;
    while (dirent* d = ::readdir(dir)) {
        std::string_view raw(d->d_name);
        if (raw == "." || raw == "..") continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW describes the link itself, so a link to a folder is listed as a
        // symlink with is_directory false.
        if (::fstatat(dfd.get(), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        LocalEntry e;
        // Names and paths are made valid UTF-8 for display; invalid bytes become U+FFFD.
        e.name = to_utf8_lossy(raw);
        std::string joined = path;
        if (!joined.empty() && joined.back() != '/') joined += '/';
        joined += raw;
        e.path = to_utf8_lossy(joined);
        e.is_symlink = S_ISLNK(st.st_mode);
        e.is_directory = S_ISDIR(st.st_mode);
        // Folders and links report size 0. A negative mtime leaves modified empty, which the JSON
        // shows as null.
        e.size = (e.is_directory || e.is_symlink) ? 0 : static_cast<std::uint64_t>(st.st_size);
        if (st.st_mtime >= 0) e.modified = static_cast<std::uint64_t>(st.st_mtime);
        out.push_back(std::move(e));
    }
    ::closedir(dir);
    sort_entries(out);
    return out;
}

bool deletable_local(std::string_view path) {
    // Refuses paths made only of slashes, such as "" or "///", and paths whose last component is
    // "." or "..".
    if (path.find_first_not_of('/') == std::string_view::npos) return false;  // "" and "/"
    auto last = last_component(path);
    return last != "." && last != "..";
}

// Removes everything inside the open folder `dfd`; links are removed, never
// followed, and every step stays relative to the folder it started in.
Done clear_folder(int dfd) {
    DIR* dir = ::fdopendir(::dup(dfd));
    if (!dir) return std::unexpected(system_error(errno));
    // Names are collected and the stream is closed before anything is removed, so no unlink runs
    // while the directory is still being read. The bool records whether the entry was a folder.
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* d = ::readdir(dir)) {
        std::string_view name(d->d_name);
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.emplace_back(std::string(name), S_ISDIR(st.st_mode));
    }
    ::closedir(dir);
    for (auto& [name, is_dir] : entries) {
        if (is_dir) {
            // With O_NOFOLLOW the open fails if a link has replaced the folder since it was
            // listed, so the walk never leaves the tree. Each nested level holds one descriptor
            // open.
            platform::UniqueFd child(::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.valid()) return std::unexpected(system_error(errno));
            // Depth first: a folder is emptied before it is removed. The first failure stops the
            // walk and leaves the rest in place.
            if (auto ok = clear_folder(child.get()); !ok) return ok;
            if (::unlinkat(dfd, name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(system_error(errno));
        } else if (::unlinkat(dfd, name.c_str(), 0) != 0) {
            return std::unexpected(system_error(errno));
        }
    }
    return {};
}

Done delete_local(const std::string& path, bool is_directory) {
    if (!deletable_local(path)) return std::unexpected("Refusing to delete \"" + path + "\"");
    if (!is_directory) {
        // unlink removes a link by name without following it, so a link to a folder passed with
        // isDirectory false removes only the link.
        if (::unlink(path.c_str()) != 0) return std::unexpected(system_error(errno));
        return {};
    }
    // O_NOFOLLOW refuses a link given as a folder with ELOOP, which is reported as ENOTDIR so the
    // message says the path is not a folder.
    platform::UniqueFd dfd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dfd.valid()) return std::unexpected(system_error(errno == ELOOP ? ENOTDIR : errno));
    if (auto ok = clear_folder(dfd.get()); !ok) return ok;
    if (::rmdir(path.c_str()) != 0) return std::unexpected(system_error(errno));
    return {};
}

Done copy_bytes(int in, int out) {
    // The kernel copies without a trip through user space where it can.
    for (;;) {
        // With null offsets both file offsets advance, so if the kernel copy stops partway, the
        // read/write loop below carries on from the same point. Each call asks for up to 1 GiB,
        // and 0 means end of file.
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;  // not across these file systems: fall back below
        if (n == 0) return {};
    }
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_error(errno));
        if (n == 0) return {};
        // write_all returns an errno value, which is turned into the system's message here.
        if (auto ok = write_all(out, buf.data(), static_cast<std::size_t>(n)); !ok)
            return std::unexpected(system_error(ok.error()));
    }
}

// Opens a file to read and refuses anything but a regular file. O_NONBLOCK
// keeps a FIFO at the name from hanging the open.
std::expected<platform::UniqueFd, std::string> open_regular(const std::string& path, struct stat& st) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(system_error(errno));
    // The checks run fstat on the opened descriptor, so they describe the file actually read, not
    // whatever the name points to later. A folder opens fine read-only and is refused here as
    // EISDIR.
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(system_error(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(system_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("Not a regular file"));
    return fd;
}

Done copy_local(const std::string& source, const std::string& destination) {
    struct stat src {};
    auto opened = open_regular(source, src);
    if (!opened) return std::unexpected(opened.error());
    // Once the file is known to be regular, the following fcntl clears O_NONBLOCK so reads block
    // normally.
    platform::UniqueFd in = std::move(*opened);
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    struct stat dst {};
    // stat follows links, so a destination that is a link to the source is also caught by the
    // device and inode match.
    if (::stat(destination.c_str(), &dst) == 0) {
        // Both panes in one folder: copying a file onto itself would empty it.
        if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
            return std::unexpected(std::string("Source and destination are the same file"));
        if (S_ISDIR(dst.st_mode)) return std::unexpected(system_error(EISDIR));
    }
    fs::path target(destination);
    // The temporary file sits in the target's folder so the final rename stays on one file system.
    // On any early return its destructor removes it and the target is left untouched.
    auto temp = TempSibling::create(target.parent_path(), target.filename().string(), 0600);
    if (!temp) return std::unexpected(system_error(temp.error()));
    if (auto ok = copy_bytes(in.get(), temp->fd()); !ok) return ok;
    (void)::fchmod(temp->fd(), src.st_mode & 07777);
    // Permission bits were copied from the source after the data, with a chmod failure ignored.
    // Closing before the rename means an error reported at close stops the copy before the target
    // is replaced.
    if (auto ok = temp->close(); !ok) return std::unexpected(system_error(ok.error()));
    if (auto ok = temp->commit_replace(target); !ok) return std::unexpected(system_error(ok.error()));
    return {};
}

std::expected<std::string, std::string> read_text_file(const std::string& path) {
    struct stat st {};
    auto opened = open_regular(path, st);
    if (!opened) return std::unexpected(opened.error());
    platform::UniqueFd fd = std::move(*opened);
    auto too_large = [] { return "File too large (> " + std::to_string(kReadTextLimit) + " bytes)"; };
    // The size from fstat is checked first, so an oversized file is refused without reading it.
    if (static_cast<std::uint64_t>(st.st_size) > kReadTextLimit) return std::unexpected(too_large());
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_error(errno));
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kReadTextLimit) return std::unexpected(too_large());  // grew while read
    }
    // The whole text must be valid UTF-8; no lossy repair is made here.
    if (!valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

// ---- commands ------------------------------------------------------------

void local_list(lib::CommandCall& call) {
    auto path = call.args.string("path");
    // A missing or mistyped argument rejects the call. A folder that cannot be listed instead
    // resolves with success false and the system's message.
    if (!path) return call.reply.reject(path.error());
    call.blocking([path = std::move(*path)]() -> lib::Outcome {
        auto list = list_local(path);
        if (!list) return local_list_failure(list.error());
        return local_list_result(*list);
    });
}

void local_get_home(lib::CommandCall& call) { call.reply.resolve(Json(platform::home_dir().string())); }

// "/" is the only root offered.
void local_get_drives(lib::CommandCall& call) { call.reply.resolve(Json::array({"/"})); }

void local_mkdir(lib::CommandCall& call) {
    auto path = call.args.string("path");
    if (!path) return call.reply.reject(path.error());
    // A path ending in "." or ".." is answered as a failed operation, not a rejected call.
    if (auto last = last_component(*path); last == "." || last == "..")
        return call.reply.resolve(op_json(std::unexpected("Invalid file name \"" + std::string(last) + "\"")));
    std::error_code ec;
    // Missing parent folders are created as well; a folder that already exists is not an error.
    fs::create_directories(*path, ec);
    call.reply.resolve(op_json(ec ? Done(std::unexpected(ec.message())) : Done{}));
}

void local_delete(lib::CommandCall& call) {
    auto path = call.args.string("path");
    if (!path) return call.reply.reject(path.error());
    auto dir = call.args.boolean("isDirectory");
    if (!dir) return call.reply.reject(dir.error());
    call.blocking([path = std::move(*path), dir = *dir]() -> lib::Outcome { return op_json(delete_local(path, dir)); });
}

void local_copy(lib::CommandCall& call) {
    auto source = call.args.string("source");
    if (!source) return call.reply.reject(source.error());
    auto destination = call.args.string("destination");
    if (!destination) return call.reply.reject(destination.error());
    call.blocking([source = std::move(*source), destination = std::move(*destination)]() -> lib::Outcome {
        return op_json(copy_local(source, destination));
    });
}

void local_read_text_file(lib::CommandCall& call) {
    auto path = call.args.string("path");
    if (!path) return call.reply.reject(path.error());
    // This runs on the calling thread, unlike list, delete and copy, and a failure rejects the
    // call rather than resolving with an error.
    auto text = read_text_file(*path);
    if (!text) return call.reply.reject(text.error());
    call.reply.resolve(Json(std::move(*text)));
}

}  // namespace

void register_local_commands(lib::CommandTable& table) {
    using lib::RunCode;
    table.add({"local_list", RunCode::AT, local_list});
    table.add({"local_get_home", RunCode::S, local_get_home});
    table.add({"local_get_drives", RunCode::S, local_get_drives});
    table.add({"local_mkdir", RunCode::S, local_mkdir});
    // Long work: on the blocking pool so a big copy or tree never stalls the window.
    table.add({"local_delete", RunCode::AT, local_delete});
    table.add({"local_copy", RunCode::AT, local_copy});
    table.add({"local_read_text_file", RunCode::S, local_read_text_file});
}

}  // namespace transfer
