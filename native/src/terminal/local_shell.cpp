// Local shells: a program in a pseudo-terminal, its output as
// terminal-data-<id> events and its end as terminal-exit-<id>.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "lib/log.h"
#include "lib/result.h"
#include "platform/folders.h"
#include "terminal/commands.h"
#include "terminal/local_shell.h"
#include "terminal/connection_id.h"
#include "terminal/output_pump.h"
#include "terminal/session_commands.h"
#include "terminal/session_records.h"

namespace terminal {

namespace {

using lib::CommandCall;
using lib::Json;

// The user's shell from the password database comes first; if that entry is missing or empty,
// $SHELL is used, and then /bin/sh.
std::string login_shell() {
    if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell) return pw->pw_shell;
    if (const char* s = std::getenv("SHELL"); s && *s) return s;
    return "/bin/sh";
}

}  // namespace

// The shell keys the page stores keep their names; what runs follows this
// platform. Other names run as given (paths are case-sensitive here).
std::string shell_program(const std::optional<std::string>& shell) {
    if (!shell) return login_shell();
    // Case is ignored only for matching, so "PowerShell.EXE" maps to pwsh, while an unknown name
    // is returned with its original case.
    std::string lower = *shell;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // "cmd" and "cmd.exe" start the login shell, the same as giving no key at all.
    if (lower == "cmd" || lower == "cmd.exe") return login_shell();
    if (lower == "powershell" || lower == "powershell.exe" || lower == "pwsh" || lower == "pwsh.exe") return "pwsh";
    if (lower == "wsl" || lower == "wsl.exe" || lower == "bash" || lower == "bash.exe") return "bash";
    return *shell;
}

namespace {

void local_terminal_spawn(CommandCall& call) {
    // The id is checked before anything is spawned, so a rejected id never leaves a program
    // running.
    auto id = read_connection_id(call.args);
    if (!id) return call.reply.reject(id.error());
    auto shell = call.args.optional_string("shell");
    if (!shell) return call.reply.reject(shell.error());
    auto args = call.args.optional_string_list("args");
    if (!args) return call.reply.reject(args.error());

    platform::PtySpawn spec;
    spec.program = shell_program(*shell);
    // With no args list, spec.args keeps its default; a list that is given, even an empty one, is
    // copied as it is.
    if (*args) spec.args = **args;
    spec.cwd = platform::home_dir();
    auto pty = platform::PtyProcess::spawn(spec);
    if (!pty) return call.reply.reject("Spawn error: " + pty.error());
    auto fd = (*pty)->read_fd();
    if (!fd) return call.reply.reject("Reader error: " + fd.error());

    LocalTerminal session;
    session.generation = next_generation();
    session.pty = std::move(*pty);
    // The stop flag is copied before the session is moved into the map, so the reader thread and
    // the registry entry share one flag.
    auto stop = session.stop;
    {
        auto map = call.app.state().local_terminals->lock();
        (*map)[*id] = std::move(session);  // a session under the same id is released: it ends
    }
    // A raw App pointer is captured, and the detached reader uses it until its exit event.
    lib::App* app = &call.app;
    // The reader sends output as terminal-data-<id> events, and sends terminal-exit-<id> with null
    // once pump_output returns.
    std::thread([app, id = *id, fd = std::move(*fd), stop]() mutable {
        pump_output(std::move(fd), stop,
                    [&](std::string text) { (void)app->events().emit("terminal-data-" + id, Json(std::move(text))); });
        (void)app->events().emit("terminal-exit-" + id, Json(nullptr));
    }).detach();
    call.reply.resolve(lib::to_json(lib::OpResult::ok()));
}

void local_terminal_write(CommandCall& call) {
    // The id's form is not checked here; any id that is not in the registry is answered with "not
    // found".
    auto id = call.args.string("connectionId");
    if (!id) return call.reply.reject(id.error());
    auto data = call.args.string("data");
    if (!data) return call.reply.reject(data.error());
    auto map = call.app.state().local_terminals->lock();
    auto it = map->find(*id);
    if (it == map->end()) return call.reply.reject("connection '" + *id + "' not found");
    // The registry lock stays held during the write, so two writes to one terminal never
    // interleave.
    if (auto ok = it->second.pty->write(*data); !ok) return call.reply.reject("Write error: " + ok.error());
    call.reply.resolve(nullptr);
}

void local_terminal_resize(CommandCall& call) { resize_session(call, call.app.state().local_terminals); }

void local_terminal_kill(CommandCall& call) {
    auto id = call.args.string("connectionId");
    if (!id) return call.reply.reject(id.error());
    std::optional<LocalTerminal> removed;
    {
        auto map = call.app.state().local_terminals->lock();
        auto it = map->find(*id);
        if (it != map->end()) {
            removed = std::move(it->second);
            map->erase(it);
            removed.reset();  // released under the lock, as the registry's other users expect
        }
    }
    // An id that is not registered still resolves with null, so killing the same terminal twice is
    // not an error.
    call.reply.resolve(nullptr);
}

}  // namespace

// Resize goes through resize_session, which is given the local terminal registry to act on.
void register_local_shell_commands(lib::CommandTable& table) {
    using lib::RunCode;
    table.add({"local_terminal_spawn", RunCode::A, local_terminal_spawn});
    table.add({"local_terminal_write", RunCode::S, local_terminal_write});
    table.add({"local_terminal_resize", RunCode::SStar, local_terminal_resize});
    table.add({"local_terminal_kill", RunCode::SStar, local_terminal_kill});
}

}  // namespace terminal
