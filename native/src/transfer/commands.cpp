#include "transfer/commands.h"

namespace transfer {

void register_commands(lib::CommandTable&) {}

}  // namespace transfer
