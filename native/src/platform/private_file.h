#pragma once
// Files that hold a secret (temporary private keys, the agent token) are
// private from their first byte: created owner-only, never through a link,
// never by reusing a file someone else prepared.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Creates `path`, which must not exist yet, with mode 0600 whatever the umask,
// and writes `content`. On any failure the half-made file is removed and the
// reason returned.
std::expected<void, std::string> write_new_private_file(const std::filesystem::path& path,
                                                        std::string_view content);

// Rewrites a file with a fixed name: the content goes to a fresh private file
// beside it, which is then renamed over `path`.
std::expected<void, std::string> replace_private_file(const std::filesystem::path& path,
                                                      std::string_view content);

// Restricts an existing file to its owner (mode 0600). Refuses a link, a
// non-regular file or one owned by another user.
std::expected<void, std::string> restrict_to_current_user(const std::filesystem::path& path);

}  // namespace platform
