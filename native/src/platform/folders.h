#pragma once
// Where the program's files live. Every folder derives from environment
// variables so tests can redirect all of them.
#include <expected>
#include <filesystem>
#include <string>

namespace platform {

namespace fs = std::filesystem;

// Roaming application data: store file, vault, session logs.
fs::path data_dir();
// Local application data: the program log.
fs::path state_dir();
fs::path log_dir();
// The user's home folder: $HOME, else the passwd entry.
fs::path home_dir();
// Folder for secret temporary files (key files, the agent token). Created on
// demand with mode 0700; refused when it is a link or belongs to someone else.
std::expected<fs::path, std::string> private_dir();
// The folder private_dir() would use, without creating or checking it.
fs::path private_dir_path();

// Creates `dir` and its parents; the last component gets mode 0700 and must be
// a real folder owned by us (a planted link or a foreign folder is refused).
std::expected<void, std::string> ensure_private_folder(const fs::path& dir);

}  // namespace platform
