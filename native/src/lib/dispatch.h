#pragma once
// The command table and its dispatcher: the core's single entry point for
// calls from the page. A call names a command and carries a JSON object of
// camelCase arguments; the command answers once, with a JSON value or an
// error text.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.h"
#include "lib/json.h"
#include "lib/json_read.h"
#include "lib/reply.h"

namespace lib {

// How a command runs.
enum class RunCode {
    S,      // synchronous, on the main thread
    SStar,  // synchronous, carried by the dispatcher's own small bodies
    A,      // task on a worker thread
    AT,     // task whose blocking work runs on the blocking pool: "Task error: {}"
    AJ,     // as AT: "join: {}"
    AO,     // as AT: "OAuth task join failed: {}"
    AR,     // one blocking job per item, answered in item order
};

// The text a call gets when its blocking job did not complete ("{}" = why).
std::string join_failure_text(RunCode code, std::string_view why);
bool is_async(RunCode code);

// Reads a call's arguments by key and kind. Each reader's error is the full
// rejection text, naming the key and the command.
class Args {
public:
    Args(std::string_view command, Json object) : command_(command), object_(std::move(object)) {}

    Read<std::string> string(std::string_view key) const;
    Read<std::optional<std::string>> optional_string(std::string_view key) const;
    Read<bool> boolean(std::string_view key) const;
    Read<std::optional<bool>> optional_bool(std::string_view key) const;
    Read<std::uint16_t> u16(std::string_view key) const;
    Read<std::uint32_t> u32(std::string_view key) const;
    Read<std::uint64_t> u64(std::string_view key) const;
    Read<Json> json(std::string_view key) const;
    Read<std::optional<std::vector<std::string>>> optional_string_list(std::string_view key) const;

    // A record read by its own reader (Host, Group, …).
    template <class F>
    auto record(std::string_view key, F reader) const -> Read<typename decltype(reader(Json()))::value_type> {
        const Json* v = find(key);
        if (!v) return std::unexpected(missing(key));
        auto r = reader(*v);
        if (!r) return std::unexpected(invalid(key, r.error()));
        return std::move(*r);
    }

    std::string missing(std::string_view key) const;
    std::string invalid(std::string_view key, std::string_view message) const;

private:
    const Json* find(std::string_view key) const;  // present and not absent
    template <class T, class F>
    Read<T> required(std::string_view key, F reader) const;
    template <class T, class F>
    Read<std::optional<T>> optional(std::string_view key, F reader) const;

    std::string_view command_;
    Json object_;
};

using Outcome = std::expected<Json, std::string>;

// One call, handed to its command. The command answers through `reply`
// exactly once (directly, or from the blocking job it starts).
class CommandCall {
public:
    CommandCall(App& app_, std::string_view name_, RunCode code_, Json args_, Reply reply_)
        : app(app_), name(name_), code(code_), args(name_, std::move(args_)), reply(std::move(reply_)) {}

    App& app;
    std::string_view name;
    RunCode code;
    Args args;
    Reply reply;

    void answer(const Outcome& outcome);

    // AT/AJ/AO: runs `job` on the blocking pool and answers with its outcome;
    // a job that throws answers with the command's join-failure text.
    void blocking(std::move_only_function<Outcome()> job);

    // AR: runs every job on the blocking pool at once; `finish` gets each
    // job's outcome in item order (a failed job: the join-failure text as its
    // error) and makes the answer.
    using ItemOutcome = std::expected<Json, std::string>;
    void blocking_each(std::vector<std::move_only_function<Json()>> jobs,
                       std::move_only_function<Json(std::vector<ItemOutcome>)> finish);
};

using CommandFn = void (*)(CommandCall&);

struct CommandSpec {
    std::string_view name;
    RunCode code;
    CommandFn run;
};

class CommandTable {
public:
    void add(CommandSpec spec);  // a duplicate name is fatal
    const CommandSpec* find(std::string_view name) const;  // allocation-free
    std::size_t size() const { return specs_.size(); }
    const std::vector<CommandSpec>& all() const { return specs_; }

private:
    std::vector<CommandSpec> specs_;  // sorted by (length, name)
};

// The program's table, with every subsystem's commands.
const CommandTable& program_commands();

// Answers (or starts the task that will answer) and returns true when `name`
// is in the table; returns false and leaves `reply` untouched otherwise.
bool invoke_handler(const CommandTable& table, App& app, std::string_view name, Json args, Reply& reply);

// The text a call to an unknown command is rejected with.
std::string unknown_command_text(std::string_view name);

}  // namespace lib
