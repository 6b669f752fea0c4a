#include "catalogue/records.h"

namespace catalogue {

namespace {

using lib::Json;
using lib::Read;

std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

template <class T, class F>
std::optional<std::string> required(const Json& obj, std::string_view key, T& out, F reader) {
    auto it = obj.find(key);
    if (it == obj.end()) return missing(key);
    auto r = reader(*it);
    if (!r) return r.error();
    out = std::move(*r);
    return std::nullopt;
}

template <class T, class F>
std::optional<std::string> optional_field(const Json& obj, std::string_view key, std::optional<T>& out, F reader) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    auto r = lib::read_optional<T>(*it, reader);
    if (!r) return r.error();
    out = std::move(*r);
    return std::nullopt;
}

// Keys that default when absent but must have their type when present.
template <class T, class F>
std::optional<std::string> defaulted(const Json& obj, std::string_view key, T& out, F reader) {
    if (obj.find(key) == obj.end()) return std::nullopt;
    return required(obj, key, out, reader);
}

}  // namespace

Read<Host> read_host(const Json& v) {
    if (!v.is_object()) return std::unexpected(lib::invalid_type(v, "struct Host"));
    Host h;
    std::optional<std::string> err;
    if ((err = defaulted(v, "id", h.id, lib::read_string)) ||
        (err = defaulted(v, "name", h.name, lib::read_string)) ||
        (err = required(v, "hostname", h.hostname, lib::read_string)) ||
        (err = defaulted(v, "port", h.port, lib::read_u16)) ||
        (err = required(v, "username", h.username, lib::read_string)) ||
        (err = optional_field(v, "password", h.password, lib::read_string)) ||
        (err = optional_field(v, "privateKey", h.private_key, lib::read_string)) ||
        (err = optional_field(v, "passphrase", h.passphrase, lib::read_string)) ||
        (err = optional_field(v, "groupId", h.group_id, lib::read_string)) ||
        (err = optional_field(v, "extraSshArgs", h.extra_ssh_args, lib::read_string_list)))
        return std::unexpected(*err);
    return h;
}

Read<std::vector<Host>> read_host_list(const Json& v) {
    if (!v.is_array()) return std::unexpected(lib::invalid_type(v, "a sequence"));
    std::vector<Host> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        auto h = read_host(item);
        if (!h) return std::unexpected(h.error());
        out.push_back(std::move(*h));
    }
    return out;
}

Read<Group> read_group(const Json& v) {
    if (!v.is_object()) return std::unexpected(lib::invalid_type(v, "struct Group"));
    Group g;
    std::optional<std::string> err;
    if ((err = required(v, "id", g.id, lib::read_string)) || (err = required(v, "name", g.name, lib::read_string)) ||
        (err = required(v, "color", g.color, lib::read_string)))
        return std::unexpected(*err);
    return g;
}

Json to_json(const Host& h) {
    Json j = Json::object();
    j["id"] = h.id;
    j["name"] = h.name;
    j["hostname"] = h.hostname;
    j["port"] = h.port;
    j["username"] = h.username;
    if (h.password) j["password"] = *h.password;
    if (h.private_key) j["privateKey"] = *h.private_key;
    if (h.passphrase) j["passphrase"] = *h.passphrase;
    if (h.group_id) j["groupId"] = *h.group_id;
    if (h.extra_ssh_args) j["extraSshArgs"] = *h.extra_ssh_args;
    return j;
}

Json to_json(const Group& g) {
    Json j = Json::object();
    j["id"] = g.id;
    j["name"] = g.name;
    j["color"] = g.color;
    return j;
}

}  // namespace catalogue
