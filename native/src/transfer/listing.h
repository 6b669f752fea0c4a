#pragma once
// The listing records of a remote and a local folder, and the one order both
// lists are answered in: folders first, then names compared after Unicode
// default lower-casing (locale-independent), stable for equal names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace transfer {

struct SftpEntry {
    std::string name;
    std::string path;
    std::uint64_t size = 0;
    bool is_directory = false;
    bool is_symlink = false;
    std::optional<std::uint64_t> modified;
    std::optional<std::uint32_t> permissions;
};

struct LocalEntry {
    std::string name;
    std::string path;
    std::uint64_t size = 0;
    bool is_directory = false;
    bool is_symlink = false;
    std::optional<std::uint64_t> modified;
};

lib::Json to_json(const SftpEntry& e);
lib::Json to_json(const LocalEntry& e);
lib::Json to_json(const std::vector<SftpEntry>& list);
// {"success":…,"files":[…],"error":…}
lib::Json local_list_result(const std::vector<LocalEntry>& files);
lib::Json local_list_failure(std::string_view error);

// The name lower-cased with the Unicode default full case mapping (root
// locale: no Turkish dotless i, final sigma by context), as UTF-8.
std::string lower_name(std::string_view utf8);

// Sorts in place: folders first, then lower-cased names byte by byte; stable.
void sort_entries(std::vector<SftpEntry>& list);
void sort_entries(std::vector<LocalEntry>& list);

// The folder path, a slash unless it is empty or already ends in one, then
// the name. A backslash is an ordinary character of a remote name, so it
// never counts as a separator.
std::string join_remote(std::string_view folder, std::string_view name);

// Whether a remote entry name may be listed: not empty, not "." or "..",
// valid UTF-8 and without a slash (a slash in a name would address another
// folder).
bool listable_remote_name(std::string_view name);

// Names a user gives (rename, new folder, the name taken from a path) must
// name one entry of the folder they are put in.
bool is_plain_name(std::string_view name);

// UTF-8 check; on failure `why` reads like "invalid utf-8 sequence of 1 bytes
// from index 5" or "incomplete utf-8 byte sequence from index 5".
bool valid_utf8(std::string_view text, std::string* why = nullptr);
// Invalid sequences replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace transfer
