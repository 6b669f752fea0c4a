#pragma once
// Start-up: the invoke key, the log, the shared state, the configuration
// (built on its own thread), the shell, the event loop, and the shutdown hooks
// when the loop ends.
#include <expected>
#include <string>

#include "lib/app.h"
#include "lib/dispatch.h"
#include "lib/event_loop.h"

namespace lib {

// What the window layer provides. The shell delivers page calls to the
// dispatcher on the main thread and sends events to the page.
class Shell {
public:
    virtual ~Shell() = default;
    virtual EventLoop& loop() = 0;
    // Builds the application's front: checks the invoke key on every command
    // message, hands calls to `invoke_handler`, attaches the event sink.
    virtual std::expected<void, std::string> build(App& app, const CommandTable& commands,
                                                   const std::string& invoke_key) = 0;
};

// Exit status when the built-in configuration cannot be built.
inline constexpr int kContextFailureExit = 101;

// Returns the process exit code: the loop's, or 101 when the context fails.
int run_app(Shell& shell);

// The set-up hook: runs once on the main thread when the loop is ready.
void setup_app(App& app);

}  // namespace lib
