#pragma once
// Host and Group: the catalogue records that cross into the core as command
// arguments and come back as answers.
#include <cstdint>
#include <optional>
#include <string>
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
lib::Read<Host> read_host(const lib::Json& v);
lib::Read<std::vector<Host>> read_host_list(const lib::Json& v);
lib::Read<Group> read_group(const lib::Json& v);

// Written form: optional members only when they hold a value, never as null.
lib::Json to_json(const Host& h);
lib::Json to_json(const Group& g);

}  // namespace catalogue
