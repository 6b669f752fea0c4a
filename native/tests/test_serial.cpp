// Serial lines against real pseudo-terminal pairs: socat links two ptys, so
// what one side writes the other reads, and killing socat hangs both up the
// way an unplugged adapter does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "terminal/commands.h"
#include "terminal/serial.h"
#include "test_support.h"

// posix_spawnp needs the current environment passed in explicitly.
extern char** environ;

using lib::Json;
using testing_support::call;
using testing_support::error_text;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Every wait in this file is bounded by this limit, so a stuck line fails its test instead of
// hanging the run.
constexpr auto kDeadline = 10s;

// Two linked pseudo-terminals, `a` and `b`, for as long as the object lives
// (or until hang_up()).
class SocatPair {
public:
    SocatPair() {
        a_ = dir_.path() / "a";
        b_ = dir_.path() / "b";
        // raw and echo=0 make each pty pass bytes through unchanged, and link= puts a stable path
        // to it in the temporary folder.
        std::string left = "pty,raw,echo=0,link=" + a_.string();
        std::string right = "pty,raw,echo=0,link=" + b_.string();
        const char* argv[] = {"socat", left.c_str(), right.c_str(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // socat's stderr goes to /dev/null so its messages stay out of the test output.
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawnp(&pid_, "socat", &fa, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        // If the spawn failed, pid_ is -1; the wait loop below is skipped and ready() reports
        // false.
        if (rc != 0) pid_ = -1;
        auto until = std::chrono::steady_clock::now() + kDeadline;
        // socat makes the links some time after it starts, so this polls every 10 ms until both
        // exist or kDeadline runs out.
        while (pid_ > 0 && !(fs::exists(a_) && fs::exists(b_)) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
    }
    ~SocatPair() { hang_up(); }

    bool ready() const { return pid_ > 0 && fs::exists(a_) && fs::exists(b_); }
    std::string a() const { return a_.string(); }
    std::string b() const { return b_.string(); }

    // SIGTERM makes socat close both pty masters, which hangs up whatever has the ends open;
    // resetting pid_ makes a second call, such as the destructor's, do nothing.
    void hang_up() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    testing_support::TempDir dir_;
    fs::path a_, b_;
    pid_t pid_ = -1;
};

// The far end of a line, opened directly.
class FarEnd {
public:
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal, and O_NONBLOCK
    // lets writes and reads return instead of blocking.
    explicit FarEnd(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    bool valid() const { return fd_.valid(); }

    void write(std::string_view bytes) {
        // With a non-blocking descriptor a write may be partial or refused, so this keeps the
        // unsent rest and retries after 1 ms until all of it is written.
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
            if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
            else std::this_thread::sleep_for(1ms);
        }
    }

    // Reads until `size` bytes have come or the deadline passes.
    std::string read(std::size_t size) {
        std::string got;
        auto until = std::chrono::steady_clock::now() + kDeadline;
        // Polling in 100 ms slices lets the deadline be checked; the result may be shorter than
        // size, which makes the caller's comparison fail instead of waiting forever.
        while (got.size() < size && std::chrono::steady_clock::now() < until) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(fd_.get(), buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    platform::UniqueFd fd_;
};

struct Event {
    std::string name;
    Json payload;
};

// Events arrive from the application's sink on other threads; the mutex guards the list, and each
// add wakes every waiter to check its condition again.
class EventLog {
public:
    void add(std::string name, const std::string& payload_json) {
        {
            std::lock_guard lk(mu_);
            events_.push_back({std::move(name), Json::parse(payload_json)});
        }
        // Notifying after the lock is released lets a woken waiter take the lock at once.
        cv_.notify_all();
    }

    // The condition is checked under the lock, first at once and then on every add, for up to
    // kDeadline; the result is false if it still does not hold then.
    bool wait_for(const std::function<bool(const std::vector<Event>&)>& done) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, kDeadline, [&] { return done(events_); });
    }

    bool wait_for_event(const std::string& name) {
        return wait_for([&](const std::vector<Event>& es) { return count_in(es, name) > 0; });
    }

    // Waits until the data events of `id` add up to at least `size` bytes of text.
    std::string wait_for_text(const std::string& id, std::size_t size) {
        std::string text;
        // text is updated on every check, so after a timeout the caller still gets whatever
        // partial text had arrived.
        wait_for([&](const std::vector<Event>& es) {
            text = text_in(es, id);
            return text.size() >= size;
        });
        return text;
    }

    std::vector<Event> snapshot() {
        std::lock_guard lk(mu_);
        return events_;
    }

    int count(const std::string& name) {
        std::lock_guard lk(mu_);
        return count_in(events_, name);
    }

    int count_prefix(const std::string& prefix) {
        std::lock_guard lk(mu_);
        int n = 0;
        // The bool comparison adds as 0 or 1.
        for (auto& e : events_) n += e.name.starts_with(prefix);
        return n;
    }

private:
    static int count_in(const std::vector<Event>& es, const std::string& name) {
        int n = 0;
        for (auto& e : es) n += e.name == name;
        return n;
    }
    // Joins, in arrival order, the string payloads of this id's data events.
    static std::string text_in(const std::vector<Event>& es, const std::string& id) {
        std::string text;
        for (auto& e : es)
            if (e.name == "ssh-data-" + id) text += e.payload.get<std::string>();
        return text;
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

class Serial : public ::testing::Test {
protected:
    // The fixture puts the serial commands in its own table and routes every application event
    // into the log, so tests see events in arrival order.
    Serial() {
        terminal::register_serial_commands(table);
        core.app.events().set_sink([this](std::string name, std::string payload) { events.add(name, payload); });
    }
    // Every reader has finished before the application handle goes away.
    ~Serial() override { terminal::close_all_serial(); }

    // An open failure still answers ok, with success false inside the JSON result; only rejected
    // arguments make the call itself fail.
    lib::Answer connect(const std::string& id, const std::string& port, std::uint32_t baud = 115200) {
        return call(table, core.app, "serial_connect", Json{{"connectionId", id}, {"portName", port}, {"baudRate", baud}});
    }
    lib::Answer write(const std::string& id, const std::string& data) {
        return call(table, core.app, "serial_write", Json{{"connectionId", id}, {"data", data}});
    }
    lib::Answer disconnect(const std::string& id) {
        return call(table, core.app, "serial_disconnect", Json{{"connectionId", id}});
    }

    // Exact text of a successful result, compared byte for byte.
    const std::string kOk = R"({"success":true,"error":null})";

    testing_support::Core core;
    lib::CommandTable table;
    EventLog events;
};

}  // namespace

TEST_F(Serial, ReadyIsSentBeforeConnectAnswers) {
    SocatPair pair;
    ASSERT_TRUE(pair.ready());
    auto a = connect("line-1", pair.a());
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, kOk);
    // No waiting: the event must already be there when the answer is.
    auto seen = events.snapshot();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "ssh-ready-line-1");
    EXPECT_TRUE(seen[0].payload.is_null());
    EXPECT_TRUE(terminal::serial_session_open("line-1"));
}

TEST_F(Serial, DataFlowsBothWaysAndSplitCharactersArriveWhole) {
    SocatPair pair;
    ASSERT_TRUE(pair.ready());
    ASSERT_EQ(connect("line-1", pair.a()).json, kOk);
    FarEnd far(pair.b());
    ASSERT_TRUE(far.valid());

    const std::string out = "AT+GMR \xE2\x82\xAC\r\n";
    auto w = write("line-1", out);
    ASSERT_TRUE(w.ok) << w.json;
    // A successful write answers with plain null, not with a success object.
    EXPECT_EQ(w.json, "null");
    EXPECT_EQ(far.read(out.size()), out);

    // "€" in two pieces, with a pause so the reader sees them apart.
    far.write("x\xE2\x82");
    std::this_thread::sleep_for(150ms);
    far.write("\xAC ok");
    // 7 bytes are awaited: "x", the three bytes of the split character and " ok". The reader must
    // hold the two early bytes back until the third arrives, so the character is never delivered
    // in pieces.
    EXPECT_EQ(events.wait_for_text("line-1", 7), "x\xE2\x82\xAC ok");
}

TEST_F(Serial, LineHeldByOneSessionIsRefusedToAnotherUntilDisconnected) {
    SocatPair pair;
    ASSERT_TRUE(pair.ready());
    ASSERT_EQ(connect("first", pair.a()).json, kOk);

    auto second = connect("second", pair.a());
    ASSERT_TRUE(second.ok) << second.json;
    // The path is already held open by "first", so the second open fails with the busy error text,
    // registers nothing and sends no ready event.
    EXPECT_EQ(second.json, Json({{"success", false}, {"error", "Failed to open " + pair.a() + ": Device or resource busy"}})
                               .dump());
    EXPECT_FALSE(terminal::serial_session_open("second"));
    EXPECT_EQ(events.count("ssh-ready-second"), 0);

    // Free for the next open as soon as disconnect answers, even while the
    // old reader is still winding down.
    EXPECT_EQ(disconnect("first").json, "null");
    EXPECT_EQ(connect("third", pair.a()).json, kOk);
}

TEST_F(Serial, ReplacingUnderTheSameIdKeepsTheSuccessor) {
    SocatPair pair;
    ASSERT_TRUE(pair.ready());
    ASSERT_EQ(connect("line-1", pair.a()).json, kOk);
    // Reconnecting under the same id opens the other pty end and replaces the first session.
    ASSERT_EQ(connect("line-1", pair.b()).json, kOk);

    // The first line's reader ends and says so, but must leave the new entry.
    ASSERT_TRUE(events.wait_for_event("ssh-close-line-1"));
    EXPECT_TRUE(terminal::serial_session_open("line-1"));

    // The first port was released: the far side can take it, and the
    // replacement still carries data.
    FarEnd far(pair.a());
    ASSERT_TRUE(far.valid());
    ASSERT_EQ(write("line-1", "ping").json, "null");
    // The replacement holds b, which socat links to a, so its writes come out at a.
    EXPECT_EQ(far.read(4), "ping");
    far.write("pong");
    EXPECT_EQ(events.wait_for_text("line-1", 4), "pong");
}

TEST_F(Serial, HangUpEndsTheSessionWithExactlyOneClose) {
    SocatPair pair;
    ASSERT_TRUE(pair.ready());
    ASSERT_EQ(connect("line-1", pair.a()).json, kOk);

    pair.hang_up();
    ASSERT_TRUE(events.wait_for_event("ssh-close-line-1"));
    // The condition ignores the log and checks the session table, because the entry is removed
    // separately from the close event.
    EXPECT_TRUE(events.wait_for([](const std::vector<Event>&) { return !terminal::serial_session_open("line-1"); }));
    // The entry is gone: a write finds nothing to fail on and answers null.
    EXPECT_EQ(write("line-1", "hello").json, "null");

    // With every reader finished, the counts are final: exactly one close and no error events.
    terminal::close_all_serial();  // the reader has surely finished after this
    EXPECT_EQ(events.count("ssh-close-line-1"), 1);
    EXPECT_EQ(events.count_prefix("ssh-error-"), 0);
}

TEST_F(Serial, DisconnectTwiceAnswersNullAndClosesOnce) {
    SocatPair pair;
    ASSERT_TRUE(pair.ready());
    ASSERT_EQ(connect("line-1", pair.a()).json, kOk);

    EXPECT_EQ(disconnect("line-1").json, "null");
    EXPECT_FALSE(terminal::serial_session_open("line-1"));
    // The second disconnect finds no entry and still answers null.
    EXPECT_EQ(disconnect("line-1").json, "null");
    ASSERT_TRUE(events.wait_for_event("ssh-close-line-1"));

    terminal::close_all_serial();
    EXPECT_EQ(events.count("ssh-close-line-1"), 1);
    EXPECT_EQ(events.count_prefix("ssh-error-"), 0);
}

TEST_F(Serial, WriteAndDisconnectOfUnknownIdAnswerNull) {
    EXPECT_EQ(write("nobody", "data").json, "null");
    EXPECT_EQ(disconnect("nobody").json, "null");
}

TEST_F(Serial, OpenFailuresAnswerWithTheReasonAndRegisterNothing) {
    SocatPair pair;
    ASSERT_TRUE(pair.ready());
    testing_support::TempDir dir;
    const std::string plain = (dir.path() / "plain-file").string();
    std::ofstream(plain) << "not a line";

    struct {
        std::string port;
        std::uint32_t baud;
        std::string error;
    } cases[] = {
        {pair.a(), 12345, "Failed to open " + pair.a() + ": unsupported baud rate 12345"},
        {pair.a(), 0, "Failed to open " + pair.a() + ": unsupported baud rate 0"},
        {plain, 9600, "Failed to open " + plain + ": not a serial device"},
        {"/dev/null", 9600, "Failed to open /dev/null: not a serial device"},
        {dir.path().string(), 9600, "Failed to open " + dir.path().string() + ": not a serial device"},
        {"quorvel-no-such-line", 9600, "Failed to open quorvel-no-such-line: No such file or directory"},
    };
    // Every case reuses "line-1"; a failed open leaves nothing behind, so no case is affected by
    // the one before.
    for (auto& c : cases) {
        auto a = connect("line-1", c.port, c.baud);
        ASSERT_TRUE(a.ok) << a.json;
        EXPECT_EQ(Json::parse(a.json), Json({{"success", false}, {"error", c.error}})) << c.port;
    }
    EXPECT_FALSE(terminal::serial_session_open("line-1"));
    EXPECT_TRUE(events.snapshot().empty());

    // The rejected rates did not leave the line unusable.
    EXPECT_EQ(connect("line-1", pair.a(), 9600).json, kOk);
}

TEST_F(Serial, ConnectionIdsTheEventsCannotCarryAreRefused) {
    SocatPair pair;
    ASSERT_TRUE(pair.ready());
    // The id becomes part of event names, so one containing a space is refused as an invalid
    // argument, and the call itself fails instead of answering a result.
    auto a = connect("line 1", pair.a());
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(error_text(a).starts_with("invalid args `connectionId` for command `serial_connect`")) << a.json;
    EXPECT_TRUE(events.snapshot().empty());
}

TEST_F(Serial, WriteToALineThatTakesNothingFailsWithinItsBound) {
    // A pty whose master nobody reads: its buffer fills and stays full.
    platform::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY));
    ASSERT_TRUE(master.valid());
    ASSERT_EQ(::grantpt(master.get()), 0);
    ASSERT_EQ(::unlockpt(master.get()), 0);
    std::string slave = ::ptsname(master.get());
    ASSERT_EQ(connect("stuck", slave).json, kOk);

    // 4 << 20 is 4,194,304 bytes, far more than the buffer holds, so the write must give up with a
    // timeout error instead of blocking.
    auto a = write("stuck", std::string(4 << 20, 'x'));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(error_text(a), "Write error: timed out");
}
