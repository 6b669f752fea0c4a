// The SFTP operations on a registered connection. Each runs on the blocking
// pool inside the registry frame (with_connection) and releases every handle
// it opened before the lock is given back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

constexpr std::size_t kTextLimit = 262144;
constexpr std::size_t kTextRead = 8192;
constexpr mode_t kTypeMask = 0xF000, kDir = 0x4000, kLink = 0xA000, kRegular = 0x8000;

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

unsigned len32(std::string_view s) { return static_cast<unsigned>(s.size()); }

class RemoteHandle {
public:
    explicit RemoteHandle(LIBSSH2_SFTP_HANDLE* h) : h_(h) {}
    RemoteHandle(RemoteHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    RemoteHandle(const RemoteHandle&) = delete;
    RemoteHandle& operator=(const RemoteHandle&) = delete;
    ~RemoteHandle() {
        if (h_) libssh2_sftp_close_handle(h_);
    }
    LIBSSH2_SFTP_HANDLE* get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    // Closes now; for a written file the server's answer tells whether the
    // data reached it.
    int close() { return h_ ? libssh2_sftp_close_handle(std::exchange(h_, nullptr)) : 0; }

private:
    LIBSSH2_SFTP_HANDLE* h_;
};

struct Remote {
    SftpConnection& conn;
    LIBSSH2_SESSION* session() const { return conn.session(); }
    LIBSSH2_SFTP* sftp() const { return conn.sftp(); }
    std::string error() const { return sftp_error(conn.session(), conn.sftp()); }
};

struct RawEntry {
    std::string name;
    LIBSSH2_SFTP_ATTRIBUTES attrs;
};

// Reads a folder whole; the error is the library's.
std::expected<std::vector<RawEntry>, std::string> read_folder(Remote r, std::string_view path) {
    if (has_nul(path)) return std::unexpected(std::string(kNulPathError));
    RemoteHandle dir(libssh2_sftp_open_ex(r.sftp(), path.data(), len32(path), 0, 0, LIBSSH2_SFTP_OPENDIR));
    if (!dir) return std::unexpected(r.error());
    std::vector<RawEntry> out;
    std::string name(4096, '\0');
    for (;;) {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        int n = libssh2_sftp_readdir_ex(dir.get(), name.data(), name.size(), nullptr, 0, &attrs);
        if (n == LIBSSH2_ERROR_BUFFER_TOO_SMALL && name.size() < (1u << 20)) {
            name.resize(name.size() * 4);  // libssh2 keeps the entry for the next call
            continue;
        }
        if (n < 0) return std::unexpected(r.error());
        if (n == 0) break;
        out.push_back({std::string(name.data(), static_cast<std::size_t>(n)), attrs});
    }
    return out;
}

SftpEntry entry_of(std::string_view folder, RawEntry&& raw) {
    SftpEntry e;
    const auto& a = raw.attrs;
    e.path = join_remote(folder, raw.name);
    e.name = std::move(raw.name);
    if (a.flags & LIBSSH2_SFTP_ATTR_SIZE) e.size = a.filesize;
    if (a.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) {
        e.permissions = static_cast<std::uint32_t>(a.permissions);
        e.is_directory = (a.permissions & kTypeMask) == kDir;
        e.is_symlink = (a.permissions & kTypeMask) == kLink;
    }
    if (a.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) e.modified = a.mtime;
    return e;
}

std::expected<std::vector<SftpEntry>, std::string> list_folder(Remote r, const std::string& path) {
    auto raw = read_folder(r, path);
    if (!raw) return std::unexpected("List failed: " + raw.error());
    std::vector<SftpEntry> out;
    out.reserve(raw->size());
    for (auto& e : *raw)
        if (listable_remote_name(e.name)) out.push_back(entry_of(path, std::move(e)));
    sort_entries(out);
    return out;
}

// Remote reads never follow a link and never open a device, folder or fifo.
Done check_remote_regular_file(Remote r, std::string_view path) {
    if (has_nul(path)) return std::unexpected("Stat failed: " + std::string(kNulPathError));
    LIBSSH2_SFTP_ATTRIBUTES a{};
    if (libssh2_sftp_stat_ex(r.sftp(), path.data(), len32(path), LIBSSH2_SFTP_LSTAT, &a) == 0 &&
        (a.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && (a.permissions & kTypeMask) == kLink)
        return std::unexpected(std::string("Refusing to follow a symlink on the remote path (security)."));
    a = {};
    if (libssh2_sftp_stat_ex(r.sftp(), path.data(), len32(path), LIBSSH2_SFTP_STAT, &a) != 0)
        return std::unexpected("Stat failed: " + r.error());
    if (!(a.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) || (a.permissions & kTypeMask) != kRegular)
        return std::unexpected(std::string("Remote path is not a regular file (device/dir/fifo refused)."));
    return {};
}

std::expected<RemoteHandle, std::string> open_for_read(Remote r, std::string_view path) {
    if (auto ok = check_remote_regular_file(r, path); !ok) return std::unexpected(ok.error());
    RemoteHandle h(libssh2_sftp_open_ex(r.sftp(), path.data(), len32(path), LIBSSH2_FXF_READ, 0,
                                        LIBSSH2_SFTP_OPENFILE));
    if (!h) return std::unexpected("Open remote failed: " + r.error());
    return h;
}

std::expected<std::string, std::string> read_text(Remote r, const std::string& path) {
    auto h = open_for_read(r, path);
    if (!h) return std::unexpected(h.error());
    std::string text;
    char buf[kTextRead];
    for (;;) {
        ssize_t n = libssh2_sftp_read(h->get(), buf, sizeof buf);
        if (n < 0) return std::unexpected("Read failed: " + r.error());
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kTextLimit) return std::unexpected("File too large (> " + std::to_string(kTextLimit) + " bytes)");
    }
    std::string why;
    if (!valid_utf8(text, &why)) return std::unexpected("Not valid UTF-8: " + why);
    return text;
}

// Copies the remote file into `fd`. Errors read "Download failed: …".
Done copy_down(Remote r, RemoteHandle& h, int fd) {
    std::vector<char> buf(kTransferBuffer);
    for (;;) {
        ssize_t n = libssh2_sftp_read(h.get(), buf.data(), buf.size());
        if (n < 0) return std::unexpected("Download failed: " + r.error());
        if (n == 0) return {};
        if (auto ok = write_all(fd, buf.data(), static_cast<std::size_t>(n)); !ok)
            return std::unexpected("Download failed: " + system_error(ok.error()));
    }
}

// Opens the remote file for writing (emptied, or made with mode 0644) and
// fills it from `fd`; the remote close must succeed too.
Done copy_up(Remote r, int fd, std::string_view remote) {
    if (has_nul(remote)) return std::unexpected("Create remote failed: " + std::string(kNulPathError));
    RemoteHandle h(libssh2_sftp_open_ex(r.sftp(), remote.data(), len32(remote),
                                        LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0644,
                                        LIBSSH2_SFTP_OPENFILE));
    if (!h) return std::unexpected("Create remote failed: " + r.error());
    std::vector<char> buf(kTransferBuffer);
    for (;;) {
        ssize_t got = ::read(fd, buf.data(), buf.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected("Upload failed: " + system_error(errno));
        if (got == 0) break;
        // libssh2 answers with what the server has acknowledged so far; the
        // rest of the span is handed in again until all of it is written.
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(got)) {
            ssize_t n = libssh2_sftp_write(h.get(), buf.data() + done, static_cast<std::size_t>(got) - done);
            if (n < 0) return std::unexpected("Upload failed: " + r.error());
            done += static_cast<std::size_t>(n);
        }
    }
    if (h.close() != 0) return std::unexpected("Upload failed: " + r.error());
    return {};
}

struct Downloaded {
    std::optional<std::string> local_path;  // set when the core chose it
};

// The download writes to a temporary sibling of the target and renames it
// over the target only when every byte arrived: a failure leaves an existing
// file as it was.
std::expected<Downloaded, std::string> download(Remote r, const std::string& remote,
                                                const std::optional<std::string>& local) {
    fs::path folder;
    std::string name;
    if (local) {
        fs::path target(*local);
        folder = target.parent_path();
        name = target.filename().string();
    } else {
        name = std::string(last_component(remote));
        if (!is_plain_name(name)) return std::unexpected("Invalid file name \"" + name + "\"");
        folder = downloads_dir();
    }
    auto h = open_for_read(r, remote);
    if (!h) return std::unexpected(h.error());

    mode_t mode = 0666;  // the umask applies, as for any new file
    struct stat existing {};
    bool replaces = false;
    if (local && ::stat(local->c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) return std::unexpected("Create local failed: " + system_error(EISDIR));
        replaces = S_ISREG(existing.st_mode);
    }
    if (!local) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected("Create local failed: " + ec.message());
    }
    auto temp = TempSibling::create(folder, name.empty() ? "download" : name, mode);
    if (!temp) return std::unexpected("Create local failed: " + system_error(temp.error()));
    if (replaces) (void)::fchmod(temp->fd(), existing.st_mode & 07777);

    if (auto ok = copy_down(r, *h, temp->fd()); !ok) return std::unexpected(ok.error());
    if (auto ok = temp->close(); !ok) return std::unexpected("Download failed: " + system_error(ok.error()));
    h->close();
    if (local) {
        if (auto ok = temp->commit_replace(*local); !ok)
            return std::unexpected("Download failed: " + system_error(ok.error()));
        return Downloaded{};
    }
    for (int n = 0; n < 10000; ++n) {
        fs::path target = folder / numbered_name(name, n);
        auto ok = temp->commit_new(target);
        if (ok) return Downloaded{target.string()};
        if (ok.error() != EEXIST) return std::unexpected("Download failed: " + system_error(ok.error()));
    }
    return std::unexpected("Download failed: " + system_error(EEXIST));
}

Done upload(Remote r, const std::string& local, const std::string& remote) {
    platform::UniqueFd fd(::open(local.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected("Open local failed: " + system_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected("Open local failed: " + system_error(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected("Open local failed: " + system_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("Open local failed: Not a regular file"));
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return copy_up(r, fd.get(), remote);
}

bool deletable_path(std::string_view path) {
    std::string_view last = last_component(path);
    bool only_slashes = path.find_first_not_of('/') == std::string_view::npos;
    return !only_slashes && last != "." && last != "..";
}

std::string refuse_delete(std::string_view path) { return "Refusing to delete \"" + std::string(path) + "\""; }

// Depth first; links are unlinked, never entered. The first failure ends the
// walk.
Done remove_tree(Remote r, const std::string& path) {
    auto entries = read_folder(r, path);
    if (!entries) return std::unexpected("List failed: " + entries.error());
    for (auto& e : *entries) {
        // A name with a slash would address something outside this folder.
        if (!is_plain_name(e.name)) continue;
        std::string child = path.ends_with('/') ? path + e.name : path + "/" + e.name;
        const auto& a = e.attrs;
        bool folder = (a.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && (a.permissions & kTypeMask) == kDir;
        if (folder) {
            if (auto ok = remove_tree(r, child); !ok) return ok;
        } else if (libssh2_sftp_unlink_ex(r.sftp(), child.data(), len32(child)) != 0) {
            return std::unexpected("Unlink failed: " + r.error());
        }
    }
    if (libssh2_sftp_rmdir_ex(r.sftp(), path.data(), len32(path)) != 0)
        return std::unexpected("Rmdir failed: " + r.error());
    return {};
}

Done remove_remote(Remote r, const std::string& path, bool is_directory) {
    if (!deletable_path(path)) return std::unexpected(refuse_delete(path));
    if (!is_directory) {
        if (has_nul(path)) return std::unexpected("Unlink failed: " + std::string(kNulPathError));
        if (libssh2_sftp_unlink_ex(r.sftp(), path.data(), len32(path)) != 0)
            return std::unexpected("Unlink failed: " + r.error());
        return {};
    }
    return remove_tree(r, path);
}

// ---- commands ------------------------------------------------------------

using lib::op_json;

// Reads the listed string arguments; the first missing one rejects the call.
template <std::size_t N>
std::optional<std::array<std::string, N>> read_strings(lib::CommandCall& call, const char* const (&keys)[N]) {
    std::array<std::string, N> out;
    for (std::size_t i = 0; i < N; ++i) {
        auto v = call.args.string(keys[i]);
        if (!v) {
            call.reply.reject(v.error());
            return std::nullopt;
        }
        out[i] = std::move(*v);
    }
    return out;
}

void sftp_list(lib::CommandCall& call) {
    auto a = read_strings(call, {"connectionId", "path"});
    if (!a) return;
    lib::App* app = &call.app;
    call.blocking([app, a = std::move(*a)]() -> lib::Outcome {
        return with_connection(*app, a[0], [&](SftpConnection& c) -> lib::Outcome {
            auto list = list_folder(Remote{c}, a[1]);
            if (!list) return std::unexpected(list.error());
            return to_json(*list);
        });
    });
}

void sftp_read_text_file(lib::CommandCall& call) {
    auto a = read_strings(call, {"connectionId", "remotePath"});
    if (!a) return;
    lib::App* app = &call.app;
    call.blocking([app, a = std::move(*a)]() -> lib::Outcome {
        return with_connection(*app, a[0], [&](SftpConnection& c) -> lib::Outcome {
            auto text = read_text(Remote{c}, a[1]);
            if (!text) return std::unexpected(text.error());
            return Json(std::move(*text));
        });
    });
}

// An OpResult command: the frame's failures (no connection) are answers too.
template <class F>
lib::Outcome op_on(lib::App& app, const std::string& id, F op) {
    auto out = with_connection(app, id, [&](SftpConnection& c) -> std::expected<Json, std::string> {
        return op(Remote{c});
    });
    if (!out) return lib::to_json(OpResult::fail(out.error()));
    return *out;
}

void sftp_download(lib::CommandCall& call) {
    auto a = read_strings(call, {"connectionId", "remotePath"});
    if (!a) return;
    // Without a local path the file goes to the Downloads folder under a name
    // that is free there, and the answer says where.
    auto local = call.args.optional_string("localPath");
    if (!local) return call.reply.reject(local.error());
    lib::App* app = &call.app;
    call.blocking([app, a = std::move(*a), local = std::move(*local)]() -> lib::Outcome {
        return op_on(*app, a[0], [&](Remote r) -> Json {
            auto got = download(r, a[1], local);
            Json j = op_json(got ? Done{} : Done(std::unexpected(got.error())));
            if (got && got->local_path) j["localPath"] = *got->local_path;
            return j;
        });
    });
}

void sftp_upload(lib::CommandCall& call) {
    auto a = read_strings(call, {"connectionId", "localPath", "remotePath"});
    if (!a) return;
    lib::App* app = &call.app;
    call.blocking([app, a = std::move(*a)]() -> lib::Outcome {
        return op_on(*app, a[0], [&](Remote r) { return op_json(upload(r, a[1], a[2])); });
    });
}

void sftp_mkdir(lib::CommandCall& call) {
    auto a = read_strings(call, {"connectionId", "path"});
    if (!a) return;
    lib::App* app = &call.app;
    call.blocking([app, a = std::move(*a)]() -> lib::Outcome {
        return op_on(*app, a[0], [&](Remote r) {
            const std::string& p = a[1];
            if (auto last = last_component(p); last == "." || last == "..")
                return op_json(std::unexpected("Invalid file name \"" + std::string(last) + "\""));
            if (has_nul(p)) return op_json(std::unexpected("Mkdir failed: " + std::string(kNulPathError)));
            if (libssh2_sftp_mkdir_ex(r.sftp(), p.data(), len32(p), 0755) != 0)
                return op_json(std::unexpected("Mkdir failed: " + r.error()));
            return op_json({});
        });
    });
}

void sftp_delete(lib::CommandCall& call) {
    auto a = read_strings(call, {"connectionId", "path"});
    if (!a) return;
    auto dir = call.args.boolean("isDirectory");
    if (!dir) return call.reply.reject(dir.error());
    lib::App* app = &call.app;
    call.blocking([app, a = std::move(*a), dir = *dir]() -> lib::Outcome {
        return op_on(*app, a[0], [&](Remote r) { return op_json(remove_remote(r, a[1], dir)); });
    });
}

void sftp_rename(lib::CommandCall& call) {
    auto a = read_strings(call, {"connectionId", "from", "to"});
    if (!a) return;
    lib::App* app = &call.app;
    call.blocking([app, a = std::move(*a)]() -> lib::Outcome {
        return op_on(*app, a[0], [&](Remote r) {
            const std::string &from = a[1], &to = a[2];
            if (auto last = last_component(to); last == "." || last == "..")
                return op_json(std::unexpected("Invalid file name \"" + std::string(last) + "\""));
            if (has_nul(from) || has_nul(to))
                return op_json(std::unexpected("Rename failed: " + std::string(kNulPathError)));
            if (libssh2_sftp_rename_ex(r.sftp(), from.data(), len32(from), to.data(), len32(to),
                                       LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC |
                                           LIBSSH2_SFTP_RENAME_NATIVE) != 0)
                return op_json(std::unexpected("Rename failed: " + r.error()));
            return op_json({});
        });
    });
}

// Remote to remote: through a private scratch file that has no name from the
// moment it is made, so nothing is left behind whatever happens.
void sftp_remote_copy(lib::CommandCall& call) {
    auto a = read_strings(call, {"connectionId", "remotePath", "toConnectionId", "toPath"});
    if (!a) return;
    lib::App* app = &call.app;
    call.blocking([app, a = std::move(*a)]() -> lib::Outcome {
        auto map = app->state().sftp_connections->lock();
        auto from = map->find(a[0]);
        auto to = map->find(a[2]);
        if (from == map->end() || to == map->end()) return lib::to_json(OpResult::fail(std::string(kNotFound)));
        Remote src{from->second}, dst{to->second};
        auto h = open_for_read(src, a[1]);
        if (!h) return op_json(std::unexpected(h.error()));
        auto scratch = private_scratch_file(platform::home_dir(), last_component(a[1]));
        if (!scratch) return op_json(std::unexpected("Create local failed: " + system_error(scratch.error())));
        if (auto ok = copy_down(src, *h, scratch->get()); !ok) return op_json(ok);
        h->close();
        if (::lseek(scratch->get(), 0, SEEK_SET) != 0)
            return op_json(std::unexpected("Upload failed: " + system_error(errno)));
        return op_json(copy_up(dst, scratch->get(), a[3]));
    });
}

// Runs on the blocking pool: it waits for the registry lock, which a long
// transfer may hold, and that wait must not stall the dispatcher.
void sftp_disconnect(lib::CommandCall& call) {
    auto id = call.args.string("connectionId");
    if (!id) return call.reply.reject(id.error());
    lib::App* app = &call.app;
    call.blocking([app, id = std::move(*id)]() -> lib::Outcome {
        auto map = app->state().sftp_connections->lock();
        map->erase(id);  // released under the lock: channel, session, socket
        return lib::to_json(OpResult::ok());
    });
}

}  // namespace

void register_sftp_commands(lib::CommandTable& table) {
    using lib::RunCode;
    table.add({"sftp_list", RunCode::AT, sftp_list});
    table.add({"sftp_read_text_file", RunCode::AT, sftp_read_text_file});
    table.add({"sftp_download", RunCode::AT, sftp_download});
    table.add({"sftp_upload", RunCode::AT, sftp_upload});
    table.add({"sftp_mkdir", RunCode::AT, sftp_mkdir});
    table.add({"sftp_delete", RunCode::AT, sftp_delete});
    table.add({"sftp_rename", RunCode::AT, sftp_rename});
    table.add({"sftp_remote_copy", RunCode::AT, sftp_remote_copy});
    table.add({"sftp_disconnect", RunCode::AT, sftp_disconnect});
}

}  // namespace transfer
