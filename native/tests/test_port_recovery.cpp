// Port recovery ends only stale copies of this very program that listen on
// the exact port, and leaves every other process alone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "lib/port_recovery.h"
#include "test_support.h"

namespace {

// A child process that listens on `port` and says "ready" once it does.
struct Holder {
    pid_t pid = -1;
    // Kills and reaps any child still recorded, so a failing test leaves neither a listener on the
    // port nor a zombie; -1 means there is nothing to end.
    ~Holder() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // kill(pid, 0) also succeeds for an exited but unreaped child, so the WNOHANG reap is what
    // tells a dead holder apart; that check consumes the exit status when it succeeds.
    bool alive() const { return pid > 0 && ::kill(pid, 0) == 0 && !reaped(); }
    bool reaped() const {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) == pid;
    }
};

// The child sends its stdout into the pipe and runs argv with the port in QUORVEL_TEST_HOLD_PORT.
// The parent blocks until the child prints "ready", or until the write end closes because exec
// failed and the child exited with 127, in which case read returns 0.
Holder spawn_holder(const std::vector<std::string>& argv, const std::string& port) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    Holder h;
    h.pid = ::fork();
    if (h.pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::setenv("QUORVEL_TEST_HOLD_PORT", port.c_str(), 1);
        std::vector<char*> args;
        // execvp takes a null-terminated array of non-const char pointers, hence the cast and the
        // trailing nullptr.
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    char buf[16] = {};
    ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    EXPECT_GT(n, 0) << "holder did not start";
    return h;
}

// readlink does not add a terminator, so the returned length sizes the string; on failure the
// result is empty.
std::string self_exe() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

TEST(PortRecovery, FreePortBindsAtFirstTry) {
    int port = testing_support::free_port();
    auto start = std::chrono::steady_clock::now();
    auto sock = lib::recover_port("127.0.0.1:" + std::to_string(port), 3);
    ASSERT_TRUE(sock);
    // Finishing in under 100 ms shows no retry sleep happened, since the first sleep alone is 120
    // ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST(PortRecovery, EndsAStaleCopyOfThisProgram) {
    int port = testing_support::free_port();
    // The holder is this test binary, which listens through test_main's QUORVEL_TEST_HOLD_PORT
    // branch instead of running the tests.
    auto holder = spawn_holder({self_exe()}, std::to_string(port));
    ASSERT_TRUE(holder.alive());
    auto sock = lib::recover_port("127.0.0.1:" + std::to_string(port), 3);
    ASSERT_TRUE(sock) << sock.error().text;
    int status = 0;
    // A blocking wait proves recovery ended the holder by a signal; clearing pid then stops the
    // destructor from killing and reaping it a second time.
    ASSERT_EQ(::waitpid(holder.pid, &status, 0), holder.pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    holder.pid = -1;
}

TEST(PortRecovery, LeavesAnUnrelatedListenerAlone) {
    int port = testing_support::free_port();
    const std::string script =
        "import os,socket,sys\n"
        "s=socket.socket(); s.bind(('127.0.0.1',int(os.environ['QUORVEL_TEST_HOLD_PORT']))); s.listen()\n"
        "print('ready',flush=True)\n"
        "import time\n"
        "time.sleep(60)\n";
    // The executable here is python3, not this program, so recovery must leave it running and
    // binding must keep failing.
    auto holder = spawn_holder({"python3", "-c", script}, std::to_string(port));
    auto start = std::chrono::steady_clock::now();
    auto sock = lib::recover_port("127.0.0.1:" + std::to_string(port), 1);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(sock);
    EXPECT_EQ(sock.error().code, EADDRINUSE);
    EXPECT_TRUE(holder.alive());
    // Two tries: sleeps of 120 and 240 ms.
    EXPECT_GE(took, std::chrono::milliseconds(360));
}

TEST(PortRecovery, BadAddressFailsEveryTryWithoutRecovery) {
    // The bad addresses are a host name, a missing port, a port above 65535, an unclosed bracket
    // and five dotted parts; each must fail with "bad addr".
    for (const char* bad : {"localhost:80", "127.0.0.1", "127.0.0.1:99999", "[::1:80", "1.2.3.4.5:1"}) {
        auto r = lib::recover_port(bad, 0);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().text, "bad addr");
    }
}
