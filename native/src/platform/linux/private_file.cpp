/*
 * Creates files that only the current user may read and write. A file is either made fresh,
 * failing if the name exists, or replaced atomically through a randomly named temporary beside it.
 * Each path checks and tightens the mode on the open descriptor through make_owner_only. A failed
 * creation deletes the half-written file.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/random.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

std::string sys_error(const std::string& what, const std::filesystem::path& p, int e) {
    return what + " " + p.string() + ": " + std::strerror(e);
}

// Checks the descriptor we hold, not the name, so a swap after open changes nothing.
std::expected<void, std::string> make_owner_only(int fd, const std::filesystem::path& p) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(sys_error("cannot inspect", p, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(p.string() + " is not a regular file");
    // A file owned by a different effective user is refused instead of having its mode changed.
    if (st.st_uid != ::geteuid()) return std::unexpected(p.string() + " belongs to another user");
    if (::fchmod(fd, 0600) != 0) return std::unexpected(sys_error("cannot restrict", p, errno));
    return {};
}

std::expected<void, std::string> write_all(int fd, std::string_view data, const std::filesystem::path& p) {
    // Loops because write may accept only part of the buffer; EINTR retries the same remaining
    // bytes.
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(sys_error("cannot write", p, errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> write_new_private_file(const std::filesystem::path& path,
                                                        std::string_view content) {
    // O_EXCL fails if the name already exists, and O_NOFOLLOW refuses a symlink as the last
    // component, so no existing file is written through. The umask can narrow the 0600 mode, and
    // make_owner_only then sets it exactly with fchmod.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return std::unexpected(sys_error("cannot create", path, errno));
    auto result = make_owner_only(fd.get(), path);
    if (result) result = write_all(fd.get(), content, path);
    // fsync puts the content on disk before replace_private_file renames the file into place.
    if (result && ::fsync(fd.get()) != 0) result = std::unexpected(sys_error("cannot flush", path, errno));
    if (!result) {
        // The descriptor is closed before the name is unlinked, so a failure at any step removes
        // the partial file.
        fd.reset();
        ::unlink(path.c_str());
    }
    return result;
}

std::expected<void, std::string> replace_private_file(const std::filesystem::path& path,
                                                      std::string_view content) {
    std::filesystem::path tmp = path;
    // For example, "config.json" becomes "config.json.tmp-" followed by 16 hex digits from 8
    // random bytes. The temporary sits in the same directory, so rename stays on one filesystem.
    tmp += ".tmp-" + random_hex(8);
    if (auto ok = write_new_private_file(tmp, content); !ok) return ok;
    // rename swaps the new file in atomically, so readers see either the old content or the new.
    // errno is saved first because the cleanup unlink may overwrite it.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(sys_error("cannot replace", path, e));
    }
    return {};
}

std::expected<void, std::string> restrict_to_current_user(const std::filesystem::path& path) {
    // O_NONBLOCK stops open from waiting on a FIFO; make_owner_only then rejects anything that is
    // not a regular file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return std::unexpected(sys_error("cannot open", path, errno));
    return make_owner_only(fd.get(), path);
}

}  // namespace platform
