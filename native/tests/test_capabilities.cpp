// The access check: exactly the granted service commands pass, only for the
// main window showing local content.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/capabilities.h"

namespace {

// Each row pairs a command key with the answer expected for the main window showing local content.
// The second test reuses the same rows and expects every key to be refused there, the granted ones
// included.
struct Case {
    const char* key;
    bool allowed;
};

// Everything the page itself calls, plus the refusals that keep it from
// changing the window, running programs, writing files or logging.
constexpr Case kCases[] = {
    {"plugin:window|toggle_maximize", true},
    {"plugin:window|internal_toggle_maximize", true},
    {"plugin:window|minimize", true},
    {"plugin:window|close", true},
    {"plugin:window|is_maximized", true},
    {"plugin:window|start_dragging", true},
    {"plugin:window|set_focus", true},
    {"plugin:window|maximize", false},
    {"plugin:window|unmaximize", false},
    {"plugin:window|set_size", false},
    {"plugin:window|destroy", false},
    {"plugin:window|show", false},
    {"plugin:event|listen", true},
    {"plugin:event|unlisten", true},
    {"plugin:clipboard-manager|read_text", true},
    {"plugin:clipboard-manager|write_text", true},
    {"plugin:clipboard-manager|write_html", false},
    {"plugin:clipboard-manager|clear", false},
    {"plugin:path|resolve_directory", true},
    {"plugin:path|join", true},
    {"plugin:store|load", true},
    {"plugin:store|get", true},
    {"plugin:store|set", true},
    {"plugin:store|save", true},
    {"plugin:store|get_store", true},
    {"plugin:dialog|message", true},
    {"plugin:dialog|confirm", true},
    {"plugin:dialog|open", true},  // granted twice, behaves as once
    {"plugin:app|version", true},
    {"plugin:app|app_show", false},
    {"plugin:app|set_app_theme", false},
    {"plugin:log|log", false},
    {"plugin:shell|open", true},
    {"plugin:shell|execute", false},
    {"plugin:shell|spawn", false},
    {"plugin:shell|kill", false},
    {"plugin:shell|stdin_write", false},
    {"plugin:fs|read_file", true},
    {"plugin:fs|mkdir", true},
    {"plugin:fs|scope-app-index", true},
    {"plugin:fs|write_file", false},
    {"plugin:fs|write_text_file", false},
    {"plugin:fs|remove", false},
    {"plugin:fs|rename", false},
    {"plugin:fs|copy_file", false},
    {"plugin:fs|create", false},
    {"plugin:fs|truncate", false},
    {"plugin:fs|open", false},
    {"plugin:fs|stat", false},
    {"plugin:process|exit", true},
    {"plugin:process|restart", true},
    {"plugin:webview|set_webview_zoom", false},
    {"plugin:webview|create_webview", false},
    // Exact comparison: no prefix, case or spacing tricks.
    {"plugin:window|toggle_maximize ", false},
    {"plugin:Window|toggle_maximize", false},
    {"plugin:core:window|minimize", false},
    {"window|minimize", false},
    {"plugin:window|", false},
    {"plugin:", false},
    {"", false},
};

}  // namespace

// Every key is checked with window "main" and local content true. The key goes into the failure
// message, so a wrong row can be found among the many expectations this one loop makes.
TEST(Capabilities, MainWindowLocalContentGetsExactlyTheGrantedKeys) {
    for (const Case& c : kCases) {
        EXPECT_EQ(app::is_command_allowed(c.key, "main", true), c.allowed) << c.key;
    }
}

// Every key, even a granted one, is refused when the content is not local. It is also refused when
// the window label differs from "main" in any way, including only by case ("Main") or by being
// empty. So the label is compared exactly, just as the key is.
TEST(Capabilities, OtherWindowsAndRemoteContentGetNothing) {
    for (const Case& c : kCases) {
        EXPECT_FALSE(app::is_command_allowed(c.key, "main", false)) << c.key;
        EXPECT_FALSE(app::is_command_allowed(c.key, "settings", true)) << c.key;
        EXPECT_FALSE(app::is_command_allowed(c.key, "Main", true)) << c.key;
        EXPECT_FALSE(app::is_command_allowed(c.key, "", true)) << c.key;
    }
}

// This checks the other direction. The list from granted_command_keys must be sorted, and each
// entry must be a service command that the access check passes, so the list and the check cannot
// drift apart. Because the dialog open command is granted twice but passes once, duplicates in the
// grant change nothing here.
TEST(Capabilities, EveryGrantedKeyPassesAndIsAServiceCommand) {
    auto keys = app::granted_command_keys();
    EXPECT_TRUE(std::ranges::is_sorted(keys));
    for (std::string_view k : keys) {
        EXPECT_TRUE(app::is_service_command(k)) << k;
        EXPECT_TRUE(app::is_command_allowed(k, "main", true)) << k;
    }
    // Nothing of the log service is granted, whatever the command.
    EXPECT_TRUE(std::ranges::none_of(keys, [](std::string_view k) { return k.starts_with("plugin:log|"); }));
}

// A service command is recognised by the exact lowercase prefix "plugin:". Plain names, a
// different case, a leading extra character, or "plugin" alone are all program commands.
// "plugin:anything" shows that the prefix alone decides, whatever follows it.
TEST(Capabilities, ProgramCommandsAreNotServiceCommands) {
    for (const char* name : {"ssh_connect", "generate_uuid", "local_read_text_file", "plugin", "Plugin:window|close",
                             "xplugin:window|close", ""}) {
        EXPECT_FALSE(app::is_service_command(name)) << name;
    }
    EXPECT_TRUE(app::is_service_command("plugin:window|close"));
    EXPECT_TRUE(app::is_service_command("plugin:anything"));
}

// The refusal text holds the key unchanged between "Command " and " not allowed by ACL", whatever
// service the key belongs to.
TEST(Capabilities, RefusalTextNamesTheKeyAsSent) {
    EXPECT_EQ(app::acl_refusal_text("plugin:window|maximize"), "Command plugin:window|maximize not allowed by ACL");
    EXPECT_EQ(app::acl_refusal_text("plugin:log|log"), "Command plugin:log|log not allowed by ACL");
}
