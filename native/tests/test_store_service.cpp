// The store files behind the page's store class: kept across restarts,
// private on disk, confined to the data folder, never replacing what they
// could not read.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sys/stat.h>

#include "app/store_service.h"
#include "platform/folders.h"
#include "test_support.h"

namespace fs = std::filesystem;
using lib::Json;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

// The outcome of one StoreService command, with the answer's JSON already parsed.
struct Result {
    bool ok = false;
    Json value;        // the answer when ok
    std::string error; // the rejection text otherwise
};

// Sends a command and gives a future for its answer. The promise is held by a shared_ptr inside
// the Reply's callback, so it lives until the service answers. handle must return true, meaning
// the command is known.
std::future<lib::Answer> start(app::StoreService& s, std::string_view cmd, const Json& args) {
    auto promise = std::make_shared<std::promise<lib::Answer>>();
    auto future = promise->get_future();
    lib::Reply reply([promise](lib::Answer a) { promise->set_value(std::move(a)); });
    EXPECT_TRUE(s.handle(cmd, args, reply)) << cmd;
    return future;
}

// Waits at most 10 s for the answer. A rejection's JSON is a string holding the text; an answer is
// any JSON value.
Result finish(std::future<lib::Answer> f) {
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        return {};
    }
    lib::Answer a = f.get();
    Json j = Json::parse(a.json);
    if (a.ok) return {true, j, {}};
    return {false, {}, j.get<std::string>()};
}

// The blocking form; start and finish are separate so OverlappingSavesLeaveTheLastState can queue
// saves without waiting.
Result call(app::StoreService& s, std::string_view cmd, const Json& args) { return finish(start(s, cmd, args)); }

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// lstat reports on the path itself even if it is a link; only the permission bits are kept.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// A data folder of its own for each test, and a blocking pool for the writes.
struct StoreFixture : ::testing::Test {
    // Members are built in declaration order: the temporary home, then XDG_DATA_HOME pointed at
    // it, so data_dir() below resolves inside this test's folder.
    TempDir home;
    ScopedEnv xdg{"XDG_DATA_HOME", home.path().string()};
    lib::Runtime runtime{1, 8};
    fs::path data = platform::data_dir();

    // Loads a store and returns its rid, or 0 after recording a failure.
    std::uint32_t load(app::StoreService& s, const std::string& path) {
        Result r = call(s, "load", {{"path", path}});
        EXPECT_TRUE(r.ok) << r.error;
        return r.ok ? r.value.get<std::uint32_t>() : 0;
    }
};

}  // namespace

TEST_F(StoreFixture, ValuesSurviveARestart) {
    {
        app::StoreService s(runtime);
        // A bare name is taken relative to the data folder.
        auto rid = load(s, "quorvel-data.json");
        Json hosts = Json::array({{{"id", "h1"}, {"name", "box"}}});
        ASSERT_TRUE(call(s, "set", {{"rid", rid}, {"key", "hosts"}, {"value", hosts}}).ok);
        ASSERT_TRUE(call(s, "set", {{"rid", rid}, {"key", "settings"}, {"value", {{"fontSize", 14}}}}).ok);
        ASSERT_TRUE(call(s, "set", {{"rid", rid}, {"key", "authState"}, {"value", nullptr}}).ok);
        Result saved = call(s, "save", {{"rid", rid}});
        ASSERT_TRUE(saved.ok) << saved.error;
        EXPECT_TRUE(saved.value.is_null());
    }
    app::StoreService s(runtime);
    // The absolute form names the same file as the bare name.
    auto rid = load(s, (data / "quorvel-data.json").string());
    // get answers [value, found]; a stored null gives [null, true], while a missing key gives
    // [null, false].
    EXPECT_EQ(call(s, "get", {{"rid", rid}, {"key", "hosts"}}).value,
              Json::parse(R"([[{"id":"h1","name":"box"}], true])"));
    EXPECT_EQ(call(s, "get", {{"rid", rid}, {"key", "authState"}}).value, Json::parse("[null, true]"));
    // keys come back in the order they were first set.
    EXPECT_EQ(call(s, "keys", {{"rid", rid}}).value, Json::parse(R"(["hosts","settings","authState"])"));
    EXPECT_EQ(call(s, "length", {{"rid", rid}}).value, 3);
}

TEST_F(StoreFixture, ReloadSeesTheFileAndSameFileGivesSameId) {
    app::StoreService s(runtime);
    auto rid = load(s, "quorvel-data.json");
    // Loading the same file again, or by a path that normalises to it, answers the same rid;
    // get_store only finds stores already loaded.
    EXPECT_EQ(load(s, "quorvel-data.json"), rid);
    EXPECT_EQ(load(s, (data / "./sub/../quorvel-data.json").string()), rid);
    EXPECT_EQ(call(s, "get_store", {{"path", "quorvel-data.json"}}).value, rid);
    EXPECT_TRUE(call(s, "get_store", {{"path", "other.json"}}).value.is_null());
    EXPECT_NE(load(s, "other.json"), rid);

    ASSERT_TRUE(call(s, "set", {{"rid", rid}, {"key", "a"}, {"value", 1}}).ok);
    ASSERT_TRUE(call(s, "save", {{"rid", rid}}).ok);
    // Only "a" is on disk, so the reload drops the unsaved "b".
    ASSERT_TRUE(call(s, "set", {{"rid", rid}, {"key", "b"}, {"value", 2}}).ok);  // not saved
    ASSERT_TRUE(call(s, "reload", {{"rid", rid}}).ok);
    EXPECT_EQ(call(s, "entries", {{"rid", rid}}).value, Json::parse(R"([["a",1]])"));
}

TEST_F(StoreFixture, FileIsPrivateAndPrettyPrintedInOrder) {
    app::StoreService s(runtime);
    auto rid = load(s, "quorvel-data.json");
    ASSERT_TRUE(call(s, "set", {{"rid", rid}, {"key", "zeta"}, {"value", Json::array({1, "x"})}}).ok);
    ASSERT_TRUE(call(s, "set", {{"rid", rid}, {"key", "alpha"}, {"value", {{"k", true}}}}).ok);
    ASSERT_TRUE(call(s, "save", {{"rid", rid}}).ok);

    fs::path file = data / "quorvel-data.json";
    // Two-space indent, keys in insertion order rather than sorted, and no trailing newline.
    EXPECT_EQ(read_file(file), "{\n  \"zeta\": [\n    1,\n    \"x\"\n  ],\n  \"alpha\": {\n    \"k\": true\n  }\n}");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(data), 0700u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
}

TEST_F(StoreFixture, UnreadableFileRefusesLoadAndIsNeverReplaced) {
    // Cut-off JSON, a top-level array, a string, an empty file and two objects in a row are each
    // refused; only one JSON object counts as a store.
    const std::string contents[] = {"{\"hosts\": [", "[1, 2, 3]", "\"text\"", "", "{} {}"};
    for (const std::string& content : contents) {
        fs::path file = data / "quorvel-data.json";
        write_file(file, content);
        app::StoreService s(runtime);
        Result r = call(s, "load", {{"path", "quorvel-data.json"}});
        EXPECT_FALSE(r.ok) << content;
        // The rejection names the file's full path.
        EXPECT_NE(r.error.find(file.string()), std::string::npos) << r.error;
        EXPECT_TRUE(call(s, "get_store", {{"path", "quorvel-data.json"}}).value.is_null());
        // The refused file is left byte for byte as it was.
        EXPECT_EQ(read_file(file), content);
    }
}

TEST_F(StoreFixture, FileSpoiledAfterLoadIsNotOverwrittenAfterAFailedReload) {
    app::StoreService s(runtime);
    auto rid = load(s, "quorvel-data.json");
    fs::path file = data / "quorvel-data.json";
    write_file(file, "not json");
    // After a failed reload the save is refused too, so the state held in memory cannot overwrite
    // the spoiled file.
    EXPECT_FALSE(call(s, "reload", {{"rid", rid}}).ok);
    EXPECT_FALSE(call(s, "save", {{"rid", rid}}).ok);
    EXPECT_EQ(read_file(file), "not json");
    write_file(file, R"({"x": 1})");
    // A successful reload lifts the block, and save works again.
    ASSERT_TRUE(call(s, "reload", {{"rid", rid}}).ok);
    EXPECT_TRUE(call(s, "save", {{"rid", rid}}).ok);
}

TEST_F(StoreFixture, PathsOutsideTheDataFolderAreRefused) {
    fs::path elsewhere = home.path() / "elsewhere.json";
    // Absolute paths elsewhere, ".." escapes, the data folder itself, an empty path, and a sibling
    // folder whose name merely begins with the data folder's path are all refused.
    const std::string refused[] = {
        elsewhere.string(),
        "/etc/passwd",
        "../x",
        "a/../../x",
        (data / ".." / "x.json").string(),
        data.string(),
        data.string() + "/",
        ".",
        "",
        (data.string() + "-evil/x.json"),
    };
    app::StoreService s(runtime);
    for (const std::string& p : refused) {
        Result r = call(s, "load", {{"path", p}});
        EXPECT_FALSE(r.ok) << p;
        // resolve_store_path gives no path for any of them, and the loads create nothing.
        EXPECT_FALSE(app::resolve_store_path(p)) << p;
    }
    EXPECT_FALSE(fs::exists(elsewhere));

    EXPECT_EQ(app::resolve_store_path("quorvel-data.json"), data / "quorvel-data.json");
    // Normalisation happens before the containment check, so "a/../b.json" stays inside and is
    // accepted.
    EXPECT_EQ(app::resolve_store_path("a/../b.json"), data / "b.json");
    EXPECT_EQ(app::resolve_store_path((data / "sub" / "x.json").string()), data / "sub" / "x.json");
}

TEST_F(StoreFixture, StoreInASubfolderGetsPrivateFolders) {
    app::StoreService s(runtime);
    auto rid = load(s, "sub/deeper/x.json");
    // Saving a store that was never set writes "{}" and creates each missing folder with mode
    // 0700.
    ASSERT_TRUE(call(s, "save", {{"rid", rid}}).ok);
    EXPECT_EQ(read_file(data / "sub" / "deeper" / "x.json"), "{}");
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "sub"), 0700u);
    EXPECT_EQ(mode_of(data / "sub" / "deeper"), 0700u);
}

TEST_F(StoreFixture, KeyOperations) {
    app::StoreService s(runtime);
    auto rid = load(s, "quorvel-data.json");
    EXPECT_EQ(call(s, "get", {{"rid", rid}, {"key", "missing"}}).value, Json::parse("[null, false]"));
    ASSERT_TRUE(call(s, "set", {{"rid", rid}, {"key", "a"}, {"value", 1}}).ok);
    ASSERT_TRUE(call(s, "set", {{"rid", rid}, {"key", "b"}, {"value", false}}).ok);
    // Setting an existing key replaces its value in place; the order stays a, b.
    ASSERT_TRUE(call(s, "set", {{"rid", rid}, {"key", "a"}, {"value", "one"}}).ok);  // replaces, keeps place
    EXPECT_EQ(call(s, "entries", {{"rid", rid}}).value, Json::parse(R"([["a","one"],["b",false]])"));
    EXPECT_EQ(call(s, "values", {{"rid", rid}}).value, Json::parse(R"(["one", false])"));
    EXPECT_EQ(call(s, "has", {{"rid", rid}, {"key", "b"}}).value, true);
    // delete answers whether the key was there: true the first time, false after.
    EXPECT_EQ(call(s, "delete", {{"rid", rid}, {"key", "b"}}).value, true);
    EXPECT_EQ(call(s, "delete", {{"rid", rid}, {"key", "b"}}).value, false);
    EXPECT_EQ(call(s, "has", {{"rid", rid}, {"key", "b"}}).value, false);
    // reset and clear both leave the store empty.
    ASSERT_TRUE(call(s, "reset", {{"rid", rid}}).ok);
    EXPECT_EQ(call(s, "length", {{"rid", rid}}).value, 0);
    ASSERT_TRUE(call(s, "set", {{"rid", rid}, {"key", "c"}, {"value", 3}}).ok);
    ASSERT_TRUE(call(s, "clear", {{"rid", rid}}).ok);
    EXPECT_EQ(call(s, "keys", {{"rid", rid}}).value, Json::array());
}

TEST_F(StoreFixture, BadCallsAreRejectedWithText) {
    app::StoreService s(runtime);
    auto rid = load(s, "quorvel-data.json");
    // An unknown rid, missing arguments, a key of the wrong type, a set with no value and a rid
    // given as a string are each rejected with some text.
    const std::pair<const char*, Json> bad[] = {
        {"get", {{"rid", rid + 100}, {"key", "a"}}},
        {"get", {{"key", "a"}}},
        {"get", {{"rid", rid}}},
        {"get", {{"rid", rid}, {"key", 5}}},
        {"set", {{"rid", rid}, {"key", "a"}}},
        {"load", Json::object()},
        {"load", {{"path", 7}}},
        {"save", {{"rid", "1"}}},
    };
    for (const auto& [cmd, args] : bad) {
        Result r = call(s, cmd, args);
        EXPECT_FALSE(r.ok) << cmd << " " << args.dump();
        EXPECT_FALSE(r.error.empty());
    }
    lib::Reply untouched([](lib::Answer) {});
    // An unknown command is not taken: handle answers false and never answers the reply.
    EXPECT_FALSE(s.handle("execute", Json::object(), untouched));
    EXPECT_TRUE(untouched.pending());
}

TEST_F(StoreFixture, ClosedStoreStopsAnsweringAndLoadsAgain) {
    app::StoreService s(runtime);
    auto rid = load(s, "quorvel-data.json");
    ASSERT_TRUE(call(s, "close", {{"rid", rid}}).ok);
    EXPECT_FALSE(call(s, "get", {{"rid", rid}, {"key", "a"}}).ok);
    // After close the old rid no longer answers, and loading again gives a new rid.
    EXPECT_NE(load(s, "quorvel-data.json"), rid);
}

TEST_F(StoreFixture, OverlappingSavesLeaveTheLastState) {
    app::StoreService s(runtime);
    auto rid = load(s, "quorvel-data.json");
    std::vector<std::future<lib::Answer>> pending;
    const int kSaves = 60;
    // Each save is queued right after its set without waiting; the file must end with the last
    // value, so no earlier save may land after a later one.
    for (int i = 1; i <= kSaves; ++i) {
        ASSERT_TRUE(call(s, "set", {{"rid", rid}, {"key", "n"}, {"value", i}}).ok);
        pending.push_back(start(s, "save", {{"rid", rid}}));
    }
    for (auto& f : pending) EXPECT_TRUE(finish(std::move(f)).ok);
    EXPECT_EQ(Json::parse(read_file(data / "quorvel-data.json")), Json::parse(R"({"n": 60})"));
    // No leftover files besides the store remain after all the saves.
    for (const auto& e : fs::directory_iterator(data)) EXPECT_EQ(e.path().filename(), "quorvel-data.json");
}

TEST_F(StoreFixture, WriteFailureRejectsWithText) {
    app::StoreService s(runtime);
    auto rid = load(s, "quorvel-data.json");
    // A folder where the file should be: the rename over it cannot succeed.
    fs::create_directories(data / "quorvel-data.json");
    // The data folder is left writable by its owner, so the refusal comes from the folder that
    // sits where the file should go.
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
    Result r = call(s, "save", {{"rid", rid}});
    EXPECT_FALSE(r.ok);
    // The rejection text names the file.
    EXPECT_NE(r.error.find("quorvel-data.json"), std::string::npos) << r.error;
}
