/*
 * Validates connection ids byte by byte and reads the connectionId argument through that check,
 * answering an id that fails it with the argument rejection text instead of the value.
 */
#include "terminal/connection_id.h"

namespace terminal {

bool is_valid_connection_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    // Bytes are compared as unsigned values, so any non-ASCII byte fails the check.
    for (unsigned char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

lib::Read<std::string> read_connection_id(const lib::Args& args) {
    auto id = args.string("connectionId");
    if (!id) return id;
    if (!is_valid_connection_id(*id))
        return std::unexpected(args.invalid("connectionId", "a connection id holds 1 to 128 letters, digits and hyphens"));
    return id;
}

}  // namespace terminal
