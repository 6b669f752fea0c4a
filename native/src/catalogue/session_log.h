#pragma once
// Session recordings: one file of JSON lines per session and a meta file
// beside it, under <data dir>/logs/<host id>/. Names that come from the page
// become file names, so every path is confined to that folder before any file
// is touched, and nothing is opened through a symbolic link.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatch.h"
#include "lib/json.h"
#include "lib/json_read.h"

namespace catalogue {

struct SessionLogMeta {
    std::string host_id;
    std::string session_id;
    std::string host_name;
    std::string host_address;
    std::string username;
    std::string local_user;
    std::uint64_t started_at = 0;
    std::optional<std::uint64_t> ended_at;
    std::uint64_t bytes = 0;
    std::string path;

    bool operator==(const SessionLogMeta&) const = default;
};

struct LogEntry {
    std::uint64_t ts = 0;
    std::string dir;
    std::string data;

    bool operator==(const LogEntry&) const = default;
};

// All members required except endedAt (absent or null: none).
lib::Read<SessionLogMeta> read_session_log_meta(const lib::Json& v);
lib::Read<LogEntry> read_log_entry(const lib::Json& v);
lib::Json to_json(const SessionLogMeta& m);  // endedAt written as null until set
lib::Json to_json(const LogEntry& e);

// The meta file's text (two-space indent) and one log line (compact, with its
// line feed).
std::string meta_text(const SessionLogMeta& m);
std::string log_line(const LogEntry& e);

// The good entries of a log's text, in order; lines that are blank or do not
// read as an entry are skipped.
std::vector<LogEntry> parse_log_text(std::string_view text);

// Who recorded: $USERNAME, else $USER, else "unknown".
std::string local_user();

// <data dir>/logs, as a path only.
std::filesystem::path session_logs_root();
// The same, created owner-only when missing.
std::expected<std::filesystem::path, std::string> session_logs_dir();

// Refusal text naming `key` when `value` is not one plain file-name component.
std::optional<std::string> check_name_component(std::string_view key, std::string_view value);

// A log path split at the root: only <root>/<host folder>/<name>.log passes.
struct LogLocation {
    std::filesystem::path root;
    std::string host_folder;
    std::string log_name;   // "<session id>.log"
    std::string meta_name;  // "<session id>.meta.json"
};
std::expected<LogLocation, std::string> confine_log_path(std::string_view log_path);

struct SessionLogStart {
    std::string host_id;
    std::string session_id;
    std::string host_name;
    std::string host_address;
    std::string username;
};

std::expected<SessionLogMeta, std::string> start_session_log(const SessionLogStart& start);
std::expected<void, std::string> append_session_log(std::string_view log_path, std::string_view dir,
                                                    std::string_view data);
std::expected<void, std::string> end_session_log(std::string_view log_path, std::uint64_t bytes);
std::expected<std::vector<LogEntry>, std::string> read_session_log(std::string_view log_path);
// Files already gone are not an error; a refused path is.
std::expected<void, std::string> delete_session_log(std::string_view log_path);
// Newest start first; equal starts keep their listing order.
std::expected<std::vector<SessionLogMeta>, std::string> list_session_logs();

// session_log_start, _append, _end, _read, _delete, _list.
void register_session_log_commands(lib::CommandTable& table);

}  // namespace catalogue
