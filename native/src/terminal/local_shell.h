#pragma once
#include <optional>
#include <string>

namespace terminal {

// The program a shell key starts on this platform: "cmd" and no key → the
// login shell, "powershell"/"pwsh" → pwsh, "wsl"/"bash" → bash; other names
// run as given.
std::string shell_program(const std::optional<std::string>& shell);

}  // namespace terminal
