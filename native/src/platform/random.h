#pragma once
// The system's random source. Failing to read it is fatal: the callers make
// keys and identifiers, and a weak fallback would be worse than stopping.
#include <cstddef>
#include <span>
#include <string>

namespace platform {

void fill_random(std::span<unsigned char> out);

// `bytes` random bytes as lower-case hex (twice as many characters), for
// names that must not be guessed or collide.
std::string random_hex(std::size_t bytes);

}  // namespace platform
