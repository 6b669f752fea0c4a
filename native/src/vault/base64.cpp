/*
 * Encodes bytes to standard base64 and decodes it strictly. Decoding checks the alphabet, where
 * padding sits, how much padding there is and the unused low bits of the last symbol before
 * OpenSSL's block routines convert the text. Each failure comes back as text naming the byte and
 * its offset.
 */
#include "vault/base64.h"

#include <openssl/evp.h>

#include <string>

namespace vault {

namespace {

int symbol_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string at(std::string_view what, unsigned char c, std::size_t offset) {
    return std::string(what) + " " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::span<const unsigned char> bytes) {
    // The output holds four symbols per started group of three bytes, so 5 bytes give
    // 4*((5+2)/3)=8.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    if (bytes.empty()) return out;
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::expected<std::vector<unsigned char>, std::string> base64_decode(std::string_view text) {
    // OpenSSL's decoder is lenient (white space, loose padding), so the text is
    // held to the strict form first and only then handed over.
    std::size_t symbols = text.find('=');
    if (symbols == std::string_view::npos) symbols = text.size();
    for (std::size_t i = 0; i < symbols; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (symbol_value(c) < 0) return std::unexpected(at("Invalid byte", c, i));
    }
    for (std::size_t i = symbols; i < text.size(); ++i) {
        // Padding may only end the text.
        if (text[i] != '=') return std::unexpected(at("Invalid byte", '=', symbols));
    }
    // A single leftover symbol carries only 6 bits, too few for a byte, as with 5 symbols.
    if (symbols % 4 == 1) return std::unexpected(std::string("Encoded text cannot have a 6-bit remainder."));
    std::size_t padding = text.size() - symbols;
    // Padding must fill the last group to four symbols: 6 symbols need (4-2)%4=2 '=', while 8 need
    // none.
    if (padding != (4 - symbols % 4) % 4) return std::unexpected(std::string("Invalid padding"));
    if (symbols % 4 != 0) {
        auto last = static_cast<unsigned char>(text[symbols - 1]);
        // Two trailing symbols carry 12 bits for one byte, leaving 4 unused; three carry 18 bits
        // for two bytes, leaving 2.
        int unused_mask = symbols % 4 == 2 ? 0x0f : 0x03;
        if ((symbol_value(last) & unused_mask) != 0) return std::unexpected(at("Invalid last symbol", last, symbols - 1));
    }
    // The buffer is sized for whole groups, and the padding is trimmed after decoding.
    std::vector<unsigned char> out(text.size() / 4 * 3);
    if (text.empty()) return out;
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0 || static_cast<std::size_t>(n) < padding) return std::unexpected(std::string("Invalid padding"));
    // EVP_DecodeBlock counts the padding as zero bytes.
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

}  // namespace vault
