#include "terminal/commands.h"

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

void start(lib::App& app) {
    // Key files and password channels of a run that did not end cleanly.
    std::error_code ec;
    auto folder = platform::private_dir_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        auto name = entry.path().filename().string();
        if (name.starts_with("quorvel_key_") || name.starts_with("askpass-")) std::filesystem::remove(entry.path(), ec);
    }
    app.add_shutdown_hook([&app] {
        std::unordered_map<std::string, SshSession> ssh;
        std::unordered_map<std::string, LocalTerminal> local;
        ssh.swap(*app.state().ssh_sessions->lock());
        local.swap(*app.state().local_terminals->lock());
        ssh.clear();
        local.clear();
        close_all_serial();
    });
}

}  // namespace terminal
