#pragma once
// The desktop shell: the main window with its web view, serving the page,
// carrying commands from the page and events to it, and the window, dialog,
// clipboard, URL-opening and process services.
#include <memory>

#include "lib/run_app.h"

namespace platform {

struct WindowShellOptions {
    // Lets a WebDriver session drive the window (tests only; off unless the
    // --automation switch is given).
    bool automation = false;
};

std::unique_ptr<lib::Shell> make_window_shell(const WindowShellOptions& options);

// True when the page asked for the program to be started again.
bool relaunch_requested();

}  // namespace platform
