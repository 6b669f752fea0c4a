// Local shells in real pseudo-terminals.
#include <gtest/gtest.h>

#include "terminal/local_shell.h"
#include "terminal/utf8_stream.h"
#include "test_support.h"

using lib::Json;
using testing_support::call;
using testing_support::error_text;

namespace {

// The fixture shares the lasting core. The EventLog is allocated and never freed, so events that
// arrive after a test ends still reach a live log.
struct Shells : ::testing::Test {
    testing_support::Core& core = testing_support::lasting_core();
    testing_support::EventLog& log = *new testing_support::EventLog(core.app);  // outlives late events
    const lib::CommandTable& t = lib::program_commands();

    // The arguments are sent as a Json list, each one kept as a separate argument.
    lib::Answer spawn(const std::string& id, const std::string& program, const std::vector<std::string>& args) {
        return call(t, core.app, "local_terminal_spawn", Json{{"connectionId", id}, {"shell", program}, {"args", args}});
    }
};

}  // namespace

// Each case gets a fresh Utf8Stream and feeds its reads in turn, then calls finish(). A character
// split across reads comes out whole, and each bad byte becomes U+FFFD, which gives three for the
// surrogate. An incomplete sequence left at finish becomes one U+FFFD.
TEST(Utf8Stream, CarriesSplitCharactersAndReplacesInvalidBytes) {
    struct {
        std::vector<std::string> reads;
        std::string text;
    } cases[] = {
        {{"\xE2\x82", "\xAC"}, "\xE2\x82\xAC"},                   // € split 2+1
        {{"\xE2", "\x82", "\xAC!"}, "\xE2\x82\xAC!"},              // split 1+1+1
        {{"a\xF0\x9F", "\x98\x80"}, "a\xF0\x9F\x98\x80"},          // 4-byte
        {{"\xFF", "x"}, "\xEF\xBF\xBDx"},                          // invalid byte
        {{"\xE2\x28"}, "\xEF\xBF\xBD("},                            // bad continuation
        {{"\xED\xA0\x80"}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {{"ok\xE2\x82"}, "ok\xEF\xBF\xBD"},                         // cut at the end
    };
    for (auto& c : cases) {
        terminal::Utf8Stream s;
        std::string out;
        for (auto& r : c.reads) out += s.decode(r);
        out += s.finish();
        EXPECT_EQ(out, c.text);
    }
}

// Keys are matched without regard to case: powershell and pwsh.exe give pwsh, and wsl and bash
// give bash. A path is kept exactly as written, and CMD gives the same program as no choice at
// all.
TEST(ShellProgram, KeysFollowThisPlatform) {
    EXPECT_EQ(terminal::shell_program(std::string("powershell")), "pwsh");
    EXPECT_EQ(terminal::shell_program(std::string("PWSH.EXE")), "pwsh");
    EXPECT_EQ(terminal::shell_program(std::string("wsl")), "bash");
    EXPECT_EQ(terminal::shell_program(std::string("Bash")), "bash");
    EXPECT_EQ(terminal::shell_program(std::string("/opt/Tool/Run")), "/opt/Tool/Run");  // case kept
    EXPECT_EQ(terminal::shell_program(std::string("CMD")), terminal::shell_program(std::nullopt));
}

TEST_F(Shells, ArgumentsArriveIntactAndTheEndIsReported) {
    // printf repeats "[%s]" for each argument. "a b" stays one argument, so the output is "[a
    // b][c]".
    auto a = spawn("ls-args", "printf", {"[%s]", "a b", "c"});
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, R"({"success":true,"error":null})");
    // The test waits for the exit event before reading data, so all output has arrived.
    ASSERT_TRUE(log.wait_for_name("terminal-exit-ls-args"));
    EXPECT_EQ(log.text_of("terminal-data-ls-args"), "[a b][c]");
    // The entry stays until it is killed; killing twice is fine.
    EXPECT_EQ(call(t, core.app, "local_terminal_resize", Json{{"connectionId", "ls-args"}, {"cols", 100}, {"rows", 30}}).json,
              "null");
    EXPECT_EQ(call(t, core.app, "local_terminal_kill", Json{{"connectionId", "ls-args"}}).json, "null");
    EXPECT_EQ(call(t, core.app, "local_terminal_kill", Json{{"connectionId", "ls-args"}}).json, "null");
}

TEST_F(Shells, WritesReachTheProgramAndResizeIsSeen) {
    ASSERT_TRUE(spawn("ls-rw", "sh", {}).ok);
    // The resize comes before the write, so stty size prints the new size as "45 123".
    auto w = call(t, core.app, "local_terminal_resize", Json{{"connectionId", "ls-rw"}, {"cols", 123}, {"rows", 45}});
    EXPECT_TRUE(w.ok);
    EXPECT_TRUE(call(t, core.app, "local_terminal_write", Json{{"connectionId", "ls-rw"}, {"data", "stty size; echo x$((6*7))\n"}}).ok);
    // x42 appears only once the shell has computed 6*7, since the echoed command line holds
    // "$((6*7))" and not the result.
    EXPECT_TRUE(log.wait_text("terminal-data-ls-rw", "x42"));
    EXPECT_NE(log.text_of("terminal-data-ls-rw").find("45 123"), std::string::npos);
    call(t, core.app, "local_terminal_kill", Json{{"connectionId", "ls-rw"}});
    EXPECT_TRUE(log.wait_for_name("terminal-exit-ls-rw"));
}

TEST_F(Shells, SplitCharacterArrivesWhole) {
    // The first byte of € is printed, then the remaining two after a pause, so they can arrive in
    // separate reads. The data event must still hold the whole character.
    ASSERT_TRUE(spawn("ls-euro", "sh", {"-c", "printf '\\342'; sleep 0.3; printf '\\202\\254'"}).ok);
    ASSERT_TRUE(log.wait_for_name("terminal-exit-ls-euro"));
    EXPECT_EQ(log.text_of("terminal-data-ls-euro"), "\xE2\x82\xAC");
    call(t, core.app, "local_terminal_kill", Json{{"connectionId", "ls-euro"}});
}

TEST_F(Shells, Failures) {
    auto missing = spawn("ls-missing", "no-such-program-here", {});
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(error_text(missing).starts_with("Spawn error: ")) << error_text(missing);

    auto unknown = call(t, core.app, "local_terminal_write", Json{{"connectionId", "never"}, {"data", "x"}});
    EXPECT_EQ(error_text(unknown), "connection 'never' not found");

    auto bad_id = spawn("has space", "sh", {});
    // An id containing a space fails argument checks before anything is spawned.
    EXPECT_NE(error_text(bad_id).find("invalid args `connectionId`"), std::string::npos);
}
