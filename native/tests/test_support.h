#pragma once
// Small helpers shared by the core's tests.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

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

// A loopback port that was free a moment ago.
int free_port();

}  // namespace testing_support
