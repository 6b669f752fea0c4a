/*
 * Converts random entropy into a BIP-39 twelve-word phrase and back, derives 32-byte keys from a
 * phrase (a PBKDF2-HMAC-SHA512 seed, then HKDF-SHA256) or from a password (Argon2id), and seals or
 * opens the master key with AES-256-GCM. A phrase is made by phrase_from_entropy, or accepted by
 * parse_recovery_phrase, which runs phrase_entropy purely as a validator, and then feeds
 * seed_to_master_key. The word list is indexed once, on first lookup. A failing crypto library
 * aborts the process through fatal or sha256, while bad input such as a wrong phrase or a wrong
 * key comes back as an error string.
 */
#include "vault/master_key.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace vault {

namespace detail {
extern const char* const kEnglishWords[2048];
}

namespace {

std::span<const unsigned char> as_bytes(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Built on first call and shared afterwards; the string_views point into the static word list, so
// they stay valid for the life of the process. Each word maps to its 11-bit position, 0 to 2047.
const std::unordered_map<std::string_view, std::uint16_t>& word_index() {
    static const auto index = [] {
        std::unordered_map<std::string_view, std::uint16_t> m;
        for (std::uint16_t i = 0; i < 2048; ++i) m.emplace(detail::kEnglishWords[i], i);
        return m;
    }();
    return index;
}

// Aborts rather than returning, so callers never compare a checksum against an unfilled digest.
void sha256(std::span<const unsigned char> in, unsigned char (&out)[32]) {
    unsigned int len = 0;
    if (EVP_Digest(in.data(), in.size(), out, &len, EVP_sha256(), nullptr) != 1) {
        std::fputs("vault: SHA-256 unavailable\n", stderr);
        std::abort();
    }
}

// Splits at any run of white space and drops empty pieces, so "  abc\tdef \n" gives exactly
// ["abc", "def"]. The unsigned char cast keeps std::isspace defined for bytes above 127.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

struct CipherCtx {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtx>;

[[noreturn]] void fatal(const char* what) {
    // A broken crypto library must not yield a vault that only looks protected.
    std::fprintf(stderr, "vault: %s\n", what);
    std::abort();
}

}  // namespace

// Exposes the same 2048 entries that word_index and the phrase encoder use.
std::span<const char* const> english_words() { return {detail::kEnglishWords, 2048}; }

RecoveryPhrase::~RecoveryPhrase() {
    // Clears the whole allocation, not just the used length, since the phrase text is as sensitive
    // as the key it derives.
    if (text_.capacity() != 0) OPENSSL_cleanse(text_.data(), text_.capacity());
}

SecretBytes random_bytes(std::size_t count) {
    SecretBytes out(count);
    // A zero count skips the generator and returns an empty buffer; the count is cast to int for
    // OpenSSL, so it must fit an int.
    if (count != 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) fatal("secure random generator failed");
    return out;
}

// Bit n of the 132-bit stream is entropy bit n for n < 128, else bit n-128 of the SHA-256 digest.
// Word w takes bits w*11 to w*11+10, most significant first; the last word (w = 11) takes bits
// 121..131, that is, the low 7 bits of entropy[15] and then the top 4 bits of digest[0].
RecoveryPhrase phrase_from_entropy(std::span<const unsigned char, kEntropySize> entropy) {
    unsigned char digest[32];
    sha256(entropy, digest);
    // 128 bits of entropy and 4 bits of checksum, read 11 bits at a time.
    auto bit = [&](std::size_t n) -> unsigned {
        unsigned char byte = n < 128 ? entropy[n / 8] : digest[(n - 128) / 8];
        return (byte >> (7 - n % 8)) & 1u;
    };
    std::string text;
    // Sized once so no half-built copy of the phrase is left in freed memory.
    text.reserve(kPhraseWords * 9);
    for (std::size_t w = 0; w < kPhraseWords; ++w) {
        unsigned index = 0;
        for (std::size_t b = 0; b < 11; ++b) index = (index << 1) | bit(w * 11 + b);
        if (w != 0) text += ' ';
        text += detail::kEnglishWords[index];
    }
    // The digest carries checksum bits of the secret, so it is wiped like the rest.
    OPENSSL_cleanse(digest, sizeof digest);
    return RecoveryPhrase(std::move(text));
}

RecoveryPhrase generate_recovery_phrase() {
    SecretBytes entropy = random_bytes(kEntropySize);
    return phrase_from_entropy(std::span<const unsigned char, kEntropySize>(entropy.data(), kEntropySize));
}

// The inverse of phrase_from_entropy: each word's 11-bit index is unpacked most significant bit
// first into a running bit count n. Bits 0..127 are ORed into the zeroed entropy buffer and bits
// 128..131 collect in checksum, which must equal the top 4 bits of SHA-256 over the entropy. A
// wrong count, an unknown word and a checksum mismatch all give the same kBadPhrase text. Lookup
// is exact, so a capitalised word is unknown.
std::expected<SecretBytes, std::string> phrase_entropy(std::string_view text) {
    auto words = split_words(text);
    if (words.size() != kPhraseWords) return std::unexpected(std::string(kBadPhrase));
    const auto& index = word_index();
    SecretBytes entropy(kEntropySize);
    unsigned checksum = 0;
    std::size_t n = 0;
    for (auto word : words) {
        auto it = index.find(word);
        if (it == index.end()) return std::unexpected(std::string(kBadPhrase));
        for (int b = 10; b >= 0; --b, ++n) {
            unsigned v = (it->second >> b) & 1u;
            if (n < 128)
                entropy.data()[n / 8] |= static_cast<unsigned char>(v << (7 - n % 8));
            else
                checksum = (checksum << 1) | v;
        }
    }
    unsigned char digest[32];
    sha256(entropy.span(), digest);
    bool ok = (digest[0] >> 4) == checksum;
    OPENSSL_cleanse(digest, sizeof digest);
    if (!ok) return std::unexpected(std::string(kBadPhrase));
    return entropy;
}

// Checks the phrase through phrase_entropy and discards the entropy, then rebuilds the text with
// single blanks. This matters because seed_to_master_key hashes the text itself, so "a  b" and "a
// b" must reach it as the same string.
std::expected<RecoveryPhrase, std::string> parse_recovery_phrase(std::string_view text) {
    if (auto entropy = phrase_entropy(text); !entropy) return std::unexpected(entropy.error());
    std::string joined;
    joined.reserve(text.size());
    for (auto word : split_words(text)) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    return RecoveryPhrase(std::move(joined));
}

// iterations and length are cast to int for OpenSSL and must fit; any library failure aborts the
// process.
SecretBytes pbkdf2_hmac_sha512(std::string_view password, std::span<const unsigned char> salt,
                               std::uint32_t iterations, std::size_t length) {
    SecretBytes out(length);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha512(),
                          static_cast<int>(length), out.data()) != 1)
        fatal("PBKDF2 failed");
    return out;
}

std::expected<SecretBytes, std::string> hkdf_sha256(std::span<const unsigned char> key,
                                                    std::span<const unsigned char> salt,
                                                    std::span<const unsigned char> info, std::size_t length) {
    // The fetched algorithm is released as soon as the context holds it.
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (kdf == nullptr) return std::unexpected(std::string("HKDF unavailable"));
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    if (ctx == nullptr) return std::unexpected(std::string("HKDF unavailable"));
    char digest[] = "SHA256";
    // OpenSSL refuses an empty octet parameter; a salt or info left out means
    // the same as an empty one (RFC 5869).
    OSSL_PARAM params[5];
    std::size_t n = 0;
    // A zero length lets OpenSSL take the string length of digest.
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(key.data()),
                                                    key.size());
    if (!salt.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(salt.data()),
                                                        salt.size());
    if (!info.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(info.data()),
                                                        info.size());
    // The array has room for digest, key, salt, info and the end marker, which is the most this
    // can fill.
    params[n] = OSSL_PARAM_construct_end();
    SecretBytes out(length);
    int rc = EVP_KDF_derive(ctx, out.data(), length, params);
    EVP_KDF_CTX_free(ctx);
    if (rc != 1) return std::unexpected(std::string("HKDF failed"));
    return out;
}

// Stage one is the standard BIP-39 seed: 2048 rounds and 64 bytes, with the fixed seed salt
// standing for an empty passphrase. Stage two condenses the seed to kKeySize bytes with the
// vault's own salt and info, so the same phrase gives the same key in every vault.
SecretBytes seed_to_master_key(const RecoveryPhrase& phrase) {
    SecretBytes seed = pbkdf2_hmac_sha512(phrase.text(), as_bytes(kPhraseSeedSalt), 2048, 64);
    auto key = hkdf_sha256(seed, as_bytes(kPhraseKeySalt), as_bytes(kPhraseKeyInfo), kKeySize);
    if (!key) fatal("HKDF-SHA256 failed");
    return std::move(*key);
}

std::expected<SecretBytes, std::string> derive_password_key(std::string_view password,
                                                            std::span<const unsigned char> salt) {
    SecretBytes out(kKeySize);
    // The cost parameters are the fixed constants, not the values recorded in the vault file; the
    // salt is used as given.
    int rc = argon2id_hash_raw(kArgon2Passes, kArgon2MemoryKiB, kArgon2Lanes, password.data(), password.size(),
                               salt.data(), salt.size(), out.data(), out.size());
    if (rc != ARGON2_OK) {
        std::string e = argon2_error_message(rc);
        // The library capitalises its texts; they are quoted mid-sentence here.
        if (!e.empty()) e[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(e[0])));
        return std::unexpected("argon2 derive: " + e);
    }
    return out;
}

// A fresh nonce is drawn on every call, so wrapping the same key twice gives different output. The
// result is the encrypted key, then the 16-byte tag; a 32-byte key gives 48 bytes of ciphertext.
// The IV length must be set between choosing the cipher and supplying the key and nonce, which is
// why initialisation happens in two steps. GCM adds nothing at Final, so the tag goes straight
// after the body.
Wrap wrap_master_key(std::span<const unsigned char> wrapping_key, std::span<const unsigned char> master_key) {
    if (wrapping_key.size() != kKeySize) fatal("wrapping key of wrong size");
    Wrap w;
    w.nonce.resize(kNonceSize);
    if (RAND_bytes(w.nonce.data(), static_cast<int>(kNonceSize)) != 1) fatal("secure random generator failed");
    w.ciphertext.resize(master_key.size() + kTagSize);
    CipherPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0, tail = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, wrapping_key.data(), w.nonce.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), w.ciphertext.data(), &len, master_key.data(),
                          static_cast<int>(master_key.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), w.ciphertext.data() + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            w.ciphertext.data() + master_key.size()) != 1)
        fatal("AES-256-GCM encryption failed");
    return w;
}

std::expected<SecretBytes, std::string> unwrap_master_key(std::span<const unsigned char> wrapping_key,
                                                          std::span<const unsigned char> nonce,
                                                          std::span<const unsigned char> ciphertext) {
    // Every failure reads the same, so a wrong password tells nothing about the file.
    auto refuse = [] { return std::unexpected(std::string(kBadUnwrap)); };
    // A ciphertext of exactly the tag size passes and decrypts to an empty key.
    if (wrapping_key.size() != kKeySize || nonce.size() != kNonceSize || ciphertext.size() < kTagSize) return refuse();
    std::size_t body = ciphertext.size() - kTagSize;
    SecretBytes out(body);
    CipherPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0, tail = 0;
    // The expected tag must be set before Final, which is where GCM compares it; a wrong key,
    // nonce or altered byte fails only at that last step, and out is dropped unreturned.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, wrapping_key.data(), nonce.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext.data(), static_cast<int>(body)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            const_cast<unsigned char*>(ciphertext.data() + body)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &tail) != 1)
        return refuse();
    return out;
}

}  // namespace vault
