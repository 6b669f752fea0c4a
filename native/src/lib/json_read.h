#pragma once
// Strict readers for single JSON values: no coercion between kinds, integers
// refused when negative, out of range or written with a fraction/exponent.
// Errors are the reader's message ("invalid type: …, expected u16").
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"

namespace lib {

template <class T>
using Read = std::expected<T, std::string>;

Read<std::string> read_string(const Json& v);
Read<bool> read_bool(const Json& v);
Read<std::uint64_t> read_unsigned(const Json& v, std::uint64_t max, std::string_view name);
inline Read<std::uint16_t> read_u16(const Json& v) {
    auto r = read_unsigned(v, 0xFFFF, "u16");
    if (!r) return std::unexpected(r.error());
    return static_cast<std::uint16_t>(*r);
}
inline Read<std::uint32_t> read_u32(const Json& v) {
    auto r = read_unsigned(v, 0xFFFFFFFFull, "u32");
    if (!r) return std::unexpected(r.error());
    return static_cast<std::uint32_t>(*r);
}
inline Read<std::uint64_t> read_u64(const Json& v) { return read_unsigned(v, UINT64_MAX, "u64"); }
Read<std::vector<std::string>> read_string_list(const Json& v);

// Optional forms: null means "none".
template <class T, class F>
Read<std::optional<T>> read_optional(const Json& v, F reader) {
    if (v.is_null()) return std::optional<T>{};
    auto r = reader(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(std::move(*r));
}

}  // namespace lib
