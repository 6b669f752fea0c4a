#pragma once
// Turns a byte stream into text one read at a time. A character whose bytes
// are split between two reads is carried over and arrives whole with the next
// read; invalid bytes become U+FFFD.
#include <string>
#include <string_view>

namespace terminal {

class Utf8Stream {
public:
    // The text of `bytes`, plus what the previous call held back.
    std::string decode(std::string_view bytes);
    // What is still held back at the end of the stream, as U+FFFD.
    std::string finish();

private:
    std::string pending_;  // an incomplete sequence from the last read (at most 3 bytes)
};

// The whole text at once (invalid or incomplete sequences replaced).
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace terminal
