// The log line format and the keep-one rotation at 40000 bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "lib/log.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

void write_file(const fs::path& p, std::size_t bytes) {
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The zone has an offset that is not a whole hour, and tzset makes the C library reread TZ. The
// line must still show UTC, with every field zero-padded, even for an empty message.
TEST(LogFormat, UtcZeroPaddedWhateverTheTimeZone) {
    testing_support::ScopedEnv tz("TZ", "Asia/Kathmandu");
    ::tzset();
    // 2026-03-05 07:03:09 UTC
    std::time_t t = 1772694189;
    EXPECT_EQ(qlog::format_line(qlog::Level::Info, "app_lib", "hello", t),
              "[2026-03-05][07:03:09][INFO][app_lib] hello\n");
    EXPECT_EQ(qlog::format_line(qlog::Level::Warn, "app_lib::agent", "[agent] x", t),
              "[2026-03-05][07:03:09][WARN][app_lib::agent] [agent] x\n");
    EXPECT_EQ(qlog::format_line(qlog::Level::Trace, "t", "", t), "[2026-03-05][07:03:09][TRACE][t] \n");
}

// On open, an existing file of 40000 bytes or more starts fresh at size 0. A smaller file is kept
// and appended to.
TEST(LogRotation, SizeAtStart) {
    struct {
        std::size_t existing;
        bool kept;
    } cases[] = {{40000, false}, {39999, true}, {0, true}};
    for (auto c : cases) {
        TempDir dir;
        auto p = dir.path() / "QuorvelDoda.log";
        write_file(p, c.existing);
        auto log = qlog::LogFile::open(p);
        ASSERT_TRUE(log);
        EXPECT_EQ((*log)->size(), c.kept ? c.existing : 0u) << c.existing;
        (*log)->write_line("\n");  // one byte: never crosses the limit from 39999
        EXPECT_EQ(fs::file_size(p), (c.kept ? c.existing : 0u) + 1);
    }
}

TEST(LogRotation, LineThatWouldCrossTheLimitStartsAFreshFile) {
    TempDir dir;
    auto p = dir.path() / "QuorvelDoda.log";
    write_file(p, 39990);
    auto log = std::move(*qlog::LogFile::open(p));
    std::string line(19, 'y');
    // 39990 + 20 = 40010 is over the limit, so the file restarts holding only this line.
    line += '\n';  // 20 bytes: 39990 + 20 > 40000
    log->write_line(line);
    EXPECT_EQ(read_file(p), line);
    EXPECT_EQ(log->size(), 20u);
}

// After "a\n" (2 bytes), 2 + 50000 is over the limit, so the file restarts and the big line is
// written whole at 50000 bytes. Any following line then restarts the file again.
TEST(LogRotation, OversizedLineIsWrittenWholeThenRotatedByTheNext) {
    TempDir dir;
    auto p = dir.path() / "QuorvelDoda.log";
    auto log = std::move(*qlog::LogFile::open(p));
    log->write_line("a\n");
    std::string big(50000, 'z');
    log->write_line(big);
    EXPECT_EQ(fs::file_size(p), 50000u);
    log->write_line("next\n");
    EXPECT_EQ(read_file(p), "next\n");
}

TEST(LogRotation, ExactlyAtTheLimitIsKept) {
    TempDir dir;
    auto p = dir.path() / "QuorvelDoda.log";
    write_file(p, 39995);
    auto log = std::move(*qlog::LogFile::open(p));
    log->write_line("1234\n");  // 39995 + 5 = 40000, not more than the limit
    EXPECT_EQ(fs::file_size(p), 40000u);
    // 40000 + 2 is over the limit, so this line restarts the file.
    log->write_line("x\n");
    EXPECT_EQ(read_file(p), "x\n");
}

// With umask 0, the folder and file modes come only from the code: 0700 for the folder and 0600
// for the file. umask is set back to 022 right after init.
TEST(LogSetup, PrivateFolderAndFile) {
    TempDir dir;
    ::umask(0);
    auto folder = dir.path() / "state" / "logs";
    ASSERT_TRUE(qlog::init(folder, "QuorvelDoda.log"));
    ::umask(022);
    qlog::info("app_lib", "set-up test record");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / "QuorvelDoda.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(read_file(folder / "QuorvelDoda.log").find("][INFO][app_lib] set-up test record\n"),
              std::string::npos);
}
