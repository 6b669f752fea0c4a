#pragma once
// Base64 as the vault file stores it: standard alphabet, `=` padding. Decoding
// is strict (exact padding, no white space, unused bits zero) and names what
// is wrong, because that text reaches the user.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vault {

std::string base64_encode(std::span<const unsigned char> bytes);
std::expected<std::vector<unsigned char>, std::string> base64_decode(std::string_view text);

}  // namespace vault
