#include "terminal/commands.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <unordered_map>

#include "platform/folders.h"
#include "terminal/session_records.h"

namespace terminal {

void register_ssh_commands(lib::CommandTable& table);
void register_local_shell_commands(lib::CommandTable& table);
void close_all_serial();

void register_commands(lib::CommandTable& table) {
    register_ssh_commands(table);
    register_local_shell_commands(table);
    register_serial_commands(table);
}

std::expected<std::filesystem::path, std::string> run_folder() {
    auto base = platform::private_dir();
    if (!base) return base;
    auto dir = *base / ("run-" + std::to_string(::getpid()));
    if (auto ok = platform::ensure_private_folder(dir); !ok) return std::unexpected(ok.error());
    return dir;
}

void start(lib::App& app) {
    // Key files and password channels of runs that did not end cleanly. Each
    // run keeps them in its own folder, so a second copy of the program never
    // touches the files of one that is still running.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(platform::private_dir_path(), ec)) {
        auto name = entry.path().filename().string();
        if (!name.starts_with("run-")) continue;
        int pid = std::atoi(name.c_str() + 4);
        if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(entry.path(), ec);
    }
    app.add_shutdown_hook([&app] {
        std::unordered_map<std::string, SshSession> ssh;
        std::unordered_map<std::string, LocalTerminal> local;
        ssh.swap(*app.state().ssh_sessions->lock());
        local.swap(*app.state().local_terminals->lock());
        ssh.clear();
        local.clear();
        close_all_serial();
        std::error_code rm;
        std::filesystem::remove_all(platform::private_dir_path() / ("run-" + std::to_string(::getpid())), rm);
    });
}

}  // namespace terminal
