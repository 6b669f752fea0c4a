#pragma once
// Small helpers shared by the core's tests.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/dispatch.h"

namespace testing_support {

// A fresh folder under the system temp folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the object's life.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A core with its own loop and runtime, for calling commands in-process.
struct Core {
    lib::QueueLoop loop;
    lib::Runtime runtime{2, 8};
    lib::App app{loop, runtime, {}};
};

// Calls a command and waits for its answer (from any thread).
lib::Answer call(const lib::CommandTable& table, lib::App& app, std::string_view name, const lib::Json& args,
                 bool* handled = nullptr);
lib::Answer call_text(const lib::CommandTable& table, lib::App& app, std::string_view name,
                      std::string_view args_json);

// The error text of a rejected answer (the JSON string decoded).
std::string error_text(const lib::Answer& a);

// Collects the core's events; tests wait on it with a generous deadline.
class EventLog {
public:
    explicit EventLog(lib::App& app);
    using Event = std::pair<std::string, lib::Json>;
    // Waits until `done` holds for the events so far; false on time-out.
    bool wait(const std::function<bool(const std::vector<Event>&)>& done,
              std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool wait_for_name(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::vector<Event> snapshot();
    // The names in order, and the text of every data event with `name` joined.
    std::vector<std::string> names();
    std::string text_of(const std::string& name);
    // Waits until the joined text of the `name` events holds `needle`.
    bool wait_text(const std::string& name, const std::string& needle,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    // Shared with the sink: reader threads may still emit after a test is done.
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<Event> events;
    };
    std::shared_ptr<State> s_ = std::make_shared<State>();
};

// A core that is never destroyed: session threads keep using it after a test
// returns, as they keep using the program's for its whole run.
Core& lasting_core();

// A loopback port that was free a moment ago.
int free_port();

}  // namespace testing_support
