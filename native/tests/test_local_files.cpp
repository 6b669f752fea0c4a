// The local file commands in a temporary folder: answers, the system's error
// texts, and the refusals that keep a mistake from destroying files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "test_support.h"

namespace {

using lib::Json;
namespace fs = std::filesystem;

// The command is called by name through the shared core. A call that is not ok becomes
// {"rejected": text}, so a refusal and a normal answer can both be compared with one EXPECT_EQ.
// Otherwise the answer text is parsed into Json, and the flag the parser sets is not checked.
Json run(std::string_view name, const Json& args) {
    auto& core = testing_support::lasting_core();
    auto a = testing_support::call(lib::program_commands(), core.app, name, args);
    if (!a.ok) return Json{{"rejected", testing_support::error_text(a)}};
    bool ok = false;
    return lib::parse_or_discard(a.json, ok);
}

// File commands answer with success and error together. kOk is the success shape with a null
// error, and failure builds the same shape carrying an error text.
const Json kOk = Json{{"success", true}, {"error", nullptr}};
Json failure(const std::string& text) { return Json{{"success", false}, {"error", text}}; }
Json rejected(const std::string& text) { return Json{{"rejected", text}}; }

// The file is read in binary mode so that bytes and line endings are compared exactly as stored.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// The temporary stream closes at the end of the statement, so the content is on disk before the
// next line runs.
void spit(const fs::path& p, std::string_view s) { std::ofstream(p, std::ios::binary) << s; }

class LocalFiles : public ::testing::Test {
protected:
    // Each test gets its own TempDir. p builds a path inside it, and s gives the same path as a
    // string for Json arguments.
    testing_support::TempDir dir;
    fs::path p(const std::string& rel) const { return dir.path() / rel; }
    std::string s(const std::string& rel) const { return p(rel).string(); }
};

// A directory symlink, a file whose modified time is before 1970, and a file whose name is not
// valid UTF-8 are all listed next to plain files and a folder, so the order and every record field
// can be checked in one listing.
TEST_F(LocalFiles, ListRecordsAndOrder) {
    spit(p("b.txt"), "12345");
    spit(p("A.txt"), "");
    fs::create_directory(p("zdir"));
    // The link points at a folder, yet the listing reports it as a symlink and not a folder
    // (files[4]), so it sorts among the files.
    fs::create_directory_symlink(p("zdir"), p("link"));
    spit(p("old"), "");
    ::truncate(s("old").c_str(), 0);
    // UTIME_OMIT leaves the access time unchanged. The second entry sets the modified time to one
    // day before the epoch, and the listing reports that as a null modified (files[5]).
    struct timespec times[2] = {{0, UTIME_OMIT}, {-86400, 0}};  // before 1970
    ::utimensat(AT_FDCWD, s("old").c_str(), times, 0);
    // This name is not valid UTF-8. The listing shows it with U+FFFD in place of the bad byte, and
    // it sorts by that text.
    std::string raw_name = std::string("bad\xFFname");
    spit(dir.path() / raw_name, "");

    auto answer = run("local_list", Json{{"path", dir.path().string()}});
    ASSERT_EQ(answer["success"], true) << answer;
    EXPECT_TRUE(answer["error"].is_null());
    std::vector<std::string> names;
    for (auto& e : answer["files"]) names.push_back(e["name"]);
    // The folder comes first, then files by lower-cased name: a.txt, b.txt, bad…name, link, old.
    EXPECT_EQ(names, (std::vector<std::string>{"zdir", "A.txt", "b.txt", "bad\xEF\xBF\xBDname", "link", "old"}));
    auto& files = answer["files"];
    EXPECT_EQ(files[0]["isDirectory"], true);
    EXPECT_EQ(files[0]["size"], 0);
    EXPECT_EQ(files[0]["path"], s("zdir"));
    EXPECT_EQ(files[2]["size"], 5);
    EXPECT_TRUE(files[2]["modified"].is_number());
    EXPECT_EQ(files[4]["isSymlink"], true);
    EXPECT_EQ(files[4]["isDirectory"], false);
    EXPECT_TRUE(files[5]["modified"].is_null());
    std::vector<std::string> keys;
    for (auto& [k, v] : files[0].items()) keys.push_back(k);
    // The test also fixes the key order of each record, not only the values.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "size", "isDirectory", "isSymlink", "modified"}));

    // A trailing slash is not doubled.
    auto slashed = run("local_list", Json{{"path", dir.path().string() + "/"}});
    // With the extra slash, the record path is still the folder joined with the name by a single
    // slash.
    EXPECT_EQ(slashed["files"][0]["path"], s("zdir"));

    EXPECT_EQ(run("local_list", Json{{"path", s("missing")}}),
              (Json{{"success", false}, {"files", Json::array()}, {"error", "No such file or directory"}}));
}

// The working folder is restored before any ASSERT, so a failing check cannot leave the process in
// the temporary folder. Paths are then given relative, as "here".
TEST_F(LocalFiles, EmptyPathListsTheWorkingFolder) {
    auto old = fs::current_path();
    fs::current_path(dir.path());
    spit(p("here"), "");
    auto answer = run("local_list", Json{{"path", ""}});
    fs::current_path(old);
    ASSERT_EQ(answer["files"].size(), 1u) << answer;
    EXPECT_EQ(answer["files"][0]["path"], "here");
}

// ScopedEnv sets HOME only for this scope. The home command answers with a bare string, and the
// drive list holds only "/".
TEST_F(LocalFiles, HomeAndDrives) {
    testing_support::ScopedEnv home("HOME", "/some/home");
    EXPECT_EQ(run("local_get_home", Json::object()), "/some/home");
    EXPECT_EQ(run("local_get_drives", Json::object()), Json::array({"/"}));
}

// Parent folders are created as needed, and creating an existing folder succeeds. A path ending in
// ".." is refused with the command's own text rather than the system's.
TEST_F(LocalFiles, Mkdir) {
    EXPECT_EQ(run("local_mkdir", Json{{"path", s("a/b/c")}}), kOk);
    EXPECT_TRUE(fs::is_directory(p("a/b/c")));
    EXPECT_EQ(run("local_mkdir", Json{{"path", s("a/b/c")}}), kOk);
    spit(p("file"), "");
    EXPECT_EQ(run("local_mkdir", Json{{"path", s("file/x")}}), failure("Not a directory"));
    EXPECT_EQ(run("local_mkdir", Json{{"path", s("a/..")}}), failure("Invalid file name \"..\""));
}

// A symlink inside tree points outside it. Deleting tree must remove the link itself without
// following it, which outside/keep checks later.
TEST_F(LocalFiles, DeleteTable) {
    fs::create_directories(p("tree/sub"));
    spit(p("tree/sub/f"), "f");
    auto outside = p("outside");
    fs::create_directories(outside);
    spit(outside / "keep", "k");
    fs::create_directory_symlink(outside, p("tree/sub/out"));
    fs::create_directory_symlink(outside, p("dirlink"));
    spit(p("file"), "x");

    struct Row {
        std::string path;
        bool dir;
        Json expected;
    };
    // The rows run in order. Refusals come first, and successful deletes last. "", "/", "//" and a
    // path ending in "/.." are refused whatever isDirectory says. dirlink fails as a folder delete
    // but is removed as a plain entry.
    std::vector<Row> rows = {
        {"", true, failure("Refusing to delete \"\"")},
        {"/", true, failure("Refusing to delete \"/\"")},
        {"//", false, failure("Refusing to delete \"//\"")},
        {s("tree") + "/..", true, failure("Refusing to delete \"" + s("tree") + "/..\"")},
        {s("tree"), false, failure("Is a directory")},
        {s("file"), true, failure("Not a directory")},
        {s("dirlink"), true, failure("Not a directory")},
        {s("missing"), false, failure("No such file or directory")},
        {s("file"), false, kOk},
        {s("tree"), true, kOk},
        {s("dirlink"), false, kOk},
    };
    for (auto& row : rows)
        EXPECT_EQ(run("local_delete", Json{{"path", row.path}, {"isDirectory", row.dir}}), row.expected) << row.path;
    EXPECT_FALSE(fs::exists(p("tree")));
    EXPECT_EQ(slurp(outside / "keep"), "k");
    // An isDirectory that is not a boolean is rejected before any file is touched.
    EXPECT_TRUE(run("local_delete", Json{{"path", s("x")}, {"isDirectory", "yes"}}).contains("rejected"));
}

TEST_F(LocalFiles, CopyTable) {
    spit(p("src"), "new content");
    ::chmod(s("src").c_str(), 0640);
    spit(p("dst"), "old content that is longer");
    fs::create_directory(p("folder"));
    ::mkfifo(s("fifo").c_str(), 0600);

    // Copying over a longer file must leave only the new bytes, and the source's 0640 mode is
    // carried to the destination.
    EXPECT_EQ(run("local_copy", Json{{"source", s("src")}, {"destination", s("dst")}}), kOk);
    EXPECT_EQ(slurp(p("dst")), "new content");
    struct stat st {};
    ::stat(s("dst").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(run("local_copy", Json{{"source", s("src")}, {"destination", s("fresh")}}), kOk);
    EXPECT_EQ(slurp(p("fresh")), "new content");

    // Both panes in one folder: refused, and the file keeps its content.
    EXPECT_EQ(run("local_copy", Json{{"source", s("src")}, {"destination", s("src")}}),
              failure("Source and destination are the same file"));
    // The same file is also detected when it is spelled differently through folder/...
    EXPECT_EQ(run("local_copy", Json{{"source", s("src")}, {"destination", s("folder") + "/../src"}}),
              failure("Source and destination are the same file"));
    EXPECT_EQ(slurp(p("src")), "new content");
    EXPECT_EQ(run("local_copy", Json{{"source", s("missing")}, {"destination", s("x")}}),
              failure("No such file or directory"));
    EXPECT_EQ(run("local_copy", Json{{"source", s("folder")}, {"destination", s("x")}}), failure("Is a directory"));
    EXPECT_EQ(run("local_copy", Json{{"source", s("fifo")}, {"destination", s("x")}}), failure("Not a regular file"));
    EXPECT_EQ(run("local_copy", Json{{"source", s("src")}, {"destination", s("folder")}}), failure("Is a directory"));
    EXPECT_EQ(run("local_copy", Json{{"source", s("src")}, {"destination", s("no/dir/x")}}),
              failure("No such file or directory"));
    // None of the failed copies may leave a file ending in .part behind.
    for (auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
}

// The text is returned byte for byte, with \r\n kept. Bytes that are not UTF-8 are rejected. The
// limit is 16u<<20 = 16777216 bytes: a file of exactly that size is read, and one byte more is
// refused.
TEST_F(LocalFiles, ReadTextFile) {
    spit(p("key"), "-----BEGIN KEY-----\r\nabc\n");
    spit(p("binary"), "\x80\x81");
    fs::create_directory(p("folder"));
    EXPECT_EQ(run("local_read_text_file", Json{{"path", s("key")}}), "-----BEGIN KEY-----\r\nabc\n");
    EXPECT_EQ(run("local_read_text_file", Json{{"path", s("binary")}}), rejected("stream did not contain valid UTF-8"));
    EXPECT_EQ(run("local_read_text_file", Json{{"path", s("missing")}}), rejected("No such file or directory"));
    EXPECT_EQ(run("local_read_text_file", Json{{"path", s("folder")}}), rejected("Is a directory"));
    spit(p("limit"), std::string(16u << 20, 'k'));
    spit(p("over"), std::string((16u << 20) + 1, 'k'));
    EXPECT_EQ(run("local_read_text_file", Json{{"path", s("limit")}}).get<std::string>().size(), 16u << 20);
    EXPECT_EQ(run("local_read_text_file", Json{{"path", s("over")}}), rejected("File too large (> 16777216 bytes)"));
}

}  // namespace
