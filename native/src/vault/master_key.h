#pragma once
// The vault's key steps: the master key, the 12-word recovery phrase and the
// key it gives, the password key, and the AES-256-GCM wraps of the master key.
// None of them touches the vault file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault/secret_bytes.h"

namespace vault {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kPasswordSaltSize = 16;
inline constexpr std::size_t kEntropySize = 16;
inline constexpr std::size_t kPhraseWords = 12;

// Fixed for every vault: changing them would lock users out of their phrase or password.
inline constexpr std::uint32_t kArgon2MemoryKiB = 65536;
inline constexpr std::uint32_t kArgon2Passes = 3;
inline constexpr std::uint32_t kArgon2Lanes = 4;
inline constexpr std::string_view kPhraseSeedSalt = "mnemonic";
inline constexpr std::string_view kPhraseKeySalt = "hxnq-keyring-salt-07";
inline constexpr std::string_view kPhraseKeyInfo = "master-key";

inline constexpr std::string_view kBadPhrase = "Invalid recovery seed (check spelling, must be 12 words)";
inline constexpr std::string_view kBadUnwrap = "Wrong password or corrupted vault";

// The BIP-39 English list, in its published order.
std::span<const char* const> english_words();

// A checked phrase: the words joined by single blanks. Wiped when dropped.
class RecoveryPhrase {
public:
    explicit RecoveryPhrase(std::string text) : text_(std::move(text)) {}
    RecoveryPhrase(RecoveryPhrase&&) noexcept = default;
    RecoveryPhrase& operator=(RecoveryPhrase&&) = delete;
    RecoveryPhrase(const RecoveryPhrase&) = delete;
    ~RecoveryPhrase();
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// 32 random bytes from the secure generator.
SecretBytes random_bytes(std::size_t count);

// BIP-39: 16 bytes of entropy and their 4-bit checksum as 12 words.
RecoveryPhrase phrase_from_entropy(std::span<const unsigned char, kEntropySize> entropy);
RecoveryPhrase generate_recovery_phrase();
// Words split at any white space; exactly 12 list words with a valid checksum,
// else kBadPhrase.
std::expected<RecoveryPhrase, std::string> parse_recovery_phrase(std::string_view text);
// The 16 bytes of entropy a phrase encodes, or kBadPhrase.
std::expected<SecretBytes, std::string> phrase_entropy(std::string_view text);

// The phrase key: PBKDF2-HMAC-SHA512 (BIP-39 seed, empty passphrase), then HKDF-SHA256.
SecretBytes seed_to_master_key(const RecoveryPhrase& phrase);
// Argon2id (m=64 MiB, t=3, p=4) of the password's UTF-8 bytes; "argon2 derive: {e}" on failure.
std::expected<SecretBytes, std::string> derive_password_key(std::string_view password,
                                                            std::span<const unsigned char> salt);

struct Wrap {
    std::vector<unsigned char> nonce;       // 12 bytes
    std::vector<unsigned char> ciphertext;  // encrypted key, then the 16-byte tag
};
// AES-256-GCM under `wrapping_key` with a fresh random nonce.
Wrap wrap_master_key(std::span<const unsigned char> wrapping_key, std::span<const unsigned char> master_key);
// The decrypted bytes (length not checked), or kBadUnwrap.
std::expected<SecretBytes, std::string> unwrap_master_key(std::span<const unsigned char> wrapping_key,
                                                          std::span<const unsigned char> nonce,
                                                          std::span<const unsigned char> ciphertext);

// The standard derivations, exposed so they can be checked against published vectors.
SecretBytes pbkdf2_hmac_sha512(std::string_view password, std::span<const unsigned char> salt,
                               std::uint32_t iterations, std::size_t length);
std::expected<SecretBytes, std::string> hkdf_sha256(std::span<const unsigned char> key,
                                                    std::span<const unsigned char> salt,
                                                    std::span<const unsigned char> info, std::size_t length);

}  // namespace vault
