// Argument kinds: strict types, no coercion, absent = none for optionals, and
// the first failing key decides the rejection.
#include <gtest/gtest.h>

#include "test_support.h"

using lib::Json;
using testing_support::call_text;
using testing_support::error_text;

namespace {

// A table of probe commands, one per argument kind, each answering what it read.
lib::CommandTable probe_table() {
    // Each probe answers exactly what its reader returned, so a resolved answer shows the parsed
    // value and a rejection carries the reader's error text unchanged.
    lib::CommandTable t;
    t.add({"probe_string", lib::RunCode::S, [](lib::CommandCall& c) {
               auto v = c.args.string("v");
               v ? c.reply.resolve(Json(*v)) : c.reply.reject(v.error());
           }});
    t.add({"probe_opt_string", lib::RunCode::S, [](lib::CommandCall& c) {
               // Optional readers give two levels: the outer expected fails on a wrong type, while
               // the inner optional is empty both for an absent key and for null, answered as JSON
               // null.
               auto v = c.args.optional_string("v");
               v ? c.reply.resolve(*v ? Json(**v) : Json()) : c.reply.reject(v.error());
           }});
    t.add({"probe_bool", lib::RunCode::S, [](lib::CommandCall& c) {
               auto v = c.args.boolean("v");
               v ? c.reply.resolve(Json(*v)) : c.reply.reject(v.error());
           }});
    t.add({"probe_opt_bool", lib::RunCode::S, [](lib::CommandCall& c) {
               auto v = c.args.optional_bool("v");
               v ? c.reply.resolve(*v ? Json(**v) : Json()) : c.reply.reject(v.error());
           }});
    t.add({"probe_u16", lib::RunCode::S, [](lib::CommandCall& c) {
               auto v = c.args.u16("v");
               v ? c.reply.resolve(Json(*v)) : c.reply.reject(v.error());
           }});
    t.add({"probe_u32", lib::RunCode::S, [](lib::CommandCall& c) {
               auto v = c.args.u32("v");
               v ? c.reply.resolve(Json(*v)) : c.reply.reject(v.error());
           }});
    t.add({"probe_u64", lib::RunCode::S, [](lib::CommandCall& c) {
               auto v = c.args.u64("v");
               v ? c.reply.resolve(Json(*v)) : c.reply.reject(v.error());
           }});
    t.add({"probe_json", lib::RunCode::S, [](lib::CommandCall& c) {
               auto v = c.args.json("v");
               v ? c.reply.resolve(*v) : c.reply.reject(v.error());
           }});
    t.add({"probe_list", lib::RunCode::S, [](lib::CommandCall& c) {
               // Same nested shape for a list: {} gives null, a non-array or a non-string element
               // is refused.
               auto v = c.args.optional_string_list("v");
               v ? c.reply.resolve(*v ? Json(**v) : Json()) : c.reply.reject(v.error());
           }});
    t.add({"probe_two", lib::RunCode::S, [](lib::CommandCall& c) {
               auto a = c.args.string("first");
               // Returning on the first failure means "second" is never read when "first" is bad,
               // which the probe_two case with {"second":"bad"} shows: the answer names the
               // missing first key.
               if (!a) return c.reply.reject(a.error());
               auto b = c.args.u16("second");
               if (!b) return c.reply.reject(b.error());
               // Both keys read fine, so it resolves with null.
               c.reply.resolve(Json());
           }});
    return t;
}

// ok chooses the check: a resolved answer must equal expect exactly, while a rejection only has to
// contain it.
struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* expect;  // the answer's JSON, or a piece of the rejection text
};

// Ranges are exact and nothing is coerced. For u16, 0 and 65535 pass, 65536 and -1 are "invalid
// value", and 80.0 or 1e2 are "invalid type" even though integral. The string "80" and the
// integers 0 or 1 for a boolean are refused by type.
const Case kCases[] = {
    {"probe_string", R"({"v":"x"})", true, R"("x")"},
    {"probe_string", R"({"v":5})", false, "invalid type: integer `5`, expected a string"},
    {"probe_string", R"({"v":true})", false, "invalid type: boolean `true`"},
    {"probe_string", R"({"v":null})", false, "invalid type: null"},
    {"probe_string", R"({})", false, "missing required key v"},
    {"probe_opt_string", R"({})", true, "null"},
    {"probe_opt_string", R"({"v":null})", true, "null"},
    {"probe_opt_string", R"({"v":"y"})", true, R"("y")"},
    {"probe_opt_string", R"({"v":5})", false, "invalid type: integer `5`"},
    {"probe_bool", R"({"v":false})", true, "false"},
    {"probe_bool", R"({"v":1})", false, "invalid type: integer `1`, expected a boolean"},
    {"probe_bool", R"({"v":0})", false, "invalid type: integer `0`"},
    {"probe_bool", R"({"v":"true"})", false, "invalid type: string"},
    {"probe_opt_bool", R"({"v":null})", true, "null"},
    {"probe_opt_bool", R"({"v":1})", false, "invalid type"},
    {"probe_u16", R"({"v":0})", true, "0"},
    {"probe_u16", R"({"v":65535})", true, "65535"},
    {"probe_u16", R"({"v":65536})", false, "invalid value: integer `65536`, expected u16"},
    {"probe_u16", R"({"v":-1})", false, "invalid value: integer `-1`, expected u16"},
    {"probe_u16", R"({"v":80.0})", false, "invalid type: floating point `80.0`, expected u16"},
    {"probe_u16", R"({"v":80.5})", false, "invalid type: floating point"},
    {"probe_u16", R"({"v":1e2})", false, "invalid type: floating point"},
    {"probe_u16", R"({"v":"80"})", false, "invalid type: string \"80\", expected u16"},
    {"probe_u32", R"({"v":4294967295})", true, "4294967295"},
    {"probe_u32", R"({"v":4294967296})", false, "invalid value"},
    {"probe_u64", R"({"v":18446744073709551615})", true, "18446744073709551615"},
    {"probe_u64", R"({"v":-5})", false, "invalid value"},
    {"probe_json", R"({"v":{"a":[1,null]}})", true, R"({"a":[1,null]})"},
    {"probe_json", R"({"v":null})", true, "null"},
    {"probe_json", R"({})", false, "missing required key v"},
    {"probe_list", R"({"v":["a","b"]})", true, R"(["a","b"])"},
    {"probe_list", R"({})", true, "null"},
    {"probe_list", R"({"v":["a",3]})", false, "invalid type: integer `3`, expected a string"},
    {"probe_list", R"({"v":"a"})", false, "invalid type: string \"a\", expected a sequence"},
    // The first failing key decides, later keys are not read.
    {"probe_two", R"({"second":"bad"})", false, "missing required key first"},
    // Keys a command does not read are ignored.
    {"probe_two", R"({"first":"a","second":1,"extra":[1]})", true, "null"},
};

}  // namespace

TEST(ArgumentKinds, AcceptAndRefuseStrictly) {
    testing_support::Core core;
    auto table = probe_table();
    for (const auto& c : kCases) {
        // Labels any failure below with the command and its arguments.
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        auto a = call_text(table, core.app, c.command, c.args);
        // ASSERT ends the whole test at the first case whose ok differs, so later cases are not
        // run.
        ASSERT_EQ(a.ok, c.ok) << a.json;
        if (c.ok) {
            EXPECT_EQ(a.json, c.expect);
        } else {
            // Every rejection must be wrapped as "invalid args `…" and name the command, besides
            // containing the expected piece.
            auto text = error_text(a);
            EXPECT_NE(text.find(c.expect), std::string::npos) << text;
            EXPECT_TRUE(text.starts_with("invalid args `")) << text;
            EXPECT_NE(text.find(std::string("for command `") + c.command + "`"), std::string::npos) << text;
        }
    }
}
