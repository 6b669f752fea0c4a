#pragma once
#include "lib/dispatch.h"

namespace catalogue {

// get_hosts, save_host, delete_host, get_groups, save_group, delete_group:
// a plain in-memory catalogue for any caller of the bridge; and the six
// session_log_* commands of the session recordings.
void register_commands(lib::CommandTable& table);

}  // namespace catalogue
