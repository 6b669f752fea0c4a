#pragma once
#include "lib/dispatch.h"
#include "vault/quick_unlock.h"

namespace vault {

// The eleven vault_* commands.
void register_commands(lib::CommandTable& table);

}  // namespace vault
