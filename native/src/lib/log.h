#pragma once
// The process-wide log: every record goes to standard output and to the log
// file, one line each:  [YYYY-MM-DD][HH:MM:SS][LEVEL][target] message
// Times are UTC. The file is kept under 40000 bytes by deleting it and
// starting afresh (no older file is kept).
//
// Never log command arguments, passwords, keys, tokens, the master key or the
// invoke key.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ctime>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qlog {

enum class Level { Error, Warn, Info, Debug, Trace };

inline constexpr std::uint64_t kMaxFileBytes = 40000;
inline constexpr const char* kCore = "app_lib";
inline constexpr const char* kAgent = "app_lib::agent";

std::string format_line(Level level, std::string_view target, std::string_view message, std::time_t when);

// The log file with its keep-one rotation. Thread-safe: each line is written
// under the file's lock, so lines never interleave.
class LogFile {
public:
    static std::expected<std::unique_ptr<LogFile>, std::string> open(const std::filesystem::path& path);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void write_line(std::string_view line);
    std::uint64_t size() const;

private:
    LogFile(std::filesystem::path path, std::FILE* file, std::uint64_t size);
    void rotate();  // caller holds mu_

    std::filesystem::path path_;
    mutable std::mutex mu_;
    std::FILE* file_;
    std::uint64_t size_;
};

// Installs the log: folder created (0700), file opened (0600). Failing is
// fatal for the caller: the program does not run without its log.
std::expected<void, std::string> init(const std::filesystem::path& folder, std::string_view file_name);

// Never fails and never throws; safe from any thread.
void write(Level level, std::string_view target, std::string_view message);

// Writes one whole line to standard output under the same lock as log
// records, so other stdout users never split a record.
void write_stdout_line(std::string_view line);

inline void error(std::string_view target, std::string_view m) { write(Level::Error, target, m); }
inline void warn(std::string_view target, std::string_view m) { write(Level::Warn, target, m); }
inline void info(std::string_view target, std::string_view m) { write(Level::Info, target, m); }
inline void debug(std::string_view target, std::string_view m) { write(Level::Debug, target, m); }
inline void trace(std::string_view target, std::string_view m) { write(Level::Trace, target, m); }

}  // namespace qlog
