// Host and Group records as arguments, and the core's in-memory catalogue.
#include <gtest/gtest.h>

#include "catalogue/records.h"
#include "test_support.h"

using lib::Json;
using testing_support::call;
using testing_support::error_text;

// Each row gives JSON text and either nullptr, meaning read_host must accept it, or the exact
// error text expected. The texts follow three fixed wordings: "missing field `...`", "invalid
// type: ..., expected ..." and "invalid value: ..., expected u16". So a port of 70000 or -1 is a
// value error, while "22", 22.0 or null is a type error.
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
        {R"({})", "missing field `hostname`"},
        // Members are read in the order given: a bad value is reported before a missing key.
        {R"({"port":"22","username":"u"})", "invalid type: string \"22\", expected u16"},
        {R"({"username":"u","hostname":5})", "invalid type: integer `5`, expected a string"},
        {R"({"password":1,"port":70000,"hostname":"h","username":"u"})", "invalid type: integer `1`, expected a string"},
        {R"({"id":null,"hostname":"h","username":"u"})", "invalid type: null, expected a string"},
        {R"({"name":null,"hostname":"h","username":"u"})", "invalid type: null, expected a string"},
        {R"({"hostname":"h","username":null})", "invalid type: null, expected a string"},
        {R"({"hostname":"h","username":"u","port":22.0})", "invalid type: floating point `22.0`, expected u16"},
        {R"({"hostname":"h","username":"u","port":-1})", "invalid value: integer `-1`, expected u16"},
        {R"({"hostname":"h","username":"u","port":65535,"id":"","name":""})", nullptr},
        {R"({"hostname":"h","username":"u","extraSshArgs":"-v"})", "invalid type: string \"-v\", expected a sequence"},
        {R"({"hostname":"h","username":"u","extraSshArgs":null,"privateKey":null,"passphrase":null})", nullptr},
        // The reader takes any text; save and connect judge destinations.
        {R"({"hostname":"-oProxyCommand=x","username":"u"})", nullptr},
    };
    // ASSERT_FALSE ends the whole test at the first row that unexpectedly reads, so error() is
    // only compared on a failed read. On an unexpected failure, the error text is printed beside
    // the JSON.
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

// Reading fills in port 22 and an empty id when they are absent, and a null groupId leaves
// group_id unset. The written form always carries id, name, hostname, port and username. Optional
// members appear only when set, and always in one fixed order. In the second case the input lists
// the members backwards, yet the output runs id, name, hostname, port, username, password,
// privateKey, passphrase, groupId, extraSshArgs.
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

// A group needs id, name and color, each a string, and unknown members such as "x" are ignored.
// {"color":1} reports the type error rather than the missing id, because members are checked as
// they are met.
TEST(GroupRecord, AllThreeRequired) {
    EXPECT_TRUE(catalogue::read_group(Json::parse(R"({"id":"g","name":"n","color":"#22d3ee","x":1})")));
    for (auto [json, err] : {std::pair{R"({"name":"n","color":"c"})", "missing field `id`"},
                             std::pair{R"({"id":"g","color":"c"})", "missing field `name`"},
                             std::pair{R"({"id":"g","name":"n"})", "missing field `color`"},
                             std::pair{R"({"id":"g","name":"n","color":1})", "invalid type: integer `1`, expected a string"},
                             std::pair{R"("g")", "invalid type: string \"g\", expected struct Group"},
                             std::pair{R"({"color":1})", "invalid type: integer `1`, expected a string"},
                             std::pair{R"({"id":"g","name":null,"color":"c"})", "invalid type: null, expected a string"}}) {
        auto g = catalogue::read_group(Json::parse(json));
        ASSERT_FALSE(g) << json;
        EXPECT_EQ(g.error(), err);
    }
}

// save_host with an existing id replaces that host in its place: "a" stays ahead of "b" after
// being renamed "uno". It answers with the record as it will be written. delete_host answers false
// for an unknown id and true once something was removed. A reader error is wrapped as "invalid
// args `host` for command `save_host`: " followed by the reader's own text.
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

// One core, the steps in order: each answer or refusal as the page would see it.
TEST(CatalogueCommands, CommandTable) {
    // A single core serves every step, so each answer depends on what the earlier steps left
    // behind.
    testing_support::Core core;
    const auto& t = lib::program_commands();
    // save_host adds this check for user names after reading. read_host itself accepted
    // "-oProxyCommand=x", so the refusal happens only at saving.
    const std::string user_msg =
        "the user name must not start with \"-\" or hold white space or control characters";
    // This is the same rule applied to host names. The rows below show a leading "-", an ASCII
    // space or tab, DEL, and Unicode spaces all refused. A bare IPv6 address such as "::1" and a
    // non-ASCII user name are accepted.
    const std::string host_msg =
        "the host name must not start with \"-\" or hold white space or control characters";
    // Each step names a command, its argument text, and the expected answer. A step that succeeds
    // gives the JSON answer, and a step that fails gives the error text.
    struct Step {
        const char* command;
        const char* args;
        std::string answer;  // the JSON answer, or the error text when `fails`
        bool fails = false;
    } steps[] = {
        {"get_hosts", "{}", "[]"},
        {"get_groups", "{}", "[]"},
        {"save_host", R"({"host":{"id":"a","hostname":"one","username":"u","password":null,"keychainKeyId":"k_1"}})",
         R"({"id":"a","name":"","hostname":"one","port":22,"username":"u"})"},
        {"save_host", R"({"host":{"id":"b","name":"B","hostname":"two","port":2222,"username":"u","groupId":"g"}})",
         R"({"id":"b","name":"B","hostname":"two","port":2222,"username":"u","groupId":"g"})"},
        {"save_host", R"({"host":{"id":"a","hostname":"uno","username":"v","password":"pw"}})",
         R"({"id":"a","name":"","hostname":"uno","port":22,"username":"v","password":"pw"})"},
        // No id is made here: an empty id replaces the other empty id.
        {"save_host", R"({"host":{"hostname":"x","username":"u"}})",
         R"({"id":"","name":"","hostname":"x","port":22,"username":"u"})"},
        {"save_host", R"({"host":{"hostname":"y","username":"u"}})",
         R"({"id":"","name":"","hostname":"y","port":22,"username":"u"})"},
        {"get_hosts", "{}",
         R"([{"id":"a","name":"","hostname":"uno","port":22,"username":"v","password":"pw"},)"
         R"({"id":"b","name":"B","hostname":"two","port":2222,"username":"u","groupId":"g"},)"
         R"({"id":"","name":"","hostname":"y","port":22,"username":"u"}])"},
        {"delete_host", R"({"hostId":"zzz"})", "false"},
        {"delete_host", R"({"hostId":"a"})", "true"},
        {"delete_host", R"({"hostId":""})", "true"},
        {"delete_host", R"({"hostId":"a"})", "false"},
        {"delete_host", R"({})",
         "invalid args `hostId` for command `delete_host`: command delete_host missing required key hostId", true},
        {"delete_host", R"({"hostId":5})",
         "invalid args `hostId` for command `delete_host`: invalid type: integer `5`, expected a string", true},
        {"save_host", R"({})", "invalid args `host` for command `save_host`: command save_host missing required key host",
         true},
        {"save_host", R"({"host":{"hostname":"h"}})",
         "invalid args `host` for command `save_host`: missing field `username`", true},
        {"save_host", R"({"host":{"hostname":"h","username":"u","port":70000}})",
         "invalid args `host` for command `save_host`: invalid value: integer `70000`, expected u16", true},
        // Destinations a client could take for an option or split into words.
        {"save_host", R"({"host":{"hostname":"h","username":"-oProxyCommand=x"}})",
         "invalid args `host` for command `save_host`: " + user_msg, true},
        {"save_host", R"({"host":{"hostname":"h","username":"u\u0085"}})",
         "invalid args `host` for command `save_host`: " + user_msg, true},
        {"save_host", R"({"host":{"hostname":"-J","username":"u"}})",
         "invalid args `host` for command `save_host`: " + host_msg, true},
        {"save_host", R"({"host":{"hostname":"a b","username":"u"}})",
         "invalid args `host` for command `save_host`: " + host_msg, true},
        {"save_host", R"({"host":{"hostname":"h\t","username":"u"}})",
         "invalid args `host` for command `save_host`: " + host_msg, true},
        {"save_host", R"({"host":{"hostname":"h\u00a0x","username":"u"}})",
         "invalid args `host` for command `save_host`: " + host_msg, true},
        {"save_host", R"({"host":{"hostname":"\u3000h","username":"u"}})",
         "invalid args `host` for command `save_host`: " + host_msg, true},
        {"save_host", R"({"host":{"hostname":"h\u007f","username":"u"}})",
         "invalid args `host` for command `save_host`: " + host_msg, true},
        {"get_hosts", "{}", R"([{"id":"b","name":"B","hostname":"two","port":2222,"username":"u","groupId":"g"}])"},
        {"save_host", R"({"host":{"id":"c","hostname":"::1","username":"first.last-\u00e9"}})",
         R"({"id":"c","name":"","hostname":"::1","port":22,"username":"first.last-)" "\xc3\xa9" R"("})"},
        {"save_group", R"({"group":{"id":"g","name":"Prod","color":"#f00000","extra":1}})",
         R"({"id":"g","name":"Prod","color":"#f00000"})"},
        {"save_group", R"({"group":{"id":"g2","name":"Dev","color":"#22d3ee"}})",
         R"({"id":"g2","name":"Dev","color":"#22d3ee"})"},
        {"save_group", R"({"group":{"id":"g","name":"Production","color":"#f00000"}})",
         R"({"id":"g","name":"Production","color":"#f00000"})"},
        {"save_group", R"({"group":{"id":"g","name":"Prod"}})",
         "invalid args `group` for command `save_group`: missing field `color`", true},
        {"get_groups", "{}",
         R"([{"id":"g","name":"Production","color":"#f00000"},{"id":"g2","name":"Dev","color":"#22d3ee"}])"},
        {"delete_group", R"({"groupId":"nope"})", "false"},
        {"delete_group", R"({"groupId":"g"})", "true"},
        {"get_groups", "{}", R"([{"id":"g2","name":"Dev","color":"#22d3ee"}])"},
        // Deleting a group leaves the hosts that named it alone in the core.
        {"get_hosts", "{}",
         R"([{"id":"b","name":"B","hostname":"two","port":2222,"username":"u","groupId":"g"},)"
         R"({"id":"c","name":"","hostname":"::1","port":22,"username":"first.last-)" "\xc3\xa9" R"("}])"},
    };
    // call_text sends the arguments as raw text. Both the ok flag and the answer are compared,
    // with the error text taken only for failing steps. Some rows show outputs worth knowing.
    // keychainKeyId is accepted but never written back, and a null password is left out. Two saves
    // with no id share the empty id, so "y" replaces "x", and a later delete of "" removes it.
    for (auto& s : steps) {
        auto a = testing_support::call_text(t, core.app, s.command, s.args);
        EXPECT_EQ(a.ok, !s.fails) << s.command << " " << s.args;
        EXPECT_EQ(s.fails ? error_text(a) : a.json, s.answer) << s.command << " " << s.args;
    }
}

// A name counts as bad when it holds ASCII white space, DEL, a two-byte control character, or one
// of several multi-byte Unicode space characters. Accented letters and the zero-width space still
// pass.
TEST(HostRecord, SpaceAndControlCharacters) {
    struct {
        const char* text;
        bool bad;
    } cases[] = {
        {"plain.host-name_1", false}, {"\xc3\xa9t\xc3\xa9", false}, {"\xe2\x80\x8b", false},  // zero-width space is not white space
        {" ", true}, {"a\tb", true}, {"\r", true}, {"\x7f", true}, {"\xc2\x80", true}, {"\xc2\x9f", true},
        {"\xc2\xa0", true}, {"\xe1\x9a\x80", true}, {"\xe2\x80\x8a", true}, {"\xe2\x80\xa8", true},
        {"\xe2\x80\xaf", true}, {"\xe3\x80\x80", true},
    };
    for (auto& c : cases) EXPECT_EQ(catalogue::has_space_or_control(c.text), c.bad) << c.text;
    // An embedded NUL counts as a control character. The length-3 string_view keeps the NUL inside
    // the text instead of ending it at "a".
    EXPECT_TRUE(catalogue::has_space_or_control(std::string_view("a\0b", 3)));
}

// normalise_key turns CRLF and lone CR into LF and makes sure exactly one final newline ends the
// key. An empty key becomes "\n". Worked example: in "a\r\r\nb" the lone CR is one line end and
// the CRLF is another, and "b" gains the missing newline, giving "a\n\nb\n".
TEST(HostRecord, KeyLineEndsAsClientsReadThem) {
    struct {
        const char* key;
        const char* expected;
    } cases[] = {
        {"", "\n"},
        {"a\nb\n", "a\nb\n"},
        {"a\r\nb\r\n", "a\nb\n"},  // CRLF as saved by a Windows editor
        {"a\rb", "a\nb\n"},        // a lone CR is a line end too
        {"a\r\r\nb", "a\n\nb\n"},
        {"a\nb", "a\nb\n"},        // the final newline some pastes lose
    };
    for (auto& c : cases) EXPECT_EQ(catalogue::normalise_key(c.key), c.expected) << c.key;
}
