// The vault's key steps against published vectors and an independent
// implementation (the openssl command), plus the wrap's refusal cases.
#include <argon2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "vault/base64.h"
#include "vault/master_key.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Turns hex into bytes two digits at a time. The loop stops when fewer than two characters remain,
// so "abc" yields the single byte 0xab and the lone "c" is dropped. std::stoi reads each pair in
// base 16.
Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Produces lower-case hex with the high nibble first, so 0x5e becomes "5e". Byte results are
// compared as these strings so that a failure prints readable values.
std::string to_hex(std::span<const unsigned char> b) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Builds count bytes starting at first, each cut to a byte. For example, range(0xf0, 10) gives f0
// through f9, the shape of the inputs in the HKDF table below.
Bytes range(unsigned first, unsigned count) {
    Bytes b;
    for (unsigned i = 0; i < count; ++i) b.push_back(static_cast<unsigned char>(first + i));
    return b;
}

// Views the characters as unsigned bytes without copying. The view is only valid while the viewed
// string lives, which holds for literals and for locals used within one statement.
std::span<const unsigned char> text_bytes(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Runs the openssl command and answers its output as lower-case hex.
std::string openssl_kdf(const std::string& args) {
    // QUORVEL_OPENSSL_CLI names the command to run. Standard error is merged into the pipe, so a
    // failing command's message comes back as the result instead of being lost.
    std::string cmd = std::string(QUORVEL_OPENSSL_CLI) + " kdf " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    // The failure text contains non-hex letters, so the caller's comparison with a hex string
    // fails and shows this text.
    if (p == nullptr) return "popen failed";
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
    // Keeps hex digits lower-cased and accepts only colons and newlines as separators. Any other
    // character, such as a space or a letter past f in an error message, makes the whole raw
    // output the answer, so a failing run prints what the command said.
    std::string hex;
    for (char c : out)
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (c != ':' && c != '\n') return "unexpected output: " + out;
    return hex;
}

// This 12-word phrase is the one the first entropy vector below maps to: sixteen zero bytes.
constexpr const char* kAbandonAbout =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Checks the size, three fixed positions and uniqueness. Because the set is built from all 2048
// entries and must also have 2048 members, no word can appear twice.
TEST(VaultPhrase, WordListIsTheStandardOne) {
    auto words = vault::english_words();
    ASSERT_EQ(words.size(), 2048u);
    EXPECT_STREQ(words[0], "abandon");
    EXPECT_STREQ(words[1019], "legal");
    EXPECT_STREQ(words[2047], "zoo");
    std::set<std::string> unique(words.begin(), words.end());
    EXPECT_EQ(unique.size(), 2048u);
}

TEST(VaultPhrase, EntropyToPhraseVectors) {
    // From the BIP-39 reference test vectors (English).
    struct Case {
        const char* entropy;
        const char* phrase;
    } cases[] = {
        {"00000000000000000000000000000000", kAbandonAbout},
        {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f", "legal winner thank year wave sausage worth useful legal winner thank yellow"},
        {"80808080808080808080808080808080", "letter advice cage absurd amount doctor acoustic avoid letter advice cage above"},
        {"ffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong"},
        {"9e885d952ad362caeb4efe34a8e91bd2", "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic"},
        {"18ab19a9f54a9274f03e5209a2ac8a91", "board flee heavy tunnel powder denial science ski answer betray cargo cat"},
    };
    // Each vector is checked in both directions: entropy to text, then text back to the same
    // entropy. An encoder and a decoder sharing one mistake therefore still fail.
    for (const auto& c : cases) {
        Bytes e = from_hex(c.entropy);
        // The span has a fixed extent of 16, so phrase_from_entropy takes exactly 128 bits. Each
        // entropy string above has 32 hex digits to fill it.
        auto phrase = vault::phrase_from_entropy(std::span<const unsigned char, 16>(e.data(), 16));
        EXPECT_EQ(phrase.text(), c.phrase) << c.entropy;
        auto back = vault::phrase_entropy(c.phrase);
        ASSERT_TRUE(back.has_value()) << c.phrase;
        EXPECT_EQ(to_hex(back->span()), c.entropy);
    }
}

// Every refusal must carry the one text kBadPhrase. A wrong checksum, an unknown word, capitals, a
// wrong word count and empty input are indistinguishable to the caller.
TEST(VaultPhrase, ParseRefusals) {
    const std::string bad(vault::kBadPhrase);
    const char* refused[] = {
        // last word swapped for another list word: checksum fails
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",
        "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo",
        // not in the list
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abut",
        // capitals are not lower-cased here
        "Abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
        // 11, 13, 15 and 24 words
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about about",
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
        "abandon address",
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art",
        "",
    };
    // ASSERT_FALSE stops at the first phrase that parses, because reading error() from a result
    // that holds a value is not allowed.
    for (const char* text : refused) {
        auto r = vault::parse_recovery_phrase(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error(), bad);
    }
}

// Runs of spaces, tabs and newlines, including leading and trailing ones, are folded to single
// spaces, and the derived key matches the plain phrase. A different valid phrase must give a
// different key, so the derivation really depends on the words.
TEST(VaultPhrase, SpacingDoesNotChangeTheKey) {
    auto plain = vault::parse_recovery_phrase(kAbandonAbout);
    auto spaced = vault::parse_recovery_phrase(
        "  abandon   abandon abandon\tabandon abandon abandon\nabandon abandon abandon abandon abandon  about \n");
    ASSERT_TRUE(plain && spaced);
    EXPECT_EQ(spaced->text(), kAbandonAbout);
    auto a = vault::seed_to_master_key(*plain);
    auto b = vault::seed_to_master_key(*spaced);
    EXPECT_EQ(to_hex(a.span()), to_hex(b.span()));
    auto other = vault::parse_recovery_phrase("zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong");
    ASSERT_TRUE(other);
    EXPECT_NE(to_hex(vault::seed_to_master_key(*other).span()), to_hex(a.span()));
}

// Two fresh phrases must differ, and a generated phrase must pass the same checksum the parser
// enforces.
TEST(VaultPhrase, GeneratedPhrasesParse) {
    auto a = vault::generate_recovery_phrase();
    auto b = vault::generate_recovery_phrase();
    EXPECT_NE(a.text(), b.text());
    EXPECT_TRUE(vault::parse_recovery_phrase(a.text()).has_value()) << a.text();
}

TEST(VaultPhrase, PhraseKeyMatchesOpensslCommand) {
    // The published BIP-39 seed of this phrase with an empty passphrase.
    const std::string seed_hex =
        "5eb00bbddcf069084889a8ab9155568165f5c453ccb85e70811aaed6f6da5fc19a5ac40b389cd370d086206dec8aa6c43daea6690f"
        "20ad3d8d48b2d2ce9e38e4";
    // This is PBKDF2-HMAC-SHA512 with the phrase as password, salt "mnemonic", 2048 iterations and
    // 64 bytes out. It is computed by the openssl command, compared with the published seed, and
    // then by the vault's own function on the next lines.
    std::string cli_seed = openssl_kdf(std::string("-keylen 64 -kdfopt digest:SHA512 -kdfopt 'pass:") + kAbandonAbout +
                                       "' -kdfopt salt:mnemonic -kdfopt iter:2048 PBKDF2");
    EXPECT_EQ(cli_seed, seed_hex);
    auto seed = vault::pbkdf2_hmac_sha512(kAbandonAbout, text_bytes("mnemonic"), 2048, 64);
    EXPECT_EQ(to_hex(seed.span()), seed_hex);

    // The seed then goes through HKDF-SHA256 with the salt and info shown, giving a 32-byte key.
    // seed_to_master_key must reproduce it from the parsed phrase alone.
    std::string cli_key = openssl_kdf("-keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:" + seed_hex +
                                      " -kdfopt salt:hxnq-keyring-salt-07 -kdfopt info:master-key HKDF");
    // 64 hex characters means 32 bytes. Asserting this first stops the test with openssl's error
    // text shown, rather than comparing a key against a message.
    ASSERT_EQ(cli_key.size(), 64u) << cli_key;
    auto phrase = vault::parse_recovery_phrase(kAbandonAbout);
    ASSERT_TRUE(phrase);
    EXPECT_EQ(to_hex(vault::seed_to_master_key(*phrase).span()), cli_key);
}

// These are RFC 5869 test cases 1 to 3. The length asked for is half the hex length: 84 digits
// give 42 bytes in the first and third cases, and 82 bytes in the second. The third case has empty
// salt and info.
TEST(VaultKdf, HkdfSha256Rfc5869) {
    struct Case {
        Bytes ikm, salt, info;
        const char* okm;
    } cases[] = {
        {Bytes(22, 0x0b), range(0x00, 13), range(0xf0, 10),
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {range(0x00, 80), range(0x60, 80), range(0xb0, 80),
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09"
         "b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {Bytes(22, 0x0b), Bytes{}, Bytes{},
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        auto okm = vault::hkdf_sha256(c.ikm, c.salt, c.info, std::string_view(c.okm).size() / 2);
        ASSERT_TRUE(okm.has_value()) << okm.error();
        EXPECT_EQ(to_hex(okm->span()), c.okm);
    }
}

// Runs the library alone on the RFC 9106 Argon2id vector, with secret and associated data set.
// This shows the linked argon2 is sound before the vault's use of it is compared against the
// library.
TEST(VaultKdf, Argon2idRfc9106Vector) {
    Bytes pwd(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04), out(32);
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = 32;
    ctx.pwd = pwd.data();
    ctx.pwdlen = 32;
    ctx.salt = salt.data();
    ctx.saltlen = 16;
    ctx.secret = secret.data();
    ctx.secretlen = 8;
    ctx.ad = ad.data();
    ctx.adlen = 12;
    ctx.t_cost = 3;
    ctx.m_cost = 32;
    ctx.lanes = 4;
    ctx.threads = 4;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    ASSERT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
    EXPECT_EQ(to_hex(out), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(VaultKdf, PasswordKeyUsesTheFixedParameters) {
    Bytes salt = range(0x10, 16);
    auto key = vault::derive_password_key("correct horse", salt);
    ASSERT_TRUE(key.has_value()) << key.error();
    // Computed here from the library's context API with the vault's numbers
    // spelled out, so a changed constant in the vault shows up.
    std::string pw = "correct horse";
    Bytes out(32);
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = 32;
    ctx.pwd = reinterpret_cast<uint8_t*>(pw.data());
    ctx.pwdlen = static_cast<uint32_t>(pw.size());
    ctx.salt = salt.data();
    ctx.saltlen = 16;
    ctx.t_cost = 3;
    // m_cost is counted in KiB, so 65536 is 64 MiB, with three passes and four lanes. These are
    // the same numbers the vault file records in its argon2 block. secret and ad stay empty
    // through the zeroed context.
    ctx.m_cost = 65536;
    ctx.lanes = 4;
    ctx.threads = 4;
    ctx.version = 0x13;
    ASSERT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
    EXPECT_EQ(to_hex(key->span()), to_hex(out));

    // An empty password is accepted and gives a key different from the one for "correct horse"
    // with the same salt.
    auto empty = vault::derive_password_key("", salt);
    ASSERT_TRUE(empty.has_value());
    EXPECT_NE(to_hex(empty->span()), to_hex(out));

    // A 7-byte salt is refused with the exact text shown, while the 16-byte salt above is
    // accepted.
    auto short_salt = vault::derive_password_key("x", Bytes(7, 1));
    ASSERT_FALSE(short_salt.has_value());
    EXPECT_EQ(short_salt.error(), "argon2 derive: salt is too short");
}

// A 32-byte key wraps to 48 bytes, the sealed key plus a 16-byte tag, under a 12-byte nonce. Two
// wraps of the same key differ because each one draws a fresh nonce.
TEST(VaultWrap, SealOpenRoundTripAndRefusals) {
    auto wrapping = vault::random_bytes(32);
    auto master = vault::random_bytes(32);
    auto w1 = vault::wrap_master_key(wrapping, master);
    auto w2 = vault::wrap_master_key(wrapping, master);
    ASSERT_EQ(w1.nonce.size(), 12u);
    ASSERT_EQ(w1.ciphertext.size(), 48u);
    EXPECT_NE(w1.nonce, w2.nonce);
    EXPECT_NE(w1.ciphertext, w2.ciphertext);
    for (const auto* w : {&w1, &w2}) {
        auto back = vault::unwrap_master_key(wrapping, w->nonce, w->ciphertext);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(to_hex(back->span()), to_hex(master.span()));
    }

    const std::string refused(vault::kBadUnwrap);
    auto other = vault::random_bytes(32);
    EXPECT_EQ(vault::unwrap_master_key(other, w1.nonce, w1.ciphertext).error(), refused);
    // Positions 0 and 31 are the first and last bytes of the sealed key, and 32 and 47 are the
    // first and last bytes of the tag. A one-bit change anywhere must fail with the same text.
    for (std::size_t i : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{47}}) {
        Bytes bent = w1.ciphertext;
        bent[i] ^= 0x01;
        EXPECT_EQ(vault::unwrap_master_key(wrapping, w1.nonce, bent).error(), refused) << i;
    }
    Bytes bent_nonce = w1.nonce;
    bent_nonce[5] ^= 0x80;
    EXPECT_EQ(vault::unwrap_master_key(wrapping, bent_nonce, w1.ciphertext).error(), refused);
    // An 11-byte nonce, and a 15-byte ciphertext too short to hold a tag, give the same refusal as
    // a failed authentication.
    EXPECT_EQ(vault::unwrap_master_key(wrapping, Bytes(w1.nonce.begin(), w1.nonce.begin() + 11), w1.ciphertext).error(),
              refused);
    EXPECT_EQ(vault::unwrap_master_key(wrapping, w1.nonce, Bytes(15, 0)).error(), refused);
}

TEST(VaultWrap, KnownAnswerAesGcm) {
    // NIST GCM test case 14 (AES-256, zero key and IV, one zero block).
    auto key = Bytes(32, 0);
    auto nonce = Bytes(12, 0);
    // These 32 bytes are 16 of ciphertext plus the 16-byte tag. They open to 16 zero bytes, shown
    // as 32 '0' digits, so unwrap accepts a plaintext that is not 32 bytes long.
    auto ct = from_hex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
    auto plain = vault::unwrap_master_key(key, nonce, ct);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(to_hex(plain->span()), std::string(32, '0'));
}

// Errors give the byte value and offset: space is 32 at offset 4, '-' is 45 at 3, and '=' is 61 at
// 2 inside a group. Five symbols leave 6 stray bits. For "Zh==", Z=25 and h=33 give 011001 100001:
// the first byte is 0x66, but the leftover bits 0001 are not zero, so the last symbol is refused.
TEST(VaultBase64, StrictDecoding) {
    struct Case {
        const char* text;
        const char* result;  // hex of the bytes, or the error text
        bool ok;
    } cases[] = {
        {"", "", true},
        {"Zg==", "66", true},
        {"Zm8=", "666f", true},
        {"Zm9v", "666f6f", true},
        {"+/+/", "fbffbf", true},
        {"Zm9v YmFy", "Invalid byte 32, offset 4.", false},
        {"Zm9-", "Invalid byte 45, offset 3.", false},
        {"Zm=v", "Invalid byte 61, offset 2.", false},
        {"Zm9vY", "Encoded text cannot have a 6-bit remainder.", false},
        {"Zg", "Invalid padding", false},
        {"Zg=", "Invalid padding", false},
        {"Zm9v=", "Invalid padding", false},
        {"Zh==", "Invalid last symbol 104, offset 1.", false},
        {"Zm9=", "Invalid last symbol 57, offset 2.", false},
    };
    for (const auto& c : cases) {
        auto r = vault::base64_decode(c.text);
        if (c.ok) {
            ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
            EXPECT_EQ(to_hex(*r), c.result) << c.text;
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error(), c.result) << c.text;
        }
    }
    // "foob" is one full group "Zm9v" plus one byte, which encodes as "Yg==" with two padding
    // characters.
    EXPECT_EQ(vault::base64_encode(text_bytes("foob")), "Zm9vYg==");
    EXPECT_EQ(vault::base64_encode({}), "");
}

}  // namespace
