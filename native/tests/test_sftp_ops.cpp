// The SFTP operations against a real sshd. The server runs on this machine as
// the current user, so the remote side is a local temporary folder the tests
// can prepare and inspect directly.
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "test_sftp_support.h"

using namespace sftp_testing;

namespace {

class SftpOps : public SftpTest {
protected:
    // The base SetUp may skip, for example when no server could be started. The early return
    // avoids connecting in that case.
    void SetUp() override {
        SftpTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(connect("ops", host_for(*server_)), kOk);
        remote_ = work() / "remote";
        local_ = work() / "local";
        fs::create_directories(remote_);
        fs::create_directories(local_);
    }
    // Fills in connectionId for the connection made in SetUp.
    Json op(std::string_view name, Json args) {
        args["connectionId"] = "ops";
        return run(name, args);
    }
    // r and l turn a relative name into a path under the remote and local folders.
    std::string r(const std::string& rel) const { return (remote_ / rel).string(); }
    std::string l(const std::string& rel) const { return (local_ / rel).string(); }
    fs::path remote_, local_;
};

std::vector<std::string> names(const Json& list) {
    std::vector<std::string> out;
    for (auto& e : list) out.push_back(e["name"]);
    return out;
}

TEST_F(SftpOps, ListRecordsOrderAndPaths) {
    spit(remote_ / "b", "bb");
    spit(remote_ / "A", "a");
    fs::create_directory(remote_ / "z");
    fs::create_directory_symlink(remote_ / "z", remote_ / "link");
    spit(remote_ / "back\\slash", "");
    auto list = op("sftp_list", {{"path", remote_.string()}});
    ASSERT_TRUE(list.is_array()) << list;
    // Directories come first, then everything else by byte order: "A" (65) sorts before "b" (98),
    // and "b" before "back\\slash" as its prefix.
    EXPECT_EQ(names(list), (std::vector<std::string>{"z", "A", "b", "back\\slash", "link"}));
    auto& z = list[0];
    EXPECT_EQ(z["path"], r("z"));
    EXPECT_EQ(z["isDirectory"], true);
    // permissions carries the file type bits as well, and 0x4000 is the POSIX directory type.
    EXPECT_EQ(z["permissions"].get<std::uint32_t>() & 0xF000u, 0x4000u);
    auto& b = list[2];
    EXPECT_EQ(b["size"], 2);
    EXPECT_EQ(b["isDirectory"], false);
    EXPECT_TRUE(b["modified"].is_number());
    // A link to a folder sorts among the files.
    EXPECT_EQ(list[4]["isSymlink"], true);
    // A link to a folder is flagged as a link, not as a directory.
    EXPECT_EQ(list[4]["isDirectory"], false);
    // Keys in their record order.
    std::vector<std::string> keys;
    for (auto& [k, v] : z.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "size", "isDirectory", "isSymlink", "modified",
                                              "permissions"}));
    // A trailing slash is not doubled; a backslash is an ordinary character.
    auto slashed = op("sftp_list", {{"path", remote_.string() + "/"}});
    EXPECT_EQ(slashed[0]["path"], r("z"));
    // The backslash is part of the name, not a separator, so this reads the empty file made above.
    EXPECT_EQ(op("sftp_read_text_file", {{"remotePath", r("back\\slash")}}), "");
    auto missing = op("sftp_list", {{"path", r("nope")}});
    EXPECT_EQ(missing, rejected("List failed: [SFTP(2)] no such file"));
}

TEST_F(SftpOps, ReadTextFileLimitsAndRefusals) {
    // The limit is 262144 bytes: a file of exactly that size is read, and one byte more is
    // refused.
    spit(remote_ / "exact", std::string(262144, 'x'));
    spit(remote_ / "over", std::string(262145, 'x'));
    spit(remote_ / "latin1", "caf\xE9");
    spit(remote_ / "hello", "h\xC3\xA9llo\n");
    fs::create_symlink(remote_ / "hello", remote_ / "link");
    ::mkfifo((remote_ / "fifo").c_str(), 0600);
    auto read = [&](const std::string& p) { return op("sftp_read_text_file", {{"remotePath", p}}); };
    EXPECT_EQ(read(r("hello")), "h\xC3\xA9llo\n");
    EXPECT_EQ(read(r("exact")).get<std::string>().size(), 262144u);
    EXPECT_EQ(read(r("over")), rejected("File too large (> 262144 bytes)"));
    // 0xE9 is é in Latin-1. As a lone byte at index 3 it is an incomplete UTF-8 sequence.
    EXPECT_EQ(read(r("latin1")), rejected("Not valid UTF-8: incomplete utf-8 byte sequence from index 3"));
    // A link is refused even though its target is a valid text file.
    EXPECT_EQ(read(r("link")), rejected("Refusing to follow a symlink on the remote path (security)."));
    // r("") ends in a slash and names the remote folder itself. Both the folder and the fifo are
    // refused.
    for (auto p : {r(""), r("fifo")})
        EXPECT_EQ(read(p), rejected("Remote path is not a regular file (device/dir/fifo refused)."));
    EXPECT_EQ(read(r("missing")), rejected("Stat failed: [SFTP(2)] no such file"));
    // A NUL inside the path is refused at stat with the library's error.
    EXPECT_EQ(read(r("he") + std::string(1, '\0') + "llo"),
              rejected("Stat failed: [Session(-34)] path provided contains a 0 byte"));
}

TEST_F(SftpOps, DownloadReplacesOnlyOnSuccess) {
    std::string content(3 * 1000 * 1000 + 17, '\0');
    // 3,000,017 bytes in a varying pattern, so a chunk written at the wrong offset shows up in the
    // comparison.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
    spit(remote_ / "data.bin", content);
    spit(local_ / "data.bin", "old");
    ::chmod(l("data.bin").c_str(), 0600);
    EXPECT_EQ(op("sftp_download", {{"remotePath", r("data.bin")}, {"localPath", l("data.bin")}}), kOk);
    EXPECT_EQ(slurp(local_ / "data.bin"), content);
    struct stat st {};
    ::stat(l("data.bin").c_str(), &st);
    // Replacing an existing file keeps its 0600 mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the replaced file keeps its mode

    spit(local_ / "keep", "precious");
    fs::create_symlink(remote_ / "data.bin", remote_ / "link");
    // Failed transfers answer {"success": false, "error": ...}, while list and read answer
    // "rejected".
    EXPECT_EQ(op("sftp_download", {{"remotePath", r("link")}, {"localPath", l("keep")}}),
              failure("Refusing to follow a symlink on the remote path (security)."));
    EXPECT_EQ(op("sftp_download", {{"remotePath", r("missing")}, {"localPath", l("new")}}),
              failure("Stat failed: [SFTP(2)] no such file"));
    EXPECT_FALSE(fs::exists(local_ / "new"));
    EXPECT_EQ(op("sftp_download", {{"remotePath", r("data.bin")}, {"localPath", l("no/such/dir/f")}}),
              failure("Create local failed: No such file or directory"));
    EXPECT_EQ(op("sftp_download", {{"remotePath", r("data.bin")}, {"localPath", local_.string()}}),
              failure("Create local failed: Is a directory"));
    EXPECT_EQ(slurp(local_ / "keep"), "precious");
    // Nothing half-made is left beside the targets.
    for (auto& e : fs::directory_iterator(local_))
        EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
}

TEST_F(SftpOps, ADownloadCutOffMidwayLeavesTheExistingFileIntact) {
    // A sparse 1 GiB file: the transfer runs long enough to be cut off, and
    // only what arrived before the cut takes disk space.
    {
        std::ofstream(remote_ / "big");
        // resize_file makes the file 1 GiB without writing its data.
        fs::resize_file(remote_ / "big", 1ull << 30);
    }
    spit(local_ / "big", "the user's own file");
    // Runs the download on another thread so this one can cut the session while it is in flight.
    auto pending = std::async(std::launch::async, [&] {
        return op("sftp_download", {{"remotePath", r("big")}, {"localPath", l("big")}});
    });
    // Size of the .part file in the local folder, or 0 when there is none.
    auto part_size = [&]() -> std::uintmax_t {
        std::error_code ec;
        for (auto& e : fs::directory_iterator(local_, ec))
            if (e.path().filename().string().ends_with(".part")) return fs::file_size(e.path(), ec);
        return 0;
    };
    // Polls for up to about 20 seconds until at least 1 MiB has landed in the part file.
    for (int i = 0; i < 20000 && part_size() < (1u << 20); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(part_size(), 1u << 20) << "the download never started writing";
    // Kills the server side while the download is running.
    server_->kill_sessions();
    auto answer = pending.get();
    EXPECT_EQ(answer["success"], false);
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("Download failed: [Session(")) << answer;
    // The user's file is unchanged and the part file is gone.
    EXPECT_EQ(slurp(local_ / "big"), "the user's own file");
    EXPECT_EQ(part_size(), 0u);
    // The dead connection stays registered until the page disconnects it.
    auto after = op("sftp_list", {{"path", remote_.string()}});
    // The broken connection still answers, with "List failed: " rather than "SFTP connection not
    // found".
    EXPECT_TRUE(after.contains("rejected") && after["rejected"].get<std::string>().starts_with("List failed: "))
        << after;
}

TEST_F(SftpOps, DownloadWithoutLocalPathGoesToDownloadsWithoutOverwriting) {
    auto config = work() / "config";
    fs::create_directories(config);
    // user-dirs.dirs sets the download folder as $HOME/Fetched. The answer shows $HOME expanded to
    // home().
    spit(config / "user-dirs.dirs", "# xdg\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    testing_support::ScopedEnv env("XDG_CONFIG_HOME", config.string());
    spit(remote_ / "report.txt", "v1");
    auto first = op("sftp_download", {{"remotePath", r("report.txt")}});
    EXPECT_EQ(first["success"], true) << first;
    EXPECT_EQ(first["localPath"], (home() / "Fetched" / "report.txt").string());
    auto second = op("sftp_download", {{"remotePath", r("report.txt")}, {"localPath", nullptr}});
    // A null localPath acts like a missing one. The name is taken, so " (1)" goes before the
    // extension.
    EXPECT_EQ(second["localPath"], (home() / "Fetched" / "report (1).txt").string());
    EXPECT_EQ(slurp(home() / "Fetched" / "report (1).txt"), "v1");
    // ".." is refused as a file name instead of resolving to a parent folder.
    EXPECT_EQ(op("sftp_download", {{"remotePath", remote_.string() + "/.."}}), failure("Invalid file name \"..\""));
}

TEST_F(SftpOps, UploadCreatesReplacesAndRefuses) {
    std::string content(2 * 1000 * 1000 + 5, 'u');
    spit(local_ / "up.bin", content);
    EXPECT_EQ(op("sftp_upload", {{"localPath", l("up.bin")}, {"remotePath", r("up.bin")}}), kOk);
    EXPECT_EQ(slurp(remote_ / "up.bin"), content);
    struct stat st {};
    ::stat(r("up.bin").c_str(), &st);
    // The expected mode is 0644 less the previous umask, which umask returns.
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(::umask(022)));
    spit(local_ / "small", "small");
    EXPECT_EQ(op("sftp_upload", {{"localPath", l("small")}, {"remotePath", r("up.bin")}}), kOk);
    // A smaller upload over a larger file leaves only the new bytes.
    EXPECT_EQ(slurp(remote_ / "up.bin"), "small");

    EXPECT_EQ(op("sftp_upload", {{"localPath", l("missing")}, {"remotePath", r("up.bin")}}),
              failure("Open local failed: No such file or directory"));
    EXPECT_EQ(op("sftp_upload", {{"localPath", local_.string()}, {"remotePath", r("up.bin")}}),
              failure("Open local failed: Is a directory"));
    // The failed uploads above did not touch the remote file.
    EXPECT_EQ(slurp(remote_ / "up.bin"), "small");
    EXPECT_EQ(op("sftp_upload", {{"localPath", l("small")}, {"remotePath", r("no/dir/x")}}),
              failure("Create remote failed: [SFTP(2)] no such file"));
}

TEST_F(SftpOps, MkdirRenameDeleteTexts) {
    EXPECT_EQ(op("sftp_mkdir", {{"path", r("new")}}), kOk);
    EXPECT_TRUE(fs::is_directory(remote_ / "new"));
    EXPECT_EQ(op("sftp_mkdir", {{"path", r("a/b")}}), failure("Mkdir failed: [SFTP(2)] no such file"));
    spit(remote_ / "f", "1");
    EXPECT_EQ(op("sftp_rename", {{"from", r("f")}, {"to", r("g")}}), kOk);
    EXPECT_EQ(slurp(remote_ / "g"), "1");
    EXPECT_EQ(op("sftp_rename", {{"from", r("f")}, {"to", r("h")}}), failure("Rename failed: [SFTP(2)] no such file"));
    // A name typed as ".." would move the file into another folder.
    EXPECT_EQ(op("sftp_rename", {{"from", r("g")}, {"to", r("..")}}), failure("Invalid file name \"..\""));
    // "." is refused as a name the same way as "..".
    EXPECT_EQ(op("sftp_mkdir", {{"path", r(".")}}), failure("Invalid file name \".\""));
    EXPECT_EQ(slurp(remote_ / "g"), "1");
    EXPECT_EQ(op("sftp_delete", {{"path", r("g")}, {"isDirectory", false}}), kOk);
    EXPECT_EQ(op("sftp_delete", {{"path", r("g")}, {"isDirectory", false}}),
              failure("Unlink failed: [SFTP(2)] no such file"));
    // A folder deleted with isDirectory false fails and stays in place.
    EXPECT_EQ(op("sftp_delete", {{"path", r("new")}, {"isDirectory", false}}).at("success"), false);
    EXPECT_TRUE(fs::is_directory(remote_ / "new"));
    EXPECT_EQ(op("sftp_delete", {{"path", r("new")}, {"isDirectory", true}}), kOk);
    EXPECT_FALSE(fs::exists(remote_ / "new"));
    // Refused outright: the root, an empty path, a path ending in "/..", and ".".
    for (std::string p : std::vector<std::string>{"/", "", r("new") + "/..", "."})
        EXPECT_EQ(op("sftp_delete", {{"path", p}, {"isDirectory", true}}), failure("Refusing to delete \"" + p + "\""));
    // A missing isDirectory is an argument error.
    auto bad_args = op("sftp_delete", {{"path", r("x")}});
    EXPECT_TRUE(bad_args.contains("rejected")) << bad_args;
}

TEST_F(SftpOps, RecursiveDeleteNeverFollowsALinkOutOfTheTree) {
    auto outside = work() / "outside";
    fs::create_directories(outside / "deep");
    spit(outside / "deep" / "keep", "k");
    fs::create_directories(remote_ / "tree" / "sub" / "subsub");
    spit(remote_ / "tree" / "sub" / "subsub" / "f", "f");
    spit(remote_ / "tree" / "top", "t");
    fs::create_directory_symlink(outside, remote_ / "tree" / "sub" / "out");
    fs::create_symlink(outside / "deep" / "keep", remote_ / "tree" / "file-link");
    // The tree holds a link to an outside folder and a link to an outside file. The delete removes
    // the links and leaves their targets.
    EXPECT_EQ(op("sftp_delete", {{"path", r("tree")}, {"isDirectory", true}}), kOk);
    EXPECT_FALSE(fs::exists(remote_ / "tree"));
    EXPECT_EQ(slurp(outside / "deep" / "keep"), "k");
}

TEST_F(SftpOps, UnknownConnectionsAndDisconnect) {
    Json id{{"connectionId", "never"}};
    auto with = [&](Json extra) {
        extra["connectionId"] = "never";
        return extra;
    };
    // Unknown ids come back as "rejected" from list and read, but as failures from mkdir, upload
    // and download.
    EXPECT_EQ(run("sftp_list", with({{"path", "/"}})), rejected("SFTP connection not found"));
    EXPECT_EQ(run("sftp_read_text_file", with({{"remotePath", "/etc/hostname"}})),
              rejected("SFTP connection not found"));
    EXPECT_EQ(run("sftp_mkdir", with({{"path", "/x"}})), failure("SFTP connection not found"));
    EXPECT_EQ(run("sftp_upload", with({{"localPath", "/x"}, {"remotePath", "/y"}})), failure("SFTP connection not found"));
    EXPECT_EQ(run("sftp_download", with({{"remotePath", "/x"}, {"localPath", "/y"}})),
              failure("SFTP connection not found"));
    // Disconnecting an unknown id, or the same id twice, still succeeds.
    EXPECT_EQ(run("sftp_disconnect", id), kOk);
    EXPECT_EQ(run("sftp_disconnect", Json{{"connectionId", "ops"}}), kOk);
    EXPECT_EQ(run("sftp_disconnect", Json{{"connectionId", "ops"}}), kOk);
    EXPECT_EQ(op("sftp_list", {{"path", "/"}}), rejected("SFTP connection not found"));
}

TEST_F(SftpOps, RemoteToRemoteCopyLeavesNoScratchFile) {
    // A second connection to the same server serves as the copy's target.
    ASSERT_EQ(connect("other", host_for(*server_)), kOk);
    std::string content(1000 * 1000 + 3, 'r');
    spit(remote_ / "src", content);
    fs::create_directories(work() / "dest");
    auto copy = [&](const std::string& from, const std::string& to) {
        return op("sftp_remote_copy",
                  {{"remotePath", from}, {"toConnectionId", "other"}, {"toPath", (work() / "dest" / to).string()}});
    };
    EXPECT_EQ(copy(r("src"), "copy"), kOk);
    EXPECT_EQ(slurp(work() / "dest" / "copy"), content);
    // A missing source fails at stat. A missing target folder fails when the remote file is
    // created.
    EXPECT_EQ(copy(r("missing"), "copy2"), failure("Stat failed: [SFTP(2)] no such file"));
    EXPECT_EQ(copy(r("src"), "no/dir"), failure("Create remote failed: [SFTP(2)] no such file"));
    // No scratch file starting with "quorvel_" is left in the home folder.
    for (auto& e : fs::directory_iterator(home()))
        EXPECT_FALSE(e.path().filename().string().starts_with("quorvel_")) << e.path();
}

}  // namespace
