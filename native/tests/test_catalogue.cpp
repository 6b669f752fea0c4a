// Host and Group records as arguments, and the core's in-memory catalogue.
#include <gtest/gtest.h>

#include "catalogue/records.h"
#include "test_support.h"

using lib::Json;
using testing_support::call;
using testing_support::error_text;

TEST(HostRecord, ReadCases) {
    struct {
        const char* json;
        const char* error;  // nullptr: reads
    } cases[] = {
        {R"({"hostname":"h","username":"u"})", nullptr},
        {R"({"hostname":"h"})", "missing field `username`"},
        {R"({"username":"u"})", "missing field `hostname`"},
        {R"({"hostname":"h","username":"u","port":70000})", "invalid value: integer `70000`, expected u16"},
        {R"({"hostname":"h","username":"u","port":"22"})", "invalid type: string \"22\", expected u16"},
        {R"({"hostname":"h","username":"u","port":null})", "invalid type: null, expected u16"},
        {R"({"hostname":null,"username":"u"})", "invalid type: null, expected a string"},
        {R"({"hostname":"h","username":"u","groupId":null,"password":null})", nullptr},
        {R"({"hostname":"h","username":"u","extraSshArgs":["-v",1]})", "invalid type: integer `1`, expected a string"},
        {R"({"hostname":"h","username":"u","keychainKeyId":5,"isQuickConnect":true})", nullptr},
        {R"(["h"])", "invalid type: sequence, expected struct Host"},
    };
    for (auto& c : cases) {
        auto h = catalogue::read_host(Json::parse(c.json));
        if (!c.error) {
            EXPECT_TRUE(h) << c.json << " " << h.error();
        } else {
            ASSERT_FALSE(h) << c.json;
            EXPECT_EQ(h.error(), c.error);
        }
    }
}

TEST(HostRecord, DefaultsAndWrittenForm) {
    auto h = catalogue::read_host(Json::parse(R"({"hostname":"h","username":"u","groupId":null})"));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->port, 22);
    EXPECT_EQ(h->id, "");
    EXPECT_FALSE(h->group_id);
    EXPECT_EQ(lib::to_text(catalogue::to_json(*h)), R"({"id":"","name":"","hostname":"h","port":22,"username":"u"})");

    auto full = catalogue::read_host(Json::parse(
        R"({"extraSshArgs":["-L","8080:localhost:80"],"groupId":"g_1","passphrase":"pp","privateKey":"K",
            "password":"pw","username":"u","port":2222,"hostname":"h","name":"N","id":"h_1"})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(lib::to_text(catalogue::to_json(*full)),
              R"({"id":"h_1","name":"N","hostname":"h","port":2222,"username":"u","password":"pw",)"
              R"("privateKey":"K","passphrase":"pp","groupId":"g_1","extraSshArgs":["-L","8080:localhost:80"]})");
}

TEST(GroupRecord, AllThreeRequired) {
    EXPECT_TRUE(catalogue::read_group(Json::parse(R"({"id":"g","name":"n","color":"#22d3ee","x":1})")));
    for (auto [json, err] : {std::pair{R"({"name":"n","color":"c"})", "missing field `id`"},
                             std::pair{R"({"id":"g","color":"c"})", "missing field `name`"},
                             std::pair{R"({"id":"g","name":"n"})", "missing field `color`"},
                             std::pair{R"({"id":"g","name":"n","color":1})", "invalid type: integer `1`, expected a string"},
                             std::pair{R"("g")", "invalid type: string \"g\", expected struct Group"}}) {
        auto g = catalogue::read_group(Json::parse(json));
        ASSERT_FALSE(g) << json;
        EXPECT_EQ(g.error(), err);
    }
}

TEST(CatalogueCommands, SaveReplaceDelete) {
    testing_support::Core core;
    const auto& t = lib::program_commands();
    EXPECT_EQ(call(t, core.app, "get_hosts", Json()).json, "[]");

    auto first = call(t, core.app, "save_host", Json::parse(R"({"host":{"id":"a","hostname":"one","username":"u"}})"));
    EXPECT_EQ(first.json, R"({"id":"a","name":"","hostname":"one","port":22,"username":"u"})");
    call(t, core.app, "save_host", Json::parse(R"({"host":{"id":"b","hostname":"two","username":"u"}})"));
    call(t, core.app, "save_host", Json::parse(R"({"host":{"id":"a","hostname":"uno","username":"v"}})"));
    EXPECT_EQ(call(t, core.app, "get_hosts", Json()).json,
              R"([{"id":"a","name":"","hostname":"uno","port":22,"username":"v"},)"
              R"({"id":"b","name":"","hostname":"two","port":22,"username":"u"}])");

    EXPECT_EQ(call(t, core.app, "delete_host", Json{{"hostId", "zzz"}}).json, "false");
    EXPECT_EQ(call(t, core.app, "delete_host", Json{{"hostId", "a"}}).json, "true");
    EXPECT_EQ(call(t, core.app, "get_hosts", Json()).json,
              R"([{"id":"b","name":"","hostname":"two","port":22,"username":"u"}])");

    auto bad = call(t, core.app, "save_host", Json::parse(R"({"host":{"hostname":"h"}})"));
    EXPECT_EQ(error_text(bad), "invalid args `host` for command `save_host`: missing field `username`");

    call(t, core.app, "save_group", Json::parse(R"({"group":{"id":"g","name":"Prod","color":"#f00000"}})"));
    EXPECT_EQ(call(t, core.app, "get_groups", Json()).json, R"([{"id":"g","name":"Prod","color":"#f00000"}])");
    EXPECT_EQ(call(t, core.app, "delete_group", Json{{"groupId", "g"}}).json, "true");
    EXPECT_EQ(call(t, core.app, "get_groups", Json()).json, "[]");
}
