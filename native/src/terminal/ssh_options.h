#pragma once
// The OpenSSH client's command line for one session, and the checks that keep
// record fields from turning into client options.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/records.h"

namespace terminal {

bool is_blank_text(std::string_view s);

// Why the user name or host name cannot be used as a destination, or none.
std::optional<std::string> check_destination(const catalogue::Host& host);

// True for the one shape port forwards send: "-N", then "-L"/"-R" with
// "<localPort>:<host>:<remotePort>" or "-D" with "<localPort>".
bool is_tunnel_request(const std::vector<std::string>& args);

std::vector<std::string> ssh_arguments(const catalogue::Host& host,
                                       const std::optional<std::filesystem::path>& key_file);

}  // namespace terminal
