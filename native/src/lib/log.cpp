/*
 * Formats log records and writes each one to standard output and, once init has run, to a
 * size-capped file. write builds the line once and hands it to both outputs; standard output is
 * guarded by one global lock, and the file by its own lock. Records written before init reach
 * standard output only.
 */
#include "lib/log.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <system_error>

#include "platform/folders.h"

namespace qlog {

namespace {

const char* level_name(Level l) {
    switch (l) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    // Reached only for a value outside the enum.
    return "INFO";
}

std::FILE* open_append(const std::filesystem::path& path) {
    // The "e" flag, a glibc extension, opens the file close-on-exec. Permissions are then forced
    // to owner read and write, and a failure to set them is ignored.
    std::FILE* f = std::fopen(path.c_str(), "ae");
    if (f) {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, ec);
    }
    return f;
}

std::mutex g_stdout_mu;
std::atomic<LogFile*> g_file{nullptr};

}  // namespace

std::string format_line(Level level, std::string_view target, std::string_view message, std::time_t when) {
    std::tm tm{};
    ::gmtime_r(&when, &tm);
    char head[40];
    // The head "[YYYY-MM-DD][HH:MM:SS][" is 23 characters, which fits in 40 with its terminator.
    std::snprintf(head, sizeof head, "[%04d-%02d-%02d][%02d:%02d:%02d][", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string line;
    // The 12 spare bytes cover the level (at most 5) plus "][", "] " and the newline, 10 in all.
    line.reserve(std::strlen(head) + target.size() + message.size() + 12);
    line += head;
    line += level_name(level);
    line += "][";
    line += target;
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

LogFile::LogFile(std::filesystem::path path, std::FILE* file, std::uint64_t size)
    : path_(std::move(path)), file_(file), size_(size) {}

LogFile::~LogFile() {
    if (file_) std::fclose(file_);
}

std::expected<std::unique_ptr<LogFile>, std::string> LogFile::open(const std::filesystem::path& path) {
    std::FILE* f = open_append(path);
    if (!f) return std::unexpected("cannot open log file " + path.string() + ": " + std::strerror(errno));
    std::error_code ec;
    // A size that cannot be read counts as 0.
    auto size = std::filesystem::file_size(path, ec);
    std::unique_ptr<LogFile> log(new LogFile(path, f, ec ? 0 : size));
    // A file already at the limit restarts empty before its first line; rotate needs the lock
    // held.
    if (log->size_ >= kMaxFileBytes) {
        std::lock_guard lk(log->mu_);
        log->rotate();
    }
    return log;
}

void LogFile::rotate() {
    if (file_) std::fclose(file_);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    // If reopening fails, file_ stays null and write_line then skips the file.
    file_ = open_append(path_);
    size_ = 0;
}

void LogFile::write_line(std::string_view line) {
    std::lock_guard lk(mu_);
    // A line is never split: an oversized one goes whole into a fresh file.
    if (size_ > 0 && size_ + line.size() > kMaxFileBytes) rotate();
    if (!file_) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    // Flushed per line, so each record reaches the file before any later abrupt exit.
    std::fflush(file_);
    size_ += line.size();
}

std::uint64_t LogFile::size() const {
    std::lock_guard lk(mu_);
    return size_;
}

std::expected<void, std::string> init(const std::filesystem::path& folder, std::string_view file_name) {
    if (auto ok = platform::ensure_private_folder(folder); !ok) return std::unexpected(ok.error());
    auto file = LogFile::open(folder / std::string(file_name));
    if (!file) return std::unexpected(file.error());
    // The log lives for the whole process; records may arrive from any thread
    // until the very end, so it is never destroyed.
    LogFile* previous = g_file.exchange(file->release());
    (void)previous;  // a second init (tests) leaves the old file open rather than racing writers
    return {};
}

void write_stdout_line(std::string_view line) {
    std::lock_guard lk(g_stdout_mu);
    ssize_t ignored = ::write(STDOUT_FILENO, line.data(), line.size());
    (void)ignored;
}

void write(Level level, std::string_view target, std::string_view message) {
    std::string line = format_line(level, target, message, std::time(nullptr));
    // Without an attached standard output the write fails quietly.
    write_stdout_line(line);
    if (LogFile* f = g_file.load()) f->write_line(line);
}

}  // namespace qlog
