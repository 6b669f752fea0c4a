// SSH terminals through the system's OpenSSH client in a pseudo-terminal:
// starting it, its output as ssh-data-<id>, readiness, the explanation of an
// early failure, and the end of a session.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <thread>

#include "catalogue/records.h"
#include "lib/ids.h"
#include "lib/log.h"
#include "lib/result.h"
#include "platform/folders.h"
#include "platform/private_file.h"
#include "terminal/commands.h"
#include "terminal/connection_id.h"
#include "terminal/output_pump.h"
#include "terminal/session_commands.h"
#include "terminal/session_records.h"
#include "terminal/ssh_failure.h"
#include "terminal/ssh_options.h"

namespace terminal {

namespace {

using lib::CommandCall;
using lib::Json;
using SshMap = std::unordered_map<std::string, SshSession>;

// Cap on the early output kept for classifying failures; the size is checked before appending, so
// one chunk can push it past this size.
constexpr std::size_t kKeptOutputBytes = 8192;

// What the reader, the ready timer and the end share for one session.
struct SessionWatch {
    // Guards first_output between the reader's appends and its final read.
    std::mutex mu;
    std::string first_output;  // grows until it holds 8192 bytes or more
    // Set once by whichever of the timer or the reader gets there first; exchange(true) ensures
    // ssh-ready is emitted at most once.
    std::atomic<bool> ready{false};
};

// Removes the id's entry only when it is still this session, so a session
// that replaced it under the same id is left alone.
void remove_if_same(lib::Shared<SshMap>& sessions, const std::string& id, std::uint64_t generation) {
    auto map = sessions->lock();
    auto it = map->find(id);
    if (it != map->end() && it->second.generation == generation) map->erase(it);
}

// The same lookup as remove_if_same without erasing; the ready timer uses it, so a session that
// already ended or was replaced gets no ready event.
bool still_registered(lib::Shared<SshMap>& sessions, const std::string& id, std::uint64_t generation) {
    auto map = sessions->lock();
    auto it = map->find(id);
    return it != map->end() && it->second.generation == generation;
}

// Runs on its own thread for the life of a session. It starts a two-second ready timer and
// forwards output until the pump returns. It then emits ssh-error when needed, emits ssh-close,
// and unregisters the session.
void run_reader(lib::App* app, std::string id, std::uint64_t generation, platform::UniqueFd fd,
                std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<SessionWatch> watch,
                lib::Shared<SshMap> sessions) {
    auto started = std::chrono::steady_clock::now();
    // The timer thread holds its own copies of watch and sessions, so they stay alive if the
    // reader finishes first.
    std::thread([app, id, generation, watch, sessions]() mutable {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        if (still_registered(sessions, id, generation) && !watch->ready.exchange(true))
            (void)app->events().emit("ssh-ready-" + id, Json(nullptr));
    }).detach();

    // For each chunk, first_output grows while under the cap, and a snapshot is taken only while
    // not ready; once ready the snapshot stays empty and classification is skipped.
    pump_output(std::move(fd), stop, [&](std::string text) {
        std::string kept;
        {
            std::lock_guard lk(watch->mu);
            if (watch->first_output.size() < kKeptOutputBytes) watch->first_output += text;
            if (!watch->ready.load()) kept = watch->first_output;
        }
        (void)app->events().emit("ssh-data-" + id, Json(std::move(text)));
        // The data of the chunk that makes a session ready goes out before its ready.
        if (!kept.empty() && !classify_ssh_failure(kept) && !watch->ready.exchange(true))
            (void)app->events().emit("ssh-ready-" + id, Json(nullptr));
    });

    // An error is reported when the early output matches a known failure, or when the session
    // ended within five seconds for any reason; either way ssh-close follows.
    auto lasted = std::chrono::steady_clock::now() - started;
    std::string kept;
    {
        std::lock_guard lk(watch->mu);
        kept = watch->first_output;
    }
    if (classify_ssh_failure(kept) || lasted < std::chrono::seconds(5))
        (void)app->events().emit("ssh-error-" + id, Json(ssh_end_message(kept)));
    (void)app->events().emit("ssh-close-" + id, Json(nullptr));
    // Close is emitted before the entry is removed; the generation check leaves a newer session
    // under this id registered.
    remove_if_same(sessions, id, generation);
}

// What spawn_ssh hands back: the record to register, and the read end of the pseudo-terminal for
// the reader thread.
struct Started {
    SshSession session;
    platform::UniqueFd reader;
};

// Steps run in this order: generation, optional key file, arguments, optional password channel,
// then the process. Any failure returns early and destroys the partly filled Started, which
// removes a key file already written.
std::expected<Started, std::string> spawn_ssh(const catalogue::Host& host) {
    Started s;
    s.session.generation = next_generation();
    auto folder = run_folder();
    // A key holding only whitespace counts as no key, so the password path can still be taken.
    bool has_key = host.private_key && !is_blank_text(*host.private_key);
    if (has_key) {
        if (!folder) return std::unexpected("Failed to write temp key: " + folder.error());
        // Each session gets a fresh name in the run folder, so concurrent sessions never share a
        // key file.
        auto path = *folder / ("quorvel_key_" + lib::uuid_v4());
        if (auto ok = platform::write_new_private_file(path, catalogue::normalise_key(*host.private_key)); !ok)
            return std::unexpected("Failed to write temp key: " + ok.error());
        s.session.key_file = OwnedFile(path);
    }
    platform::PtySpawn spec;
    spec.program = "ssh";
    spec.args = ssh_arguments(host, s.session.key_file.path());
    spec.cwd = platform::home_dir();
    // A password is passed through the askpass channel only when no key is used; with a key
    // present the password is ignored.
    bool types_password = !has_key && host.password && !host.password->empty();
    if (types_password) {
        if (!folder) return std::unexpected("Failed to spawn ssh: " + folder.error());
        auto channel = platform::AskpassServer::start(*folder, *host.password);
        if (!channel) return std::unexpected("Failed to spawn ssh: " + channel.error());
        spec.extra_env = (*channel)->environment();
        s.session.askpass = std::move(*channel);
    }
    auto pty = platform::PtyProcess::spawn(spec);
    if (!pty) return std::unexpected("Failed to spawn ssh: " + pty.error());
    auto fd = (*pty)->read_fd();
    if (!fd) return std::unexpected("Reader error: " + fd.error());
    s.session.pty = std::move(*pty);
    s.reader = std::move(*fd);
    return s;
}

void ssh_connect(CommandCall& call) {
    auto id = read_connection_id(call.args);
    if (!id) return call.reply.reject(id.error());
    auto host = call.args.record("host", catalogue::read_host);
    if (!host) return call.reply.reject(host.error());
    if (auto bad = check_destination(*host)) return call.reply.reject(call.args.invalid("host", *bad));

    lib::App* app = &call.app;
    // Spawning runs on the blocking pool, with the id and host captured by value.
    call.blocking([app, id = *id, host = std::move(*host)]() -> lib::Outcome {
        auto started = spawn_ssh(host);
        // A spawn failure resolves the call with a failed OpResult rather than rejecting it.
        if (!started) return lib::to_json(lib::OpResult::fail(started.error()));
        auto sessions = app->state().ssh_sessions;
        auto stop = started->session.stop;
        auto generation = started->session.generation;
        {
            // The record is registered before the reader starts, so still_registered and
            // remove_if_same can find it by id and generation.
            auto map = sessions->lock();
            (*map)[id] = std::move(started->session);  // a replaced session is released: it ends
        }
        auto watch = std::make_shared<SessionWatch>();
        // stop and generation were taken before the move, because started->session is moved-from
        // at this point.
        std::thread(run_reader, app, id, generation, std::move(started->reader), stop, watch, sessions).detach();
        return lib::to_json(lib::OpResult::ok());
    });
}

void ssh_write(CommandCall& call) {
    auto id = call.args.string("connectionId");
    if (!id) return call.reply.reject(id.error());
    auto data = call.args.string("data");
    if (!data) return call.reply.reject(data.error());
    auto map = call.app.state().ssh_sessions->lock();
    auto it = map->find(*id);
    // The registry lock stays held across the write, so the record cannot be released mid-write;
    // an unknown id drops the data and still resolves.
    if (it != map->end()) {
        if (auto ok = it->second.pty->write(*data); !ok) return call.reply.reject("Write error: " + ok.error());
    }
    call.reply.resolve(nullptr);
}

void ssh_resize(CommandCall& call) { resize_session(call, call.app.state().ssh_sessions); }

void ssh_disconnect(CommandCall& call) {
    auto id = call.args.string("connectionId");
    if (!id) return call.reply.reject(id.error());
    {
        auto map = call.app.state().ssh_sessions->lock();
        // An unknown id erases nothing, and the call resolves all the same.
        map->erase(*id);  // releasing it ends ssh, removes its key file and password channel
    }
    call.reply.resolve(nullptr);
}

}  // namespace

void register_ssh_commands(lib::CommandTable& table) {
    using lib::RunCode;
    table.add({"ssh_connect", RunCode::AT, ssh_connect});
    table.add({"ssh_write", RunCode::SStar, ssh_write});
    table.add({"ssh_resize", RunCode::SStar, ssh_resize});
    table.add({"ssh_disconnect", RunCode::SStar, ssh_disconnect});
}

}  // namespace terminal
