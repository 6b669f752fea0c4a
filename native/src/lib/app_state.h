#pragma once
// The core's shared state: five collections, each behind its own lock,
// empty at every start and never written to disk. No code path holds two of
// these locks at once.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/records.h"
#include "lib/guarded.h"
#include "terminal/session_records.h"
#include "transfer/sftp_connection.h"

namespace lib {

struct AppState {
    Shared<std::unordered_map<std::string, terminal::SshSession>> ssh_sessions =
        make_shared_guarded<std::unordered_map<std::string, terminal::SshSession>>();
    Shared<std::unordered_map<std::string, terminal::LocalTerminal>> local_terminals =
        make_shared_guarded<std::unordered_map<std::string, terminal::LocalTerminal>>();
    Shared<std::unordered_map<std::string, transfer::SftpConnection>> sftp_connections =
        make_shared_guarded<std::unordered_map<std::string, transfer::SftpConnection>>();
    Shared<std::vector<catalogue::Host>> hosts = make_shared_guarded<std::vector<catalogue::Host>>();
    Shared<std::vector<catalogue::Group>> groups = make_shared_guarded<std::vector<catalogue::Group>>();
};

}  // namespace lib
