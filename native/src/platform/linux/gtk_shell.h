#pragma once
// The window shell's pieces shared between its files.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/services.h"
#include "lib/app.h"
#include "platform/linux/gtk_loop.h"

namespace platform {

struct ShellWindow {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    GtkLoop* loop = nullptr;
    lib::App* app = nullptr;
    // The last button press on the web view: what a page-started window drag
    // continues from.
    GdkEvent* last_press = nullptr;
    bool minimized = false;
    bool relaunch = false;
};

// Window, dialog, clipboard, URL-opening, process, app and path services.
void register_desktop_services(app::ServiceTable& table, ShellWindow& shell);

// Routes GLib, GTK and WebKit records into the program log.
void install_glib_log_writer();

// Asks main() to start the program again once the loop has ended.
void request_relaunch();

// The 32×32 window icon, drawn once.
GdkPixbuf* make_window_icon();

}  // namespace platform
