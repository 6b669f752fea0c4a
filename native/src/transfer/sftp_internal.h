#pragma once
// What the file-transfer sources share: the registry frame every SFTP
// operation runs in, buffer sizes, and the pieces of the connect that the
// operations' tests reach.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "lib/app.h"
#include "lib/dispatch.h"
#include "transfer/sftp_connection.h"

namespace transfer {

// Large enough for libssh2 to keep many 30000-byte SFTP requests in flight:
// its read-ahead is four times the buffer handed to each read, and a write
// sends the whole buffer as pipelined requests before it waits for acks.
inline constexpr std::size_t kTransferBuffer = 64 * 30000;

inline constexpr std::string_view kNotFound = "SFTP connection not found";

std::filesystem::path known_hosts_file();

// Runs `op` on the connection under the registry lock, which is held from the
// lookup to the end of the operation: SFTP work runs one operation at a time.
template <class F>
auto with_connection(lib::App& app, const std::string& id, F op) -> decltype(op(std::declval<SftpConnection&>())) {
    auto map = app.state().sftp_connections->lock();
    auto it = map->find(id);
    if (it == map->end()) return std::unexpected(std::string(kNotFound));
    return op(it->second);
}

void register_connect_command(lib::CommandTable& table);
void register_sftp_commands(lib::CommandTable& table);
void register_local_commands(lib::CommandTable& table);

}  // namespace transfer
