/*
 * Registers every transfer command: the connect command, the SFTP operations and the local file
 * commands, in that order.
 */
#include "transfer/commands.h"

#include "transfer/sftp_internal.h"

namespace transfer {

void register_commands(lib::CommandTable& table) {
    register_connect_command(table);
    register_sftp_commands(table);
    register_local_commands(table);
}

}  // namespace transfer
