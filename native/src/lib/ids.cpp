/*
 * Makes random identifiers: version-4 UUIDs as hex text, and the invoke key as Z85.
 */
#include "lib/ids.h"

#include "lib/fatal.h"
#include "platform/random.h"

namespace lib {

UuidBytes make_uuid_bytes() {
    UuidBytes b{};
    platform::fill_random(b);
    // Example: 0xA7 becomes 0x47, which puts the version nibble 4 in place.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    // Keeps the low six bits and sets the top two to 10, so 0xF3 becomes 0xB3.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return b;
}

std::string uuid_text(const UuidBytes& b, bool hyphenated) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in
        // all.
        if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 15]);
    }
    return out;
}

std::string z85_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char alphabet[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    if (bytes.size() % 4 != 0) fatal("z85_encode: length not a multiple of 4");
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        // Four bytes read big-endian become five base-85 digits, most significant first; 85^5
        // exceeds 2^32, so five digits always suffice.
        std::uint32_t v = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
        char group[5];
        for (int d = 4; d >= 0; --d) {
            group[d] = alphabet[v % 85];
            v /= 85;
        }
        out.append(group, 5);
    }
    return out;
}

std::string make_invoke_key() {
    std::array<std::uint8_t, 16> b{};
    platform::fill_random(b);
    return z85_encode(b);
}

}  // namespace lib
