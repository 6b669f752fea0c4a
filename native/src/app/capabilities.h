#pragma once
// The access check for the page's calls of shell service commands. The grants
// are fixed when the program is built; nothing adds, removes or reloads them.
// The program's own commands (no "plugin:" prefix) never come here: they go
// straight to the dispatcher.
#include <span>
#include <string>
#include <string_view>

namespace app {

// The only window, and the only content, that service commands are granted to.
inline constexpr std::string_view kGrantedWindow = "main";

// True for a service command key ("plugin:<service>|<command>").
bool is_service_command(std::string_view name);

// True when `key` is granted to the calling window for the calling content.
// Keys compare as exact strings; only the window "main" showing the embedded
// page (local content) is granted anything.
bool is_command_allowed(std::string_view key, std::string_view window_label, bool local_content);

// The text a refused call is rejected with: "Command <key> not allowed by ACL".
std::string acl_refusal_text(std::string_view key);

// Every granted key, sorted. Lets the shell tell a granted key it does not
// implement from one that is not granted at all.
std::span<const std::string_view> granted_command_keys();

}  // namespace app
