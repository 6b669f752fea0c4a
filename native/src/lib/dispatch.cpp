/*
 * Implements argument reading, the sorted command table, the blocking-pool helpers and dispatch.
 * invoke_handler finds a command by name; S and SStar commands run at once on the calling thread,
 * every other code is spawned as a runtime task that builds its CommandCall there. Handlers read
 * arguments through Args and answer through reply, or hand work to blocking or blocking_each,
 * which move the reply into pool jobs that answer later. Each level turns thrown exceptions into
 * rejection text, so a call is still answered when its handler throws.
 */
#include "lib/dispatch.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "lib/fatal.h"
#include "lib/log.h"

namespace lib {

// For example AJ with the reason "blocking job failed: x" gives "join: blocking job failed: x"; AT
// and any other code not listed get "Task error: ".
std::string join_failure_text(RunCode code, std::string_view why) {
    std::string_view head;
    switch (code) {
        case RunCode::AJ: head = "join: "; break;
        case RunCode::AO: head = "OAuth task join failed: "; break;
        case RunCode::AR: head = "Task join error: "; break;
        default: head = "Task error: "; break;
    }
    return std::string(head) + std::string(why);
}

bool is_async(RunCode code) { return code != RunCode::S && code != RunCode::SStar; }

// ---- Args ----------------------------------------------------------------

std::string Args::missing(std::string_view key) const {
    // For command foo and key id this gives "invalid args `id` for command `foo`: command foo
    // missing required key id".
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: command " +
           std::string(command_) + " missing required key " + std::string(key);
}

std::string Args::invalid(std::string_view key, std::string_view message) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " +
           std::string(message);
}

const Json* Args::find(std::string_view key) const {
    // Arguments that are not an object make every required key read as missing and every optional
    // one as absent.
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

template <class T, class F>
Read<T> Args::required(std::string_view key, F reader) const {
    const Json* v = find(key);
    if (!v) return std::unexpected(missing(key));  // null is present: the reader refuses it
    auto r = reader(*v);
    // The reader's own message is wrapped with the key and command, so the handler can reject with
    // it unchanged.
    if (!r) return std::unexpected(invalid(key, r.error()));
    return std::move(*r);
}

template <class T, class F>
Read<std::optional<T>> Args::optional(std::string_view key, F reader) const {
    const Json* v = find(key);
    // Absent and null both read as an empty optional, but a present value of the wrong kind is
    // still refused.
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = reader(*v);
    if (!r) return std::unexpected(invalid(key, r.error()));
    return std::optional<T>(std::move(*r));
}

Read<std::string> Args::string(std::string_view key) const { return required<std::string>(key, read_string); }
Read<std::optional<std::string>> Args::optional_string(std::string_view key) const {
    return optional<std::string>(key, read_string);
}
Read<bool> Args::boolean(std::string_view key) const { return required<bool>(key, read_bool); }
Read<std::optional<bool>> Args::optional_bool(std::string_view key) const { return optional<bool>(key, read_bool); }
Read<std::uint16_t> Args::u16(std::string_view key) const { return required<std::uint16_t>(key, read_u16); }
Read<std::uint32_t> Args::u32(std::string_view key) const { return required<std::uint32_t>(key, read_u32); }
Read<std::uint64_t> Args::u64(std::string_view key) const { return required<std::uint64_t>(key, read_u64); }
Read<Json> Args::json(std::string_view key) const {
    const Json* v = find(key);
    // Any value passes, null included; only an absent key is refused.
    if (!v) return std::unexpected(missing(key));
    return *v;
}
Read<std::optional<std::vector<std::string>>> Args::optional_string_list(std::string_view key) const {
    return optional<std::vector<std::string>>(key, read_string_list);
}

// ---- CommandCall ---------------------------------------------------------

namespace {

std::string describe_failure(std::exception_ptr e) {
    try {
        // Rethrowing is the only way to reach the message; a null pointer or a non-std exception
        // leaves just the bare text.
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return std::string("blocking job failed: ") + ex.what();
    } catch (...) {
    }
    return "blocking job failed";
}

}  // namespace

void CommandCall::answer(const Outcome& outcome) {
    if (outcome) reply.resolve(*outcome);
    else reply.reject(outcome.error());
}

void CommandCall::blocking(std::move_only_function<Outcome()> job) {
    // The reply moves into the pool job, so once blocking returns the handler's own reply is empty
    // and must not be used; code is copied for the failure text.
    app.runtime().spawn_blocking([reply = std::move(reply), job = std::move(job), code = code]() mutable {
        Outcome out;
        try {
            out = job();
        } catch (...) {
            // For example an AT job throwing runtime_error("disk") is rejected with "Task error:
            // blocking job failed: disk".
            return reply.reject(join_failure_text(code, describe_failure(std::current_exception())));
        }
        // An error the job returns, rather than throws, is passed on without any prefix.
        if (out) reply.resolve(*out);
        else reply.reject(out.error());
    });
}

void CommandCall::blocking_each(std::vector<std::move_only_function<Json()>> jobs,
                                std::move_only_function<Json(std::vector<ItemOutcome>)> finish) {
    // One Gather is shared by all jobs; mu guards outcomes and left, and whichever job brings left
    // to zero answers.
    struct Gather {
        std::mutex mu;
        std::vector<ItemOutcome> outcomes;
        std::size_t left;
        Reply reply;
        std::move_only_function<Json(std::vector<ItemOutcome>)> finish;
    };
    auto g = std::make_shared<Gather>();
    // Slots are sized up front so each job writes only its own index, which keeps item order
    // whatever order the jobs finish in.
    g->outcomes.resize(jobs.size(), ItemOutcome(Json()));
    g->left = jobs.size();
    g->reply = std::move(reply);
    g->finish = std::move(finish);
    auto complete = [](Gather& gather) {
        Json answer = gather.finish(std::move(gather.outcomes));
        gather.reply.resolve(answer);
    };
    // With no jobs, finish gets an empty list and the call is answered at once on this thread.
    if (jobs.empty()) return complete(*g);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        app.runtime().spawn_blocking([g, i, job = std::move(jobs[i]), complete]() mutable {
            ItemOutcome out;
            try {
                out = job();
            } catch (...) {
                // Always uses the AR prefix whatever the call's own code, e.g. "Task join error:
                // blocking job failed: disk".
                out = std::unexpected(join_failure_text(RunCode::AR, describe_failure(std::current_exception())));
            }
            bool last;
            {
                std::lock_guard lk(g->mu);
                g->outcomes[i] = std::move(out);
                // The decrement happens under the lock, so exactly one job sees zero.
                last = --g->left == 0;
            }
            // finish runs on the last job's thread after every slot has been written, outside the
            // lock.
            if (last) complete(*g);
        });
    }
}

// ---- CommandTable --------------------------------------------------------

namespace {
// Orders by length, then by text: "generate_uuid" (13 characters) sorts before "session_log_end"
// (15). Comparing against a string_view lets find search without building a CommandSpec.
bool by_length_then_name(const CommandSpec& a, std::string_view b_name) {
    if (a.name.size() != b_name.size()) return a.name.size() < b_name.size();
    return a.name < b_name;
}
}  // namespace

void CommandTable::add(CommandSpec spec) {
    auto it = std::lower_bound(specs_.begin(), specs_.end(), spec.name, by_length_then_name);
    // A duplicate aborts the process while the table is being built, not when the command is
    // called.
    if (it != specs_.end() && it->name == spec.name) fatal("command registered twice: " + std::string(spec.name));
    // Inserting at the lower bound keeps specs_ sorted, which find depends on.
    specs_.insert(it, spec);
}

const CommandSpec* CommandTable::find(std::string_view name) const {
    // Exact, case-sensitive, no trimming: one search over (length, name).
    auto it = std::lower_bound(specs_.begin(), specs_.end(), name, by_length_then_name);
    if (it == specs_.end() || it->name != name) return nullptr;
    return &*it;
}

std::string unknown_command_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

// ---- Dispatch ------------------------------------------------------------

namespace {

void run_guarded(const CommandSpec& spec, CommandCall& call) {
    try {
        // A std::exception is logged and rejected with its message; anything else is rejected with
        // the command name only.
        spec.run(call);
    } catch (const std::exception& e) {
        qlog::error(qlog::kCore, "command " + std::string(spec.name) + " failed: " + e.what());
        call.reply.reject("command " + std::string(spec.name) + " failed: " + e.what());
    } catch (...) {
        call.reply.reject("command " + std::string(spec.name) + " failed");
    }
}

}  // namespace

bool invoke_handler(const CommandTable& table, App& app, std::string_view name, Json args, Reply& reply) {
    const CommandSpec* spec = table.find(name);
    // reply is moved from only after a match, which is why a caller can still reject it with
    // unknown_command_text.
    if (!spec) return false;
    if (!is_async(spec->code)) {
        CommandCall call(app, spec->name, spec->code, std::move(args), std::move(reply));
        run_guarded(*spec, call);
        return true;
    }
    // The task owns the call; arguments are read there, not here.
    app.runtime().spawn([spec, &app, args = std::move(args), reply = std::move(reply)]() mutable {
        CommandCall call(app, spec->name, spec->code, std::move(args), std::move(reply));
        run_guarded(*spec, call);
    });
    return true;
}

}  // namespace lib
