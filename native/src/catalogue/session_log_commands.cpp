// The six session-log commands. Start and list run as tasks; append, end and
// delete are quick and stay in the dispatcher, where one session's appends
// keep the order the page sent them in. Reading a whole log has no size limit,
// so it runs on the blocking pool instead of holding the window up.
#include "catalogue/session_log.h"

namespace catalogue {

namespace {

using lib::CommandCall;
using lib::Json;

// Reads the five string arguments in this order and rejects with the first one that is missing or
// not a string, so start_session_log only ever gets a fully filled SessionLogStart.
void session_log_start(CommandCall& call) {
    SessionLogStart s;
    // Each pair ties a camelCase argument key to the field of s it fills; out points into s, which
    // outlives the loop.
    for (auto [key, out] : {std::pair{"hostId", &s.host_id}, std::pair{"sessionId", &s.session_id},
                            std::pair{"hostName", &s.host_name}, std::pair{"hostAddress", &s.host_address},
                            std::pair{"username", &s.username}}) {
        auto v = call.args.string(key);
        if (!v) return call.reply.reject(v.error());
        *out = std::move(*v);
    }
    auto meta = start_session_log(s);
    if (!meta) return call.reply.reject(meta.error());
    // The answer is the new meta as JSON, with endedAt null because the session has not ended.
    call.reply.resolve(to_json(*meta));
}

void session_log_append(CommandCall& call) {
    auto path = call.args.string("logPath");
    if (!path) return call.reply.reject(path.error());
    auto dir = call.args.string("dir");
    if (!dir) return call.reply.reject(dir.error());
    auto data = call.args.string("data");
    if (!data) return call.reply.reject(data.error());
    // All three arguments are read before any file is touched; confining logPath is left to
    // append_session_log, whose error text becomes the rejection.
    auto ok = append_session_log(*path, *dir, *data);
    if (!ok) return call.reply.reject(ok.error());
    call.reply.resolve(nullptr);
}

void session_log_end(CommandCall& call) {
    auto path = call.args.string("logPath");
    if (!path) return call.reply.reject(path.error());
    auto bytes = call.args.u64("bytes");
    if (!bytes) return call.reply.reject(bytes.error());
    // bytes is passed on unchanged as the byte count recorded when the session ends.
    auto ok = end_session_log(*path, *bytes);
    if (!ok) return call.reply.reject(ok.error());
    call.reply.resolve(nullptr);
}

void session_log_read(CommandCall& call) {
    auto path = call.args.string("logPath");
    if (!path) return call.reply.reject(path.error());
    // The path is moved into the job because blocking moves the reply into the pool and the call
    // itself does not live on; a throwing job is answered with "Task error: " plus the reason,
    // since AT takes the default prefix.
    call.blocking([path = std::move(*path)]() -> lib::Outcome {
        auto entries = read_session_log(path);
        if (!entries) return std::unexpected(entries.error());
        return lib::json_array(*entries);
    });
}

void session_log_delete(CommandCall& call) {
    auto path = call.args.string("logPath");
    if (!path) return call.reply.reject(path.error());
    auto ok = delete_session_log(*path);
    if (!ok) return call.reply.reject(ok.error());
    call.reply.resolve(nullptr);
}

void session_log_list(CommandCall& call) {
    // Takes no arguments; any failure while listing rejects the whole call, not single entries.
    auto metas = list_session_logs();
    if (!metas) return call.reply.reject(metas.error());
    call.reply.resolve(lib::json_array(*metas));
}

}  // namespace

// S commands run on the thread that dispatches them; A and AT commands are spawned as tasks, and
// AT's job then moves on to the blocking pool. A name registered twice is fatal.
void register_session_log_commands(lib::CommandTable& table) {
    using lib::RunCode;
    table.add({"session_log_start", RunCode::A, session_log_start});
    table.add({"session_log_append", RunCode::S, session_log_append});
    table.add({"session_log_end", RunCode::S, session_log_end});
    table.add({"session_log_read", RunCode::AT, session_log_read});
    table.add({"session_log_delete", RunCode::S, session_log_delete});
    table.add({"session_log_list", RunCode::A, session_log_list});
}

}  // namespace catalogue
