/*
 * Reads single JSON values into C++ types, naming the value and the expected kind on failure.
 */
#include "lib/json_read.h"

namespace lib {

Read<std::string> read_string(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}

Read<bool> read_bool(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

Read<std::uint64_t> read_unsigned(const Json& v, std::uint64_t max, std::string_view name) {
    // A float such as 5.0 is neither integer kind, so it fails as an invalid type.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > max) return std::unexpected(invalid_value(v, name));
        return n;
    }
    if (v.is_number_integer()) {
        // Values built in code are signed even when non-negative.
        auto n = v.get<std::int64_t>();
        // Example for u16: 70000 and -1 are invalid values, while the string "7" is an invalid
        // type.
        if (n < 0 || static_cast<std::uint64_t>(n) > max) return std::unexpected(invalid_value(v, name));
        return static_cast<std::uint64_t>(n);
    }
    return std::unexpected(invalid_type(v, name));
}

Read<std::vector<std::string>> read_string_list(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    // The first non-string item ends the read with its own error, which does not give its index;
    // an empty array gives an empty list.
    for (const auto& item : v) {
        auto s = read_string(item);
        if (!s) return std::unexpected(s.error());
        out.push_back(std::move(*s));
    }
    return out;
}

}  // namespace lib
