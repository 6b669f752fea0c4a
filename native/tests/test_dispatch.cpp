// The dispatcher: exact names, run codes, join-failure texts, answer encoding.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <stdexcept>
#include <thread>

#include "lib/ids.h"
#include "test_support.h"

using lib::Json;
using lib::Outcome;
using lib::RunCode;
using testing_support::call;
using testing_support::error_text;

namespace {

// The job throws inside the blocking work, so the text seen by the caller is the one the
// dispatcher builds when a blocking job fails.
void throwing_job(lib::CommandCall& c) {
    c.blocking([]() -> Outcome { throw std::runtime_error("boom"); });
}

// This private table keeps the tests independent of the program's own commands. The three fail_
// rows differ only in their run code, so any difference in their error text comes from the run
// code alone.
lib::CommandTable join_table() {
    lib::CommandTable t;
    t.add({"fail_at", RunCode::AT, throwing_job});
    t.add({"fail_aj", RunCode::AJ, throwing_job});
    t.add({"fail_ao", RunCode::AO, throwing_job});
    // blocking_each runs every job and hands the rows to the finisher in input order. Each row
    // holds either a value or an error text, and here a failed row becomes {"error": text} in its
    // slot.
    t.add({"fail_ar", RunCode::AR, [](lib::CommandCall& c) {
               std::vector<std::move_only_function<Json()>> jobs;
               jobs.push_back([] { return Json("first"); });
               jobs.push_back([]() -> Json { throw std::runtime_error("host down"); });
               jobs.push_back([] { return Json("third"); });
               c.blocking_each(std::move(jobs), [](std::vector<lib::CommandCall::ItemOutcome> rows) {
                   Json out = Json::array();
                   for (auto& r : rows) out.push_back(r ? *r : Json{{"error", r.error()}});
                   return out;
               });
           }});
    // The argument is read before the blocking job starts, so a missing or non-string "s" is
    // rejected at once and no job runs. The string is copied into the job's capture because the
    // job may outlive this call.
    t.add({"ok_at", RunCode::AT, [](lib::CommandCall& c) {
               auto s = c.args.string("s");
               if (!s) return c.reply.reject(s.error());
               c.blocking([s = *s]() -> Outcome { return Json(s + "!"); });
           }});
    // This throws from the handler itself, not from a job, to check that the dispatcher turns the
    // exception into a rejection.
    t.add({"throw_sync", RunCode::S, [](lib::CommandCall&) { throw std::runtime_error("broken"); }});
    // The handler sleeps for "ms" milliseconds in its own task and then answers with that number.
    // Different sleep lengths therefore control which answer arrives first.
    t.add({"sleep_a", RunCode::A, [](lib::CommandCall& c) {
               auto ms = c.args.u32("ms");
               if (!ms) return c.reply.reject(ms.error());
               std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
               c.reply.resolve(Json(*ms));
           }});
    return t;
}

}  // namespace

// Each run code puts its own prefix before "blocking job failed: " and the exception message. AT
// gives "Task error: ", AJ gives "join: ", and AO gives "OAuth task join failed: ".
TEST(Dispatch, JoinFailureTextPerRunCode) {
    testing_support::Core core;
    auto table = join_table();
    struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"fail_at", "Task error: blocking job failed: boom"},
        {"fail_aj", "join: blocking job failed: boom"},
        {"fail_ao", "OAuth task join failed: blocking job failed: boom"},
    };
    for (auto& c : cases) {
        auto a = call(table, core.app, c.name, Json::object());
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(error_text(a), c.text);
    }
}

// One failing item does not fail the command. The answer is still ok, the middle row carries "Task
// join error: ..." in its place, and "first" and "third" keep their positions.
TEST(Dispatch, PerItemJobFailureKeepsOrderAndStillAnswers) {
    testing_support::Core core;
    auto a = call(join_table(), core.app, "fail_ar", Json::object());
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, R"(["first",{"error":"Task join error: blocking job failed: host down"},"third"])");
}

TEST(Dispatch, BlockingJobAnswers) {
    testing_support::Core core;
    auto a = call(join_table(), core.app, "ok_at", Json{{"s", "hi"}});
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.json, R"("hi!")");
}

// An exception thrown by a synchronous handler comes back as the rejection "command <name> failed:
// <what>", rather than escaping the dispatcher.
TEST(Dispatch, ThrowingSyncCommandRejectsInsteadOfCrashing) {
    testing_support::Core core;
    auto a = call(join_table(), core.app, "throw_sync", Json::object());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(error_text(a), "command throw_sync failed: broken");
}

// invoke_handler returns true whenever the name is found. For the synchronous generate_uuid, the
// reply has already fired by the time it returns. For sleep_a, a non-number "ms" still returns
// true, and the rejection arrives later through the promise.
TEST(Dispatch, SyncAnswersBeforeReturnAsyncReadsArgumentsLater) {
    testing_support::Core core;
    auto table = join_table();
    bool answered = false;
    lib::Reply sync_reply([&](lib::Answer) { answered = true; });
    ASSERT_TRUE(lib::invoke_handler(lib::program_commands(), core.app, "generate_uuid", Json(), sync_reply));
    EXPECT_TRUE(answered);

    // A bad argument to an asynchronous command is still "handled": the
    // rejection arrives from the task.
    std::promise<lib::Answer> p;
    lib::Reply async_reply([&](lib::Answer a) { p.set_value(std::move(a)); });
    EXPECT_TRUE(lib::invoke_handler(table, core.app, "sleep_a", Json{{"ms", "x"}}, async_reply));
    auto a = p.get_future().get();
    EXPECT_FALSE(a.ok);
    EXPECT_NE(error_text(a).find("invalid args `ms` for command `sleep_a`"), std::string::npos);
}

// The 300 ms call starts first and the 1 ms call second, yet "1" is recorded before "300". Answers
// are therefore delivered as tasks finish, not in the order they were started. The mutex guards
// the shared vector because replies may come from other threads. The counter fulfils the promise
// on the second answer.
TEST(Dispatch, AsyncAnswersInFinishingOrder) {
    testing_support::Core core;
    auto table = join_table();
    std::mutex mu;
    std::vector<std::string> order;
    std::promise<void> both;
    std::atomic<int> left{2};
    auto make = [&] {
        return lib::Reply([&](lib::Answer a) {
            {
                std::lock_guard lk(mu);
                order.push_back(a.json);
            }
            if (--left == 0) both.set_value();
        });
    };
    auto slow = make(), fast = make();
    lib::invoke_handler(table, core.app, "sleep_a", Json{{"ms", 300}}, slow);
    lib::invoke_handler(table, core.app, "sleep_a", Json{{"ms", 1}}, fast);
    both.get_future().wait();
    EXPECT_EQ(order, (std::vector<std::string>{"1", "300"}));
}

// Names match byte for byte. A different case, trailing white space, truncation, the empty name
// and longer unknown names all leave handled false and produce "command <name> not found".
TEST(Dispatch, NamesMatchExactly) {
    testing_support::Core core;
    const auto& table = lib::program_commands();
    for (const char* name : {"Generate_uuid", "generate_uuid ", "generate_uui", "", "generate_uuid\n",
                             "a_name_of_twenty_three__", "twenty_four_byte_names__x"}) {
        bool handled = true;
        auto a = call(table, core.app, name, Json::object(), &handled);
        EXPECT_FALSE(handled) << name;
        EXPECT_EQ(error_text(a), std::string("command ") + name + " not found");
    }
}

// The pattern requires a quoted, lowercase, version-4 UUID whose variant digit is 8, 9, a or b.
// Unknown arguments are ignored, and two calls must give different values.
TEST(Dispatch, GenerateUuidIgnoresArgumentsAndAnswersAFreshUuid) {
    testing_support::Core core;
    const std::regex uuid("\"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\"");
    auto a = call(lib::program_commands(), core.app, "generate_uuid", Json{{"junk", 1}});
    auto b = call(lib::program_commands(), core.app, "generate_uuid", Json());
    EXPECT_TRUE(std::regex_match(a.json, uuid)) << a.json;
    EXPECT_TRUE(std::regex_match(b.json, uuid)) << b.json;
    EXPECT_NE(a.json, b.json);
}

// A Reply destroyed without ever answering calls its callback exactly once with a failed answer,
// so a caller never waits forever.
TEST(Dispatch, DroppedReplyRejectsOnce) {
    int calls = 0;
    lib::Answer last;
    {
        lib::Reply r([&](lib::Answer a) {
            ++calls;
            last = a;
        });
    }
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(last.ok);
}

// reject encodes the text as a JSON string. Each invalid byte (0xFF, 0xFE) becomes its own U+FFFD,
// and the inner quotes are escaped, so parsing gives back the text with only those bytes replaced.
TEST(Dispatch, RejectionTextIsAJsonStringWithInvalidUtf8Replaced) {
    std::string seen;
    lib::Reply r([&](lib::Answer a) { seen = a.json; });
    r.reject(std::string("open failed: \xff\xfe name \"q\""));
    auto parsed = Json::parse(seen);  // must be valid JSON text
    ASSERT_TRUE(parsed.is_string());
    EXPECT_EQ(parsed.get<std::string>(), "open failed: \xEF\xBF\xBD\xEF\xBF\xBD name \"q\"");
}
