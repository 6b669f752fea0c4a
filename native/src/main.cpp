#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/headless_shell.h"
#include "lib/run_app.h"
#include "platform/askpass.h"
#include "platform/window_shell.h"

// quorvel-doda              the window
// quorvel-doda --headless   commands as JSON lines on standard input (scripts, tests)
// quorvel-doda --automation the window, drivable by a WebDriver session (tests)
int main(int argc, char** argv) {
    // Started by ssh as its askpass program: answer the one prompt and leave.
    if (std::getenv(platform::kAskpassSocketEnv) && argc == 2 && std::strncmp(argv[1], "--", 2) != 0)
        return platform::run_askpass_helper(argv[1]);
    bool headless = false;
    platform::WindowShellOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) headless = true;
        else if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    }
    std::unique_ptr<lib::Shell> shell;
    if (headless) shell = std::make_unique<lib::HeadlessShell>();
    else shell = platform::make_window_shell(options);
    int code = lib::run_app(*shell);
    std::fflush(stdout);
    if (!headless && platform::relaunch_requested()) {
        ::execv("/proc/self/exe", argv);
        std::perror("relaunch failed");
    }
    // Threads of the runtime and sessions may still run; the process ends
    // here without waiting for them.
    std::_Exit(code);
}
