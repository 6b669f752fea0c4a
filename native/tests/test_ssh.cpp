// SSH terminals against a real sshd, and the explanation of early failures
// with a stand-in client.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/folders.h"
#include "sshd_fixture.h"
#include "terminal/commands.h"
#include "terminal/ssh_failure.h"
#include "test_support.h"

using lib::Json;
using testing_support::call;
using testing_support::error_text;
namespace fs = std::filesystem;

namespace {

// Shared helpers for the SSH tests; each Env attaches its own EventLog to the lasting core's app,
// so events are recorded from the moment the Env is built.
struct Env {
    testing_support::Core& core = testing_support::lasting_core();
    testing_support::EventLog& log = *new testing_support::EventLog(core.app);
    const lib::CommandTable& t = lib::program_commands();

    // Waits through the log's wait_text on the text gathered for the "ssh-data-<id>" events and
    // reports whether the needle showed up in it.
    bool contains(const std::string& id, const std::string& needle) {
        return log.wait_text("ssh-data-" + id, needle);
    }
    // Lists the kinds of events seen for one connection, in the order log.names() returns them,
    // which the SshEnd tests compare exactly. For "ssh-data-f-short" and id "f-short" (16 and 7
    // chars) it keeps substr(0, 16-7-1) = "ssh-data". Any name ending in "-<id>" counts, so an id
    // that is the tail of another id would pick up that connection's events too.
    std::vector<std::string> kinds(const std::string& id) {
        std::vector<std::string> out;
        for (auto& n : log.names())
            if (n.ends_with("-" + id)) out.push_back(n.substr(0, n.size() - id.size() - 1));
        return out;
    }
    // Searches the dumped JSON of every recorded event, from every connection, so a secret counts
    // as shown if it appears in any payload.
    bool any_event_contains(const std::string& needle) {
        for (auto& e : log.snapshot())
            if (e.second.dump().find(needle) != std::string::npos) return true;
        return false;
    }
};

// Finds the key files the terminal writes under the private folder. The error_code overload makes
// a missing folder give an empty list instead of throwing.
std::vector<fs::path> key_files() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(platform::private_dir_path(), ec))
        if (e.path().filename().string().starts_with("quorvel_key_")) out.push_back(e.path());
    return out;
}

// Shares one sshd across the suite; when it cannot start, every test is skipped with the reason it
// gave.
class RealServer : public ::testing::Test {
protected:
    // XDG_RUNTIME_DIR is set before anything else, so the private folder that key files go to
    // lands in a temporary folder of this suite.
    static void SetUpTestSuite() {
        runtime_dir_ = new testing_support::TempDir();
        ::setenv("XDG_RUNTIME_DIR", runtime_dir_->path().c_str(), 1);
        std::string why;
        server_ = testing_support::SshServer::start(why).release();
        skip_ = why;
        if (server_) {
            // The server's client folder is put first on PATH, so the `ssh` the terminal runs is
            // the one found there.
            std::string path = server_->client_path_dir().string() + ":" + std::getenv("PATH");
            ::setenv("PATH", path.c_str(), 1);
        }
    }
    static void TearDownTestSuite() {
        delete server_;  // sshd holds our output open until it ends
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << skip_;
    }
    // Gives only address and user; each test adds its own privateKey or password.
    Json host(const std::string& user) {
        return Json{{"hostname", "127.0.0.1"}, {"port", server_->port()}, {"username", user}};
    }
    static inline testing_support::SshServer* server_ = nullptr;
    static inline testing_support::TempDir* runtime_dir_ = nullptr;
    static inline std::string skip_;
    Env env;
};

}  // namespace

TEST_F(RealServer, KeyLoginOutputResizeAndDisconnect) {
    Json h = host(server_->user());
    std::string key = server_->private_key();
    // Keys pasted from elsewhere come with CRLF and no final newline.
    std::string crlf;
    // Turns every LF into CRLF; the loop below then strips every trailing CRLF, so the connect
    // must accept a key in that form.
    for (char c : key) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    while (crlf.ends_with("\r\n")) crlf.resize(crlf.size() - 2);
    h["privateKey"] = crlf;
    auto a = call(env.t, env.core.app, "ssh_connect", Json{{"connectionId", "key-1"}, {"host", h}});
    ASSERT_EQ(a.json, R"({"success":true,"error":null})");
    ASSERT_TRUE(env.log.wait_for_name("ssh-ready-key-1"));
    // One key file exists while the session is open, and none remains after it closes.
    EXPECT_EQ(key_files().size(), 1u);

    // The shell does the arithmetic, so finding "hi-42" proves the command ran remotely and was
    // not just echoed back.
    call(env.t, env.core.app, "ssh_write", Json{{"connectionId", "key-1"}, {"data", "echo hi-$((6*7))\n"}});
    EXPECT_TRUE(env.contains("key-1", "hi-42"));
    EXPECT_EQ(call(env.t, env.core.app, "ssh_resize", Json{{"connectionId", "key-1"}, {"cols", 100}, {"rows", 40}}).json,
              "null");
    // stty size prints rows then cols, so the 40x100 resize shows up as "40 100".
    call(env.t, env.core.app, "ssh_write", Json{{"connectionId", "key-1"}, {"data", "stty size\n"}});
    EXPECT_TRUE(env.contains("key-1", "40 100"));

    EXPECT_EQ(call(env.t, env.core.app, "ssh_disconnect", Json{{"connectionId", "key-1"}}).json, "null");
    EXPECT_TRUE(env.log.wait_for_name("ssh-close-key-1"));
    EXPECT_TRUE(key_files().empty());
    // A second disconnect of a connection that has already closed still answers null.
    EXPECT_EQ(call(env.t, env.core.app, "ssh_disconnect", Json{{"connectionId", "key-1"}}).json, "null");
}

TEST_F(RealServer, PasswordLoginNeverShowsThePassword) {
    auto user = server_->password_user();
    if (!user) GTEST_SKIP() << "needs root to make a password user";
    Json h = host(user->first);
    h["password"] = user->second;
    ASSERT_TRUE(call(env.t, env.core.app, "ssh_connect", Json{{"connectionId", "pw-1"}, {"host", h}}).ok);
    call(env.t, env.core.app, "ssh_write", Json{{"connectionId", "pw-1"}, {"data", "whoami\n"}});
    // whoami's output ends in CRLF on a terminal; including it makes sure the user name was
    // printed as a whole line. The data text is printed on failure.
    EXPECT_TRUE(env.contains("pw-1", user->first + "\r\n")) << env.log.text_of("ssh-data-pw-1");
    // Checks every event's payload, not just the output, for the password.
    EXPECT_FALSE(env.any_event_contains(user->second));
    call(env.t, env.core.app, "ssh_disconnect", Json{{"connectionId", "pw-1"}});
    EXPECT_TRUE(env.log.wait_for_name("ssh-close-pw-1"));
}

// Each pair has either a user or a host that starts with "-" or holds a space or a newline; all
// must be refused at argument checking.
TEST_F(RealServer, DestinationThatLooksLikeAnOptionIsRefused) {
    for (auto [user, hostname] : {std::pair{"-oProxyCommand=touch /tmp/owned", "127.0.0.1"},
                                  std::pair{"a b", "127.0.0.1"}, std::pair{"root", "-oProxyCommand=x"},
                                  std::pair{"root", "host\nx"}}) {
        Json h{{"hostname", hostname}, {"username", user}};
        auto a = call(env.t, env.core.app, "ssh_connect", Json{{"connectionId", "inj"}, {"host", h}});
        EXPECT_FALSE(a.ok) << user << " " << hostname;
        EXPECT_TRUE(error_text(a).starts_with("invalid args `host` for command `ssh_connect`")) << error_text(a);
    }
}

// The banner holds the words of a password prompt; with a key given, the connection must still log
// in by key and never send the password.
TEST(SshBanner, KeyLoginTypesNothingWhenTheBannerSaysPassword) {
    testing_support::TempDir runtime;
    // The ScopedEnv values are restored when the test ends, unlike the suite-wide settings in
    // RealServer.
    testing_support::ScopedEnv rt("XDG_RUNTIME_DIR", runtime.path().string());
    std::string why;
    auto server = testing_support::SshServer::start(why, "Authorised use only. Enter your password: at your peril\n");
    if (!server) GTEST_SKIP() << why;
    testing_support::ScopedEnv path("PATH", server->client_path_dir().string() + ":" + std::getenv("PATH"));
    Env env;
    Json h{{"hostname", "127.0.0.1"}, {"port", server->port()}, {"username", server->user()},
           {"privateKey", server->private_key()}, {"password", "do-not-type-me"}};
    ASSERT_TRUE(call(env.t, env.core.app, "ssh_connect", Json{{"connectionId", "banner-1"}, {"host", h}}).ok);
    call(env.t, env.core.app, "ssh_write", Json{{"connectionId", "banner-1"}, {"data", "echo in-$((1+1))\n"}});
    EXPECT_TRUE(env.contains("banner-1", "in-2"));
    // Had the password been typed, the terminal would have echoed it into the output events.
    EXPECT_FALSE(env.any_event_contains("do-not-type-me"));
    call(env.t, env.core.app, "ssh_disconnect", Json{{"connectionId", "banner-1"}});
    EXPECT_TRUE(env.log.wait_for_name("ssh-close-banner-1"));
}

// ---- early failures, with a stand-in client ---------------------------------

TEST(SshFailure, Classification) {
    // Each text must give a message starting with the expected category. The third case holds two
    // known phrases and expects the timeout one; the second shows matching ignores case.
    struct {
        const char* text;
        const char* expect;
    } cases[] = {
        {"ssh: connect to host h port 22: Connection refused", "Connection refused \u2014"},
        {"CONNECTION REFUSED", "Connection refused \u2014"},
        {"Connection timed out\nPermission denied", "Connection timed out \u2014"},
        {"ssh: connect to host 10.0.0.1 port 22: No route to host", "Network unreachable \u2014"},
        {"ssh: Could not resolve hostname nope: Name or service not known", "Could not resolve hostname \u2014"},
        {"user@h: Permission denied (publickey).", "Permission denied \u2014"},
        {"kex_exchange_identification: Connection closed by remote host", "SSH handshake failed \u2014"},
        {"Host key verification failed.", "Host key verification failed."},
        {"Unable to negotiate: no matching key exchange method found", "No matching algorithms \u2014"},
    };
    for (auto& c : cases) {
        auto r = terminal::classify_ssh_failure(c.text);
        ASSERT_TRUE(r) << c.text;
        EXPECT_TRUE(r->starts_with(c.expect)) << *r;
    }
    // Text with no known failure phrase gives an empty result.
    EXPECT_FALSE(terminal::classify_ssh_failure("Welcome to Ubuntu"));
    // All-blank output gives the fixed message; otherwise the last non-blank line is kept with its
    // CR/LF removed but trailing spaces left in place, as the next case shows.
    EXPECT_EQ(terminal::ssh_end_message("  \r\n"), "ssh exited immediately with no output");
    EXPECT_EQ(terminal::ssh_end_message("Welcome\r\nlast line  \r\n\r\n"), "last line  ");
}

namespace {

// Runs a stand-in `ssh` that prints `out` and exits after `seconds`.
std::vector<std::string> run_fake(Env& env, const std::string& id, const std::string& out, const char* seconds) {
    // The fake `ssh` prints FAKE_SSH_OUT through printf '%b', so the literal "\\r\\n" in the
    // callers' strings becomes a real CR LF, then sleeps for the given seconds before exiting.
    testing_support::TempDir bin;
    std::ofstream(bin.path() / "ssh") << "#!/bin/sh\nprintf '%b' \"$FAKE_SSH_OUT\"\nsleep " << seconds << "\n";
    // owner_all makes the script executable; without it the PATH lookup would not run it.
    fs::permissions(bin.path() / "ssh", fs::perms::owner_all);
    testing_support::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    testing_support::ScopedEnv text("FAKE_SSH_OUT", out);
    // The host is never contacted, since the fake client ignores its arguments.
    Json h{{"hostname", "example.invalid"}, {"username", "u"}};
    auto a = call(env.t, env.core.app, "ssh_connect", Json{{"connectionId", id}, {"host", h}});
    EXPECT_TRUE(a.ok) << a.json;
    // Waits up to 30 s for the close so all of the connection's events are in the log before they
    // are listed; PATH and FAKE_SSH_OUT are restored only after that.
    EXPECT_TRUE(env.log.wait_for_name("ssh-close-" + id, std::chrono::seconds(30)));
    return env.kinds(id);
}

std::string error_of(Env& env, const std::string& id) { return env.log.text_of("ssh-error-" + id); }

}  // namespace

// The client exits 0.3 s after printing a refusal: the data is passed on, classified into an
// error, and ready never comes.
TEST(SshEnd, RefusedQuicklyGivesDataErrorCloseAndNoReady) {
    Env env;
    auto kinds = run_fake(env, "f-refused", "ssh: connect to host h port 22: Connection refused\\r\\n", "0.3");
    EXPECT_EQ(kinds, (std::vector<std::string>{"ssh-data", "ssh-error", "ssh-close"}));
    EXPECT_EQ(error_of(env, "f-refused"), "Connection refused \u2014 the server is not accepting connections on that port.");
}

TEST(SshEnd, SilentExit) {
    Env env;
    // No output and an immediate exit: no data event, and the error is the fixed no-output
    // message.
    auto kinds = run_fake(env, "f-silent", "", "0");
    EXPECT_EQ(kinds, (std::vector<std::string>{"ssh-error", "ssh-close"}));
    EXPECT_EQ(error_of(env, "f-silent"), "ssh exited immediately with no output");
}

// Output turns the session ready only after its data event is sent; a session that ends 0.5 s
// later reports its last output line as the error.
TEST(SshEnd, OutputMakesReadyAfterItsDataAndAShortSessionReportsItsLastLine) {
    Env env;
    auto kinds = run_fake(env, "f-short", "Welcome\\nlast line\\n", "0.5");
    ASSERT_GE(kinds.size(), 4u);
    EXPECT_EQ(kinds[0], "ssh-data");
    EXPECT_EQ(kinds[1], "ssh-ready");
    EXPECT_EQ(kinds[kinds.size() - 2], "ssh-error");
    EXPECT_EQ(kinds.back(), "ssh-close");
    EXPECT_EQ(error_of(env, "f-short"), "last line");
}

// After 3 s the session is made ready even though its only output looks like a failure; when it
// ends, that output is still classified as the error.
TEST(SshEnd, TimerMakesAFailingLookingSessionReady) {
    Env env;
    auto kinds = run_fake(env, "f-timer", "user@h: Permission denied (publickey).\\r\\n", "3");
    EXPECT_EQ(kinds, (std::vector<std::string>{"ssh-data", "ssh-ready", "ssh-error", "ssh-close"}));
    EXPECT_EQ(error_of(env, "f-timer"), "Permission denied \u2014 wrong username, password, or key.");
}

// Unlike the 3 s run, the 5.5 s run ends without ssh-error, so the cut-off for reporting an end as
// a failure lies between those two lengths.
TEST(SshEnd, LongCleanSessionEndsWithoutError) {
    Env env;
    auto kinds = run_fake(env, "f-long", "hello\\r\\n", "5.5");
    EXPECT_EQ(kinds, (std::vector<std::string>{"ssh-data", "ssh-ready", "ssh-close"}));
}

// Folders are named "run-<pid>"; start removes the folder of a pid with no running process and
// leaves the one for a pid that is running.
TEST(SecretFiles, StartSweepsFoldersOfEndedRunsOnly) {
    testing_support::TempDir runtime;
    testing_support::ScopedEnv rt("XDG_RUNTIME_DIR", runtime.path().string());
    auto base = platform::private_dir();
    ASSERT_TRUE(base);
    // A run that ended without cleaning up (no such process), and a live one (us).
    auto stale = *base / "run-2147483000";
    // getppid names a process that is running while the test runs.
    auto live = *base / ("run-" + std::to_string(::getppid()));
    for (auto& dir : {stale, live}) {
        fs::create_directories(dir);
        std::ofstream(dir / "quorvel_key_x") << "secret";
    }
    // The sweep happens during terminal::start, so the checks can follow at once.
    terminal::start(testing_support::lasting_core().app);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live / "quorvel_key_x"));
}

// ---- destinations refused before any client runs ---------------------------

TEST(SshDestination, RefusedBeforeTheClientRuns) {
    // The fake `ssh` only creates the `ran` file, which shows whether any client was started.
    testing_support::TempDir bin;
    const fs::path ran = bin.path() / "ran";
    std::ofstream(bin.path() / "ssh") << "#!/bin/sh\ntouch '" << ran.string() << "'\n";
    fs::permissions(bin.path() / "ssh", fs::perms::owner_all);
    testing_support::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    Env env;
    // The messages must match exactly after the fixed prefix; user and host errors differ only in
    // their first words.
    const std::string user_msg = "the user name must not start with \"-\" or hold white space or control characters";
    const std::string host_msg = "the host name must not start with \"-\" or hold white space or control characters";
    struct {
        const char* username;
        const char* hostname;
        std::string error;
    } cases[] = {
        {"-oProxyCommand=touch /tmp/owned", "127.0.0.1", user_msg},
        {"a b", "h", user_msg},
        {"u\xc2\xa0", "h", user_msg},  // no-break space
        {"u\x7f", "h", user_msg},
        {"", "h", "the user name must not be empty"},
        {"u", "", "the host name must not be empty"},
        {"u", "-oProxyCommand=x", host_msg},
        {"u", "host\nx", host_msg},
        {"u", "h\xc2\x85", host_msg},  // next line, a C1 control
        {"u", "h\xe2\x80\xa8", host_msg},  // line separator
        {"u", "a@b", "the host name must not hold \"@\""},
    };
    // The same connection id is reused because each attempt is refused before any connection is
    // made.
    for (auto& c : cases) {
        Json h{{"hostname", c.hostname}, {"username", c.username}};
        auto a = call(env.t, env.core.app, "ssh_connect", Json{{"connectionId", "dest-1"}, {"host", h}});
        // A failed case prints the host JSON that was tried.
        EXPECT_EQ(error_text(a), "invalid args `host` for command `ssh_connect`: " + c.error) << h;
        EXPECT_FALSE(fs::exists(ran)) << h;
    }
    // The stand-in does run for a plain destination, so the refusals above
    // were the core's and not a missing client.
    Json ok{{"hostname", "example.invalid"}, {"username", "first.last"}};
    // A user with a dot is accepted; the fake client's run is shown by the `ran` file.
    ASSERT_TRUE(call(env.t, env.core.app, "ssh_connect", Json{{"connectionId", "dest-ok"}, {"host", ok}}).ok);
    EXPECT_TRUE(env.log.wait_for_name("ssh-close-dest-ok", std::chrono::seconds(30)));
    EXPECT_TRUE(fs::exists(ran));
}
