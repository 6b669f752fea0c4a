/*
 * Validates UTF-8 as a stream. decode runs each position through sequence_length: it copies valid
 * sequences, replaces each bad byte with U+FFFD, and keeps a valid but cut-off tail in pending_
 * for the next call. finish turns any tail still held into one U+FFFD.
 */
#include "terminal/utf8_stream.h"

namespace terminal {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of a valid sequence starting at s[i], 0 when invalid, -1 when the
// bytes end before the sequence is complete but everything so far is valid.
int sequence_length(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    // Lone continuation bytes 80..BF, C0, C1 and F5..FF never start a sequence and fall to the
    // final branch.
    int len;
    // The second-byte bounds narrow for E0, ED, F0 and F4, which excludes overlong forms,
    // surrogates and values above U+10FFFF; later bytes are always 80..BF.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;  // no surrogates
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    else return 0;
    for (int k = 1; k < len; ++k) {
        // The end is checked before each byte, so "\xE2\x82" at the end of the input gives -1,
        // while a wrong byte seen earlier gives 0.
        if (i + k >= s.size()) return -1;
        unsigned char x = b(i + k);
        unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (x < min || x > max) return 0;
    }
    return len;
}

}  // namespace

std::string Utf8Stream::decode(std::string_view bytes) {
    std::string input;
    std::string_view s = bytes;
    // The held tail is prepended, so a sequence split across reads is validated as a whole.
    if (!pending_.empty()) {
        input = pending_;
        input.append(bytes);
        s = input;
        pending_.clear();
    }
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        int len = sequence_length(s, i);
        if (len > 0) {
            out.append(s.substr(i, static_cast<std::size_t>(len)));
            i += static_cast<std::size_t>(len);
        } else if (len < 0) {
            // At most three bytes are held, since -1 is returned only before the last byte of a
            // sequence of up to four bytes.
            pending_.assign(s.substr(i));  // wait for the rest
            break;
        } else {
            out.append(kReplacement);
            // One replacement per bad byte, then decoding resumes at the next byte, so "\xE2\x28"
            // gives U+FFFD followed by "(".
            ++i;
        }
    }
    return out;
}

std::string Utf8Stream::finish() {
    // A held incomplete sequence becomes one U+FFFD whatever its length.
    std::string out = pending_.empty() ? "" : std::string(kReplacement);
    pending_.clear();
    return out;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    Utf8Stream s;
    std::string out = s.decode(bytes);
    return out + s.finish();
}

}  // namespace terminal
