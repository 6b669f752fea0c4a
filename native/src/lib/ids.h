#pragma once
// Identifiers: version-4 UUIDs and the per-launch invoke key.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace lib {

using UuidBytes = std::array<std::uint8_t, 16>;

// Sets the version (4) and variant (RFC 4122) bits of 16 random bytes.
UuidBytes make_uuid_bytes();
std::string uuid_text(const UuidBytes& bytes, bool hyphenated);

// "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx", lower case.
inline std::string uuid_v4() { return uuid_text(make_uuid_bytes(), true); }
// The same 32 digits without hyphens.
inline std::string uuid_v4_simple() { return uuid_text(make_uuid_bytes(), false); }

// Z85 (ZeroMQ RFC 32); the input length must be a multiple of 4.
std::string z85_encode(std::span<const std::uint8_t> bytes);

// 16 random bytes as Z85: 20 characters. Lives in memory only.
std::string make_invoke_key();

}  // namespace lib
