// Session recordings on disk: exact bytes of the log and meta files, reading
// damaged logs, the list's order, and paths from the page that try to leave
// the logs folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "catalogue/session_log.h"
#include "test_support.h"

using lib::Json;
using testing_support::call;
using testing_support::error_text;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Uses lstat, so a symlink reports its own mode and not its target's. If the path is missing, the
// EXPECT fails the calling test and the result is 0 from the zeroed struct.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// Every entry under `dir` (links not followed) with its kind, size and
// change time: equal snapshots mean nothing was created, written or removed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // Iteration errors go into ec instead of throwing. A folder that cannot be opened compares
    // equal to the end iterator and gives an empty map.
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // The key is the full path. The value joins st_mode (type and permission bits), size and
        // mtime to the nanosecond, so a rewrite of the same length still changes the entry.
        out[it->path().string()] = std::to_string(st.st_mode) + "/" + std::to_string(st.st_size) + "/" +
                                   std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
}

// Members are built in declaration order. The temp folder exists before data is derived from it,
// and both variables are set before core is constructed. Logs land under
// data/com.vdx.quorvelterm/logs, and localUser is alice.
struct LogsHome {
    testing_support::TempDir tmp;
    fs::path data = tmp.path() / "data";
    testing_support::ScopedEnv xdg{"XDG_DATA_HOME", data.string()};
    testing_support::ScopedEnv user{"USERNAME", std::string("alice")};
    fs::path root = data / "com.vdx.quorvelterm" / "logs";
    testing_support::Core core;
    const lib::CommandTable& t = lib::program_commands();

    // Sends one command through the program's command table with the core's app. The Answer
    // carries an ok flag and the reply as JSON text.
    lib::Answer run(std::string_view name, const Json& args) { return call(t, core.app, name, args); }
    // Every start in these tests sends the same host name, address and user. Callers read path and
    // startedAt from the parsed answer.
    Json start(const std::string& host, const std::string& session) {
        auto a = run("session_log_start", Json{{"hostId", host}, {"sessionId", session}, {"hostName", "Web"},
                                               {"hostAddress", "10.0.0.5:22"}, {"username", "root"}});
        EXPECT_TRUE(a.ok) << a.json;
        return Json::parse(a.json);
    }
};

// Builds the exact text expected in a meta file: pretty-printed with two-space indents, keys in a
// fixed order, endedAt written as null while open, and no final line feed. host, session and path
// are pasted in unescaped, so they must hold no quote or backslash.
std::string meta_file(const std::string& host, const std::string& session, std::uint64_t started,
                      std::optional<std::uint64_t> ended, std::uint64_t bytes, const std::string& path) {
    return "{\n"
           "  \"hostId\": \"" + host + "\",\n"
           "  \"sessionId\": \"" + session + "\",\n"
           "  \"hostName\": \"Web\",\n"
           "  \"hostAddress\": \"10.0.0.5:22\",\n"
           "  \"username\": \"root\",\n"
           "  \"localUser\": \"alice\",\n"
           "  \"startedAt\": " + std::to_string(started) + ",\n"
           "  \"endedAt\": " + (ended ? std::to_string(*ended) : "null") + ",\n"
           "  \"bytes\": " + std::to_string(bytes) + ",\n"
           "  \"path\": \"" + path + "\"\n"
           "}";
}

}  // namespace

TEST(SessionLog, StartAppendEndWritesExactBytes) {
    LogsHome home;
    Json meta = home.start("h_1", "ab12-cd34-ef56");
    // The log is root/hostId/sessionId.log, and the meta sits beside it as sessionId.meta.json.
    const std::string log = (home.root / "h_1" / "ab12-cd34-ef56.log").string();
    const fs::path meta_path = home.root / "h_1" / "ab12-cd34-ef56.meta.json";
    std::uint64_t started = meta["startedAt"].get<std::uint64_t>();
    // The answer is compact JSON in the same key order as the meta file. startedAt is copied from
    // the answer because it is clock time. path is the absolute log path.
    EXPECT_EQ(lib::to_text(meta),
              R"({"hostId":"h_1","sessionId":"ab12-cd34-ef56","hostName":"Web","hostAddress":"10.0.0.5:22",)"
              R"("username":"root","localUser":"alice","startedAt":)" + std::to_string(started) +
                  R"(,"endedAt":null,"bytes":0,"path":")" + log + R"("})");
    EXPECT_EQ(slurp(meta_path), meta_file("h_1", "ab12-cd34-ef56", started, std::nullopt, 0, log));
    EXPECT_EQ(slurp(log), "");

    // Mixes a double quote, CR LF, a tab, an ESC byte and the two UTF-8 bytes of é to exercise
    // escaping in the log line.
    const std::string chunk = "say \"hi\"\r\nnext\tline\x1b[0m \xc3\xa9";
    EXPECT_EQ(home.run("session_log_append", Json{{"logPath", log}, {"dir", "out"}, {"data", "$ "}}).json, "null");
    EXPECT_EQ(home.run("session_log_append", Json{{"logPath", log}, {"dir", "out"}, {"data", chunk}}).json, "null");
    EXPECT_EQ(home.run("session_log_end", Json{{"logPath", log}, {"bytes", 42}}).json, "null");

    std::string text = slurp(log);
    std::regex lines(
        R"re(\{"ts":(\d+),"dir":"out","data":"\$ "\}\n)re"
        R"re(\{"ts":(\d+),"dir":"out","data":"say \\"hi\\"\\r\\nnext\\tline\\u001b\[0m )re"
        "\xc3\xa9"
        R"re("\}\n)re");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, lines)) << text;
    // Timestamps never run backwards: start <= first append <= second append.
    EXPECT_GE(std::stoull(m[1]), started);
    EXPECT_GE(std::stoull(m[2]), std::stoull(m[1]));

    // end sets endedAt to a number no earlier than the last append. bytes is stored as given (42),
    // not counted from the log.
    std::string ended_text = slurp(meta_path);
    auto ended = Json::parse(ended_text)["endedAt"];
    ASSERT_TRUE(ended.is_number_unsigned()) << ended_text;
    EXPECT_GE(ended.get<std::uint64_t>(), std::stoull(m[2]));
    EXPECT_EQ(ended_text, meta_file("h_1", "ab12-cd34-ef56", started, ended.get<std::uint64_t>(), 42, log));

    // read returns entries in file order and unescapes data back to the original chunk.
    auto read = home.run("session_log_read", Json{{"logPath", log}});
    auto entries = Json::parse(read.json);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1]["data"], chunk);
    EXPECT_EQ(lib::to_text(entries[0]), R"({"ts":)" + std::string(m[1]) + R"(,"dir":"out","data":"$ "})");

    // Private from the first byte, the folders included.
    EXPECT_EQ(mode_of(home.root.parent_path()), 0700u);
    // Everything the start created is private: folders up to the app folder are 0700, and the log
    // and meta are 0600.
    EXPECT_EQ(mode_of(home.root), 0700u);
    EXPECT_EQ(mode_of(home.root / "h_1"), 0700u);
    EXPECT_EQ(mode_of(log), 0600u);
    EXPECT_EQ(mode_of(meta_path), 0600u);
    // The meta's rewrite leaves no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.root / "h_1"), fs::directory_iterator()), 2);

    // Appends after the end still land; starting the same ids again keeps the lines.
    home.run("session_log_append", Json{{"logPath", log}, {"dir", "out"}, {"data", "late"}});
    // A second start with the same ids keeps the existing lines: two appends plus the late one
    // make 3 entries. It also rewrites the meta with endedAt null again.
    home.start("h_1", "ab12-cd34-ef56");
    EXPECT_EQ(Json::parse(home.run("session_log_read", Json{{"logPath", log}}).json).size(), 3u);
    EXPECT_TRUE(Json::parse(slurp(meta_path))["endedAt"].is_null());
}

TEST(SessionLog, ReadSkipsBrokenLinesAndTakesCrlf) {
    LogsHome home;
    std::string log = home.start("h_1", "s1")["path"];
    const std::string good = "{\"ts\":1,\"dir\":\"out\",\"data\":\"a\"}";
    // Line by line, the read drops blank and whitespace-only lines, broken JSON, a missing key, a
    // negative ts, null data, text after the object, and a non-object. It keeps an extra key,
    // surrounding spaces, any key order, and a last line with no line feed.
    spit(log, good + "\n"
              "\n"
              "   \t \n"
              "{\"ts\":2,\"dir\":\"out\",\"data\":\n"                               // broken JSON
              "{\"ts\":3,\"dir\":\"out\",\"data\":\"b\",\"extra\":[1]}\n"          // extra key: kept
              "{\"ts\":4,\"dir\":\"out\"}\n"                                       // missing key
              "{\"ts\":-5,\"dir\":\"out\",\"data\":\"x\"}\n"                       // wrong type
              "{\"ts\":6,\"dir\":\"out\",\"data\":null}\n"                         // null data
              "{\"ts\":7,\"dir\":\"out\",\"data\":\"x\"} {}\n"                     // something after the object
              "[1,2]\n"
              "  {\"data\":\"c\",\"dir\":\"in\",\"ts\":8}  \n"                     // white space around, any order
              "{\"ts\":9,\"dir\":\"out\",\"data\":\"last\"}");                     // no final line feed
    auto a = home.run("session_log_read", Json{{"logPath", log}});
    ASSERT_TRUE(a.ok) << a.json;
    // Only ts 1, 3, 8 and 9 survive. Output keys are always ts, dir, data in that order, and the
    // extra key is gone.
    EXPECT_EQ(a.json, R"([{"ts":1,"dir":"out","data":"a"},{"ts":3,"dir":"out","data":"b"},)"
                      R"({"ts":8,"dir":"in","data":"c"},{"ts":9,"dir":"out","data":"last"}])");

    std::string lf = good + "\n{\"ts\":2,\"dir\":\"out\",\"data\":\"z\"}\n";
    std::string crlf = good + "\r\n{\"ts\":2,\"dir\":\"out\",\"data\":\"z\"}\r\n";
    spit(log, lf);
    auto with_lf = home.run("session_log_read", Json{{"logPath", log}}).json;
    spit(log, crlf);
    // CR LF endings give the same answer as LF alone, so the CR is dropped before parsing.
    EXPECT_EQ(home.run("session_log_read", Json{{"logPath", log}}).json, with_lf);

    // Invalid UTF-8 anywhere fails the whole read instead of skipping the bad line.
    spit(log, good + "\n\xff\xfe\n");
    EXPECT_EQ(error_text(home.run("session_log_read", Json{{"logPath", log}})),
              "read log: stream did not contain valid UTF-8");
    fs::remove(log);
    // A missing file is an error prefixed "read log: ", not an empty list.
    EXPECT_TRUE(error_text(home.run("session_log_read", Json{{"logPath", log}})).starts_with("read log: No such file"));
}

TEST(SessionLog, ListTakesMetasOneFolderDownNewestFirst) {
    LogsHome home;
    home.start("h_0", "made");  // makes the folders; its start time is now, so it lists first
    // Compact meta builder. A nullopt start omits startedAt, "absent" omits endedAt, and any other
    // ended text is inserted raw. The unknown key "other" is added every time.
    auto meta = [](std::string session, std::optional<std::uint64_t> started, const char* ended = "null") {
        std::string s = "{\"hostId\":\"h\",\"sessionId\":\"" + session +
                        "\",\"hostName\":\"\",\"hostAddress\":\"\",\"username\":\"\",\"localUser\":\"\",";
        if (started) s += "\"startedAt\":" + std::to_string(*started) + ",";
        if (std::string_view(ended) != "absent") s += "\"endedAt\":" + std::string(ended) + ",";
        return s + "\"bytes\":0,\"path\":\"p\",\"other\":1}";
    };
    fs::create_directories(home.root / "h_a");
    fs::create_directories(home.root / "h_b");
    spit(home.root / "h_a" / "old.meta.json", meta("old", 100, "150"));
    spit(home.root / "h_a" / "tie1.meta.json", meta("tie1", 300));
    spit(home.root / "h_b" / "tie2.meta.json", meta("tie2", 300, "absent"));
    spit(home.root / "h_b" / "new.meta.json", meta("new", 500));
    spit(home.root / "h_b" / "nostart.meta.json", meta("nostart", std::nullopt));
    spit(home.root / "h_b" / "broken.meta.json", "{");
    spit(home.root / "h_b" / "other.json", meta("other", 999));
    spit(home.root / "h_b" / "x.meta.json.bak", meta("bak", 999));
    // Not listed: a meta at the root itself, files not ending in .meta.json, one without
    // startedAt, broken JSON, and a meta two folders down.
    spit(home.root / "root.meta.json", meta("root", 999));
    fs::create_directories(home.root / "h_b" / "deeper");
    spit(home.root / "h_b" / "deeper" / "deep.meta.json", meta("deep", 999));
    // A host folder that is a link is not followed.
    fs::create_directories(home.tmp.path() / "elsewhere");
    spit(home.tmp.path() / "elsewhere" / "far.meta.json", meta("far", 999));
    // The link points at a folder holding a valid-looking meta, so listing "far" would mean the
    // link was followed.
    fs::create_directory_symlink(home.tmp.path() / "elsewhere", home.root / "h_link");

    auto a = home.run("session_log_list", Json::object());
    ASSERT_TRUE(a.ok) << a.json;
    auto list = Json::parse(a.json);
    std::vector<std::string> ids;
    for (auto& m : list) ids.push_back(m["sessionId"]);
    // Five are listed: made, new, tie1, tie2 and old.
    ASSERT_EQ(ids.size(), 5u) << a.json;
    // Sorted by startedAt descending: now, then 500, then the two 300s, then 100. Ties come in no
    // fixed order, hence the set comparison.
    EXPECT_EQ(ids[0], "made");
    EXPECT_EQ(ids[1], "new");
    EXPECT_EQ((std::set<std::string>{ids[2], ids[3]}), (std::set<std::string>{"tie1", "tie2"}));
    EXPECT_EQ(ids[4], "old");
    // Unknown keys are dropped from listed metas.
    for (auto& m : list) EXPECT_FALSE(m.contains("other"));
    // Listed metas are rewritten in the fixed key order with compact spacing.
    EXPECT_EQ(lib::to_text(list[4]), R"({"hostId":"h","sessionId":"old","hostName":"","hostAddress":"",)"
                                     R"("username":"","localUser":"","startedAt":100,"endedAt":150,"bytes":0,"path":"p"})");
    for (auto& m : list) {
        if (m["sessionId"] == "tie2") {
            // A meta with no endedAt key lists with endedAt null.
            EXPECT_TRUE(m["endedAt"].is_null());
        }
    }
}

TEST(SessionLog, ListWithNoLogsAndDeleteOfGoneFiles) {
    LogsHome home;
    EXPECT_EQ(home.run("session_log_list", Json::object()).json, "[]");
    // Listing before any start creates the logs folder, already 0700.
    EXPECT_EQ(mode_of(home.root), 0700u);  // the list makes the folder

    std::string log = home.start("h_1", "s1")["path"];
    // delete removes both the log and its meta but keeps the now-empty host folder.
    EXPECT_EQ(home.run("session_log_delete", Json{{"logPath", log}}).json, "null");
    EXPECT_FALSE(fs::exists(log));
    EXPECT_FALSE(fs::exists(home.root / "h_1" / "s1.meta.json"));
    EXPECT_TRUE(fs::is_directory(home.root / "h_1"));
    // A second delete, and a delete in a host folder that never existed, both succeed with null.
    EXPECT_EQ(home.run("session_log_delete", Json{{"logPath", log}}).json, "null");
    EXPECT_EQ(home.run("session_log_delete", Json{{"logPath", (home.root / "nohost" / "x.log").string()}}).json, "null");

    // An end without a meta creates nothing.
    auto before = snapshot(home.tmp.path());
    auto end = home.run("session_log_end", Json{{"logPath", log}, {"bytes", 1}});
    // end reads the meta first. Without it the call fails with a "read meta: " text, and the
    // snapshot shows no log, meta or folder was touched.
    EXPECT_TRUE(error_text(end).starts_with("read meta: No such file or directory")) << end.json;
    EXPECT_EQ(snapshot(home.tmp.path()), before);
}

TEST(SessionLog, ArgumentErrors) {
    LogsHome home;
    std::string log = home.start("h_1", "s1")["path"];
    // Each case pairs a command and its arguments with the exact error text. The text names the
    // argument and command, then the decoder's own message.
    struct {
        const char* command;
        Json args;
        const char* error;
    } cases[] = {
        {"session_log_end", Json{{"logPath", log}, {"bytes", -1}},
         "invalid args `bytes` for command `session_log_end`: invalid value: integer `-1`, expected u64"},
        {"session_log_end", Json{{"logPath", log}, {"bytes", 1.5}},
         "invalid args `bytes` for command `session_log_end`: invalid type: floating point `1.5`, expected u64"},
        {"session_log_end", Json{{"logPath", log}},
         "invalid args `bytes` for command `session_log_end`: command session_log_end missing required key bytes"},
        {"session_log_append", Json{{"logPath", log}, {"dir", "out"}, {"data", 5}},
         "invalid args `data` for command `session_log_append`: invalid type: integer `5`, expected a string"},
        {"session_log_start", Json{{"hostId", "h"}, {"sessionId", "s"}, {"hostName", "n"}, {"hostAddress", "a"}},
         "invalid args `username` for command `session_log_start`: command session_log_start missing required key username"},
        {"session_log_read", Json{{"logPath", nullptr}},
         "invalid args `logPath` for command `session_log_read`: invalid type: null, expected a string"},
    };
    // The args are streamed into a failure message so the case that failed can be identified.
    for (auto& c : cases) EXPECT_EQ(error_text(home.run(c.command, c.args)), c.error) << c.command << " " << c.args;
}

TEST(SessionLog, PathsOutsideTheLogsFolderAreRefusedAndTouchNothing) {
    LogsHome home;
    std::string log = home.start("h_1", "s1")["path"];
    // The victim folder lies outside the logs root. Each refused call must leave its files
    // untouched.
    const fs::path victim = home.tmp.path() / "victim";
    fs::create_directories(victim);
    spit(victim / "x.log", "keep\n");
    spit(victim / "x.meta.json", "{\"keep\":true}");
    // Two routes into the victim: a host folder that is a directory link, and a .log inside h_1
    // that is a file link.
    fs::create_directory_symlink(victim, home.root / "h_link");
    fs::create_symlink(victim / "x.log", home.root / "h_1" / "linked.log");
    const std::string r = home.root.string();
    // Same path as the root but with its last part upper-cased. It must not count as the root.
    const std::string upper = (home.root.parent_path() / "LOGS").string();
    auto start = [](std::string host, std::string session) {
        return Json{{"hostId", host}, {"sessionId", session}, {"hostName", "n"}, {"hostAddress", "a"}, {"username", "u"}};
    };

    // Hosts and sessions refused here include ".", "..", "", and names with a slash, backslash,
    // colon, line feed, NUL, DEL or the two-byte U+0085. Paths refused include escapes through
    // "..", wrong depth, a wrong or differently cased extension, an empty stem, a trailing slash,
    // and relative paths.
    struct {
        const char* command;  // "*": append, end, read and delete
        Json args;
        const char* names;    // the argument the refusal names
    } cases[] = {
        {"session_log_start", start("..", "s"), "hostId"},
        {"session_log_start", start(".", "s"), "hostId"},
        {"session_log_start", start("", "s"), "hostId"},
        {"session_log_start", start("a/b", "s"), "hostId"},
        {"session_log_start", start("../victim", "s"), "hostId"},
        {"session_log_start", start("h", "x\\y"), "sessionId"},
        {"session_log_start", start("h", "..\\..\\x"), "sessionId"},
        {"session_log_start", start("h", "a:b"), "sessionId"},
        {"session_log_start", start("h\nx", "s"), "hostId"},
        {"session_log_start", start("h", std::string("s\0t", 3)), "sessionId"},
        {"session_log_start", start("h", "s\x7f"), "sessionId"},
        {"session_log_start", start("h", "s\xc2\x85"), "sessionId"},
        {"session_log_start", start("h_link", "s"), "host_dir"},  // the host folder is a link
        {"*", Json{{"logPath", (victim / "x.log").string()}}, "logPath"},
        {"*", Json{{"logPath", r + "/../../victim/x.log"}}, "logPath"},
        {"*", Json{{"logPath", r + "/h_1/../../../victim/x.log"}}, "logPath"},
        {"*", Json{{"logPath", r + "/h_1/../../victim/x.log"}}, "logPath"},
        {"*", Json{{"logPath", r + "/s1.log"}}, "logPath"},                    // too shallow
        {"*", Json{{"logPath", r + "/h_1/deeper/s1.log"}}, "logPath"},         // too deep
        {"*", Json{{"logPath", r + "/h_1/s1.meta.json"}}, "logPath"},          // wrong extension
        {"*", Json{{"logPath", r + "/h_1/s1.LOG"}}, "logPath"},
        {"*", Json{{"logPath", r + "/h_1/s1.log.bak"}}, "logPath"},
        {"*", Json{{"logPath", r + "/h_1/.log"}}, "logPath"},
        {"*", Json{{"logPath", r + "/h_1/s1.log/"}}, "logPath"},
        {"*", Json{{"logPath", "h_1/s1.log"}}, "logPath"},                     // relative
        {"*", Json{{"logPath", upper + "/h_1/s1.log"}}, "logPath"},            // the root in other letters
        {"*", Json{{"logPath", r + "/h_1/s\x01.log"}}, "logPath"},
        {"*", Json{{"logPath", r + "/h_1\\..\\x/s1.log"}}, "logPath"},
        {"*", Json{{"logPath", r + "/h_link/x.log"}}, "logPath"},              // symlinked host folder
    };
    // A "*" case fans out to read, delete, end and append on the same logPath.
    for (auto& c : cases) {
        std::vector<std::pair<std::string, Json>> calls;
        if (std::string_view(c.command) == "*") {
            Json args = c.args;
            calls.push_back({"session_log_read", args});
            calls.push_back({"session_log_delete", args});
            // end needs bytes and append needs dir and data. bytes is erased first so append gets
            // only its own keys.
            args["bytes"] = 7;
            calls.push_back({"session_log_end", args});
            args.erase("bytes");
            args["dir"] = "out";
            args["data"] = "x";
            calls.push_back({"session_log_append", args});
        } else {
            calls.push_back({c.command, c.args});
        }
        for (auto& [name, args] : calls) {
            // The snapshot covers the whole temp tree. A refusal must create, write and remove
            // nothing anywhere, including empty folders under the logs root.
            auto before = snapshot(home.tmp.path());
            auto a = home.run(name, args);
            EXPECT_FALSE(a.ok) << name << " " << args;
            // Only the named argument is checked, so the wording around it can change freely.
            EXPECT_NE(error_text(a).find(c.names), std::string::npos) << name << " " << args << " -> " << error_text(a);
            EXPECT_EQ(snapshot(home.tmp.path()), before) << name << " " << args;
        }
    }
    EXPECT_EQ(slurp(victim / "x.log"), "keep\n");
    EXPECT_EQ(slurp(victim / "x.meta.json"), "{\"keep\":true}");

    // A log file that is a link is not written through.
    auto before = snapshot(home.tmp.path());
    // linked.log passes the path checks: it is in a host folder, one level down, and ends in .log.
    // It is the open of the log that refuses the link, hence the "open log: " prefix.
    auto a = home.run("session_log_append",
                      Json{{"logPath", r + "/h_1/linked.log"}, {"dir", "out"}, {"data", "x"}});
    EXPECT_TRUE(error_text(a).starts_with("open log: ")) << a.json;
    EXPECT_FALSE(home.run("session_log_read", Json{{"logPath", r + "/h_1/linked.log"}}).ok);
    EXPECT_EQ(snapshot(home.tmp.path()), before);

    // The path the start answered passes, written with a "." step too.
    EXPECT_TRUE(home.run("session_log_read", Json{{"logPath", r + "/./h_1/s1.log"}}).ok);
}

TEST(SessionLog, LocalUser) {
    struct {
        std::optional<std::string> username, user;
        const char* expect;
    } cases[] = {
        {"alice", "bob", "alice"},
        {std::nullopt, "bob", "bob"},
        {std::nullopt, std::nullopt, "unknown"},
        {"\xff\xfe", "bob", "bob"},  // not valid text: counts as unset
        {"", "bob", ""},             // set, though empty
    };
    // In each case, nullopt leaves that variable unset. USERNAME wins over USER, a value that is
    // not valid UTF-8 counts as unset, an empty value is still used, and with both unset the
    // answer is "unknown".
    for (auto& c : cases) {
        testing_support::ScopedEnv a("USERNAME", c.username);
        testing_support::ScopedEnv b("USER", c.user);
        EXPECT_EQ(catalogue::local_user(), c.expect);
    }
}

TEST(SessionLog, MetaReader) {
    struct {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"hostId":"h","sessionId":"s","hostName":"","hostAddress":"","username":"","localUser":"",)"
         R"("startedAt":1,"bytes":0,"path":"p"})", nullptr},
        {R"({"hostId":"h","sessionId":"s","hostName":"","hostAddress":"","username":"","localUser":"",)"
         R"("bytes":0,"path":"p"})", "missing field `startedAt`"},
        {R"({"startedAt":"1","hostId":"h"})", "invalid type: string \"1\", expected u64"},
        {R"([])", "invalid type: sequence, expected struct SessionLogMeta"},
    };
    // The first case shows endedAt may be absent. The third fails on the type of startedAt even
    // though other required fields are missing too.
    for (auto& c : cases) {
        auto m = catalogue::read_session_log_meta(Json::parse(c.json));
        if (!c.error) EXPECT_TRUE(m) << c.json;
        else {
            ASSERT_FALSE(m) << c.json;
            EXPECT_EQ(m.error(), c.error);
        }
    }
    // A log entry that is not an object fails with the decoder's type message.
    EXPECT_EQ(catalogue::read_log_entry(Json::parse("7")).error(), "invalid type: integer `7`, expected struct LogEntry");
}
