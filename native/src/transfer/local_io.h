#pragma once
// Local file pieces the transfers and the local commands share: a temporary
// file made exclusively beside its target and renamed over it only when the
// work succeeded, and the Downloads folder.
#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace transfer {

// A fresh file ".<name>.quorvel-<random>.part" in `folder`, created
// exclusively (never through a link, never a file someone prepared). Removed
// when released unless committed.
class TempSibling {
public:
    static std::expected<TempSibling, int> create(const std::filesystem::path& folder, std::string_view name,
                                                  mode_t mode);
    TempSibling(TempSibling&& o) noexcept;
    TempSibling& operator=(TempSibling&&) = delete;
    ~TempSibling();

    int fd() const { return fd_.get(); }
    // Closes the file, reporting a failed close (a lost write) as errno.
    std::expected<void, int> close();
    // Renames the (closed) file over `target`.
    std::expected<void, int> commit_replace(const std::filesystem::path& target);
    // Renames it to `target` only when nothing has that name (EEXIST otherwise).
    std::expected<void, int> commit_new(const std::filesystem::path& target);

private:
    TempSibling() = default;
    platform::UniqueFd fd_;
    std::filesystem::path path_;
    bool committed_ = false;
};

// A private anonymous file in `folder`: made exclusively with mode 0600 and
// unlinked at once, so nothing of it outlives the descriptor.
std::expected<platform::UniqueFd, int> private_scratch_file(const std::filesystem::path& folder,
                                                            std::string_view name);

// The user's XDG Downloads folder (user-dirs.dirs), else ~/Downloads.
std::filesystem::path downloads_dir();

// "name", "name (1).ext", "name (2).ext"… for the n-th attempt.
std::string numbered_name(std::string_view name, int n);

// Writes the whole span, retrying on EINTR and partial writes.
std::expected<void, int> write_all(int fd, const char* data, std::size_t len);

// The last slash-separated part of a path.
std::string_view last_component(std::string_view path);

}  // namespace transfer
