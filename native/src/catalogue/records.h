#pragma once
// Host and Group: the catalogue records that cross into the core as command
// arguments and come back as answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/json_read.h"

namespace catalogue {

struct Host {
    std::string id;
    std::string name;
    std::string hostname;
    std::uint16_t port = 22;
    std::string username;
    std::optional<std::string> password;
    std::optional<std::string> private_key;
    std::optional<std::string> passphrase;
    std::optional<std::string> group_id;
    std::optional<std::vector<std::string>> extra_ssh_args;

    bool operator==(const Host&) const = default;
};

struct Group {
    std::string id;
    std::string name;
    std::string color;

    bool operator==(const Group&) const = default;
};

// Unknown keys are ignored; a missing required key reads "missing field `hostname`".
// Members are read in the order the object lists them, so with several faults
// the first bad value is reported before any missing key.
lib::Read<Host> read_host(const lib::Json& v);
lib::Read<std::vector<Host>> read_host_list(const lib::Json& v);
lib::Read<Group> read_group(const lib::Json& v);

// Written form: optional members only when they hold a value, never as null.
lib::Json to_json(const Host& h);
lib::Json to_json(const Group& g);

// True when the UTF-8 text holds white space or a control character (any in
// Unicode's White_Space or Cc sets, so a no-break space counts too).
bool has_space_or_control(std::string_view text);

// Why the host's user name or host name could be taken for an option or split
// into several words by a client, or none. Refused at save and at connect.
std::optional<std::string> unsafe_destination(const Host& host);

// The private key text as the ssh clients take it: OpenSSH and libssh2 both
// refuse CRLF line ends or a missing final newline, so line ends become LF
// (a lone CR too) and a final newline is added when missing.
std::string normalise_key(std::string_view key);

}  // namespace catalogue
