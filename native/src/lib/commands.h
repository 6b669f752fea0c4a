/*
 * Declares the function that adds the core's own commands.
 */
#pragma once
#include "lib/dispatch.h"

namespace lib {

void register_core_commands(CommandTable& table);

}  // namespace lib
