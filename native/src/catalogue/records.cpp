/*
 * Converts Host and Group records between JSON and their structs, and checks the text a host
 * carries. Each reader builds a FieldReader whose fields write straight into a local record, and
 * that record is returned only when the reader reports no error. The writers emit the same
 * camelCase keys the readers take.
 */
#include "catalogue/records.h"

#include "catalogue/field_reader.h"

namespace catalogue {

using lib::Json;
using lib::Read;

Read<Host> read_host(const Json& v) {
    Host h;
    // Only hostname and username are required. An absent port keeps the struct's 22, and absent
    // optional members stay none.
    FieldReader reader("struct Host", {
        {"id", false, into(h.id, lib::read_string)},
        {"name", false, into(h.name, lib::read_string)},
        {"hostname", true, into(h.hostname, lib::read_string)},
        {"port", false, into(h.port, lib::read_u16)},
        {"username", true, into(h.username, lib::read_string)},
        {"password", false, into_optional(h.password, lib::read_string)},
        {"privateKey", false, into_optional(h.private_key, lib::read_string)},
        {"passphrase", false, into_optional(h.passphrase, lib::read_string)},
        {"groupId", false, into_optional(h.group_id, lib::read_string)},
        {"extraSshArgs", false, into_optional(h.extra_ssh_args, lib::read_string_list)},
    });
    if (auto err = reader.read(v)) return std::unexpected(*err);
    return h;
}

Read<std::vector<Host>> read_host_list(const Json& v) {
    // One bad item fails the whole list with that item's error; no partial list is returned.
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
    Group g;
    FieldReader reader("struct Group", {
        {"id", true, into(g.id, lib::read_string)},
        {"name", true, into(g.name, lib::read_string)},
        {"color", true, into(g.color, lib::read_string)},
    });
    if (auto err = reader.read(v)) return std::unexpected(*err);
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

namespace {

// Unicode White_Space and Cc (C0, DEL, C1).
bool is_space_or_control(char32_t c) {
    // This covers U+0000 to U+0020, so the plain space too, and DEL through U+00A0, which includes
    // the C1 controls and the no-break space.
    if (c <= 0x20 || (c >= 0x7F && c <= 0xA0)) return true;
    if (c == 0x1680 || (c >= 0x2000 && c <= 0x200A)) return true;
    return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool has_space_or_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        // The sequence length comes from the lead byte. A byte that fits no lead pattern, such as
        // a lone continuation byte, is taken as one code point of its own value, so a stray 0x85
        // counts as a control.
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
        // A sequence cut off by the end of the text is read byte by byte in the same way.
        if (i + len > text.size()) len = 1;
        // For "é" (C3 A9): len is 2, the lead keeps 0x03, and (0x03 << 6) | 0x29 gives 0xE9, which
        // is not space.
        char32_t c = len == 1 ? b : (b & (0x7F >> len));
        for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (is_space_or_control(c)) return true;
        i += len;
    }
    return false;
}

std::optional<std::string> unsafe_destination(const Host& host) {
    // The user name is checked first, so when both names are bad only the user name's message is
    // returned.
    auto unsafe = [](std::string_view v) { return v.starts_with('-') || has_space_or_control(v); };
    if (unsafe(host.username))
        return std::string("the user name must not start with \"-\" or hold white space or control characters");
    if (unsafe(host.hostname))
        return std::string("the host name must not start with \"-\" or hold white space or control characters");
    return std::nullopt;
}

std::string normalise_key(std::string_view key) {
    std::string out;
    out.reserve(key.size() + 1);
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (key[i] == '\r') {
            if (i + 1 < key.size() && key[i + 1] == '\n') continue;
            out += '\n';
            continue;
        }
        out += key[i];
    }
    // For "a\r\nb\rc": the CRLF keeps only its LF, the lone CR becomes LF, and a final LF is
    // added, giving "a\nb\nc\n". An empty key becomes a single "\n".
    if (out.empty() || out.back() != '\n') out += '\n';
    return out;
}

}  // namespace catalogue
