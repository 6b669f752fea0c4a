/*
 * Runs the core without a window: command lines come from standard input, and answers and events
 * go to standard output. The reader thread and the event sink only post work to the QueueLoop, so
 * parsing, dispatch and every write happen on the loop's thread.
 */
#include "lib/headless_shell.h"

#include <iostream>
#include <thread>

#include "lib/log.h"

namespace lib {

namespace {
// Shares the log's standard-output lock, so a message never interleaves with a log record.
void write_message(const Json& message) { qlog::write_stdout_line(to_text(message) + "\n"); }
}  // namespace

std::expected<void, std::string> HeadlessShell::build(App& app, const CommandTable& commands,
                                                      const std::string& /*invoke_key*/) {
    app_ = &app;
    commands_ = &commands;
    app.events().set_sink([this](std::string name, std::string payload) {
        loop_.post([name = std::move(name), payload = std::move(payload)] {
            bool ok = false;
            Json p = parse_or_discard(payload, ok);
            write_message(Json{{"event", name}, {"payload", p}});
        });
    });
    std::thread([this] {
        std::string line;
        while (std::getline(std::cin, line)) {
            loop_.post([this, line] { handle_line(line); });
        }
        // Queued behind the lines already read, so an exit request among
        // them still decides the code.
        loop_.post([this] { loop_.quit(0); });
    }).detach();
    return {};
}

void HeadlessShell::handle_line(const std::string& line) {
    bool ok = false;
    Json msg = parse_or_discard(line, ok);
    // Unparsable lines and non-objects are dropped without an answer.
    if (!ok || !msg.is_object()) return;
    if (auto it = msg.find("exit"); it != msg.end() && it->is_number_integer()) {
        loop_.quit(it->get<int>());
        return;
    }
    // A message without an id is answered with "id":null.
    Json id = msg.value("id", Json());
    auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string()) return;
    // Replies may come from worker threads, so the write is posted back to the loop.
    Reply reply([this, id](Answer a) {
        loop_.post([id, a = std::move(a)] {
            bool parsed = false;
            Json value = parse_or_discard(a.json, parsed);
            write_message(a.ok ? Json{{"id", id}, {"ok", true}, {"value", value}}
                               : Json{{"id", id}, {"ok", false}, {"error", value}});
        });
    });
    Json args = msg.value("args", Json::object());
    std::string name = cmd->get<std::string>();
    // An unknown name still gets an answer, as a rejection.
    if (!invoke_handler(*commands_, *app_, name, std::move(args), reply)) reply.reject(unknown_command_text(name));
}

}  // namespace lib
