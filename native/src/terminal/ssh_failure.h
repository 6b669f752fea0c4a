#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace terminal {

// One friendly sentence for an SSH client's early failure, by the first
// matching group of known client messages; none when nothing matches.
std::optional<std::string> classify_ssh_failure(std::string_view text);

// What ssh-error-<id> says when a session ends: the explanation, else a
// word about an empty output, else the last non-blank line, else a fallback.
std::string ssh_end_message(std::string_view first_output);

}  // namespace terminal
