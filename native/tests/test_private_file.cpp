// Secret files are private from creation; links and foreign files are refused.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folders.h"
#include "platform/private_file.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

// lstat reports a symlink's own mode, not its target's, and only the permission bits are kept for
// comparison.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// umask returns the previous mask, which the destructor puts back, so the changed mask never
// outlives one test.
struct Umask {
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

}  // namespace

// Under umask 0 a created file keeps exactly the mode it was opened with, so 0600 here proves the
// writer asks for owner-only bits itself.
TEST(PrivateFile, OwnerOnlyEvenUnderUmaskZero) {
    TempDir dir;
    Umask open_umask(0);
    auto p = dir.path() / "quorvel_key_x";
    ASSERT_TRUE(platform::write_new_private_file(p, "-----BEGIN KEY-----\n"));
    EXPECT_EQ(mode_of(p), 0600u);
    EXPECT_EQ(read_file(p), "-----BEGIN KEY-----\n");
}

TEST(PrivateFile, RefusesAPlantedLinkOrExistingFile) {
    TempDir dir;
    auto target = dir.path() / "elsewhere";
    std::ofstream(target) << "keep";
    auto link = dir.path() / "token";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // A symlink sitting at the destination must make the write fail without following it, so the
    // link's target keeps "keep".
    auto r = platform::write_new_private_file(link, "secret");
    EXPECT_FALSE(r);
    EXPECT_EQ(read_file(target), "keep");

    // An ordinary file that already exists is refused too: this call only creates new files.
    auto r2 = platform::write_new_private_file(target, "secret");
    EXPECT_FALSE(r2);
    EXPECT_EQ(read_file(target), "keep");
}

TEST(PrivateFile, ReplaceGoesThroughAFreshFileAndLeavesNoTemporary) {
    TempDir dir;
    Umask open_umask(0);
    auto p = dir.path() / "quorvelterm-agent.token";
    // The old file starts at 0644; after replacement it must be 0600 and be the only entry, so no
    // temporary file is left in the folder.
    std::ofstream(p) << "old";
    ::chmod(p.c_str(), 0644);
    ASSERT_TRUE(platform::replace_private_file(p, "new-token"));
    EXPECT_EQ(read_file(p), "new-token");
    EXPECT_EQ(mode_of(p), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(PrivateFile, ReplaceDoesNotWriteThroughALink) {
    TempDir dir;
    auto target = dir.path() / "victim";
    std::ofstream(target) << "keep";
    auto link = dir.path() / "token";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // The link is replaced by a plain file instead of being written through, so its target keeps
    // its old content.
    ASSERT_TRUE(platform::replace_private_file(link, "t"));
    EXPECT_EQ(read_file(target), "keep");  // the link itself was replaced
    EXPECT_FALSE(fs::is_symlink(link));
}

TEST(PrivateFile, RestrictTightensAFileAndRefusesLinks) {
    TempDir dir;
    auto p = dir.path() / "f";
    std::ofstream(p) << "x";
    ::chmod(p.c_str(), 0666);
    // An existing 0666 file is narrowed to 0600, while a symlink to that file and a path that does
    // not exist are both refused.
    ASSERT_TRUE(platform::restrict_to_current_user(p));
    EXPECT_EQ(mode_of(p), 0600u);

    auto link = dir.path() / "l";
    ::symlink(p.c_str(), link.c_str());
    EXPECT_FALSE(platform::restrict_to_current_user(link));
    EXPECT_FALSE(platform::restrict_to_current_user(dir.path() / "missing"));
}

TEST(Folders, FollowTheEnvironment) {
    TempDir dir;
    testing_support::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "d").string());
    testing_support::ScopedEnv state("XDG_STATE_HOME", (dir.path() / "s").string());
    testing_support::ScopedEnv home("HOME", (dir.path() / "h").string());
    testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() / "r").string());
    EXPECT_EQ(platform::data_dir(), dir.path() / "d" / "com.vdx.quorvelterm");
    EXPECT_EQ(platform::log_dir(), dir.path() / "s" / "com.vdx.quorvelterm" / "logs");
    EXPECT_EQ(platform::home_dir(), dir.path() / "h");
    // Only the runtime folder is created; the other folders are compared as paths without being
    // made.
    fs::create_directories(dir.path() / "r");
    auto priv = platform::private_dir();
    ASSERT_TRUE(priv) << priv.error();
    EXPECT_EQ(*priv, dir.path() / "r" / "quorvelterm");
    EXPECT_EQ(mode_of(*priv), 0700u);
}

TEST(Folders, XdgFallbacksAndTmpPrivateFolder) {
    TempDir dir;
    testing_support::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    // A relative XDG_STATE_HOME is ignored, so the state folder falls back to HOME/.local/state
    // just as an unset XDG_DATA_HOME falls back to HOME/.local/share.
    testing_support::ScopedEnv rel("XDG_STATE_HOME", "relative/ignored");
    testing_support::ScopedEnv home("HOME", dir.path().string());
    testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    testing_support::ScopedEnv tmp("TMPDIR", dir.path().string());
    EXPECT_EQ(platform::data_dir(), dir.path() / ".local/share/com.vdx.quorvelterm");
    EXPECT_EQ(platform::state_dir(), dir.path() / ".local/state/com.vdx.quorvelterm");
    // With no runtime folder set, the private folder goes under TMPDIR and is named with the
    // user's numeric id.
    auto expected = dir.path() / ("quorvelterm-" + std::to_string(::getuid()));
    auto priv = platform::private_dir();
    ASSERT_TRUE(priv);
    EXPECT_EQ(*priv, expected);

    // A planted link in its place is refused.
    fs::remove(expected);
    fs::create_directories(dir.path() / "decoy");
    // A directory symlink planted at the expected name makes private_dir fail instead of using the
    // decoy folder.
    fs::create_directory_symlink(dir.path() / "decoy", expected);
    EXPECT_FALSE(platform::private_dir());
}

TEST(Folders, HomeFromPasswdWhenUnset) {
    // With HOME unset the home folder still comes out non-empty and absolute.
    testing_support::ScopedEnv home("HOME", std::nullopt);
    EXPECT_FALSE(platform::home_dir().empty());
    EXPECT_TRUE(platform::home_dir().is_absolute());
}
