#pragma once
// The system's random source. Failing to read it is fatal: the callers make
// keys and identifiers, and a weak fallback would be worse than stopping.
#include <cstddef>
#include <span>

namespace platform {

void fill_random(std::span<unsigned char> out);

}  // namespace platform
