#pragma once
#include "lib/dispatch.h"

namespace settings {

// fetch_latest_release.
void register_commands(lib::CommandTable& table);

}  // namespace settings
