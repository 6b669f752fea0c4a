#pragma once
#include "lib/dispatch.h"

namespace transfer {

// The SFTP connection and its operations, and the local file commands the
// file browser uses beside them.
void register_commands(lib::CommandTable& table);

}  // namespace transfer
