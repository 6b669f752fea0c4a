#pragma once
#include "lib/dispatch.h"

namespace vault {

// The eleven vault_* commands.
void register_commands(lib::CommandTable& table);

// Why quick unlock is refused until the system keyring is wired in.
inline constexpr const char* kQuickUnlockUnavailable =
    "Quick unlock is unavailable: no system keyring (Secret Service) is reachable";

}  // namespace vault
