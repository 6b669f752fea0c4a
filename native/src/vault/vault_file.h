#pragma once
// The vault file: the master key's wraps, never the key. It is read afresh by
// every command and rewritten whole, so a reader sees the old file or the new
// one, never a mixture.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace vault {

// Base64 members stay text here; each is decoded only when a command uses it.
struct Argon2Params {
    std::uint32_t m = 65536;
    std::uint32_t t = 3;
    std::uint32_t p = 4;
};

struct PasswordWrap {
    std::string salt;
    std::string nonce;
    std::string ciphertext;
    Argon2Params argon2;
};

struct SeedWrap {
    std::string nonce;
    std::string ciphertext;
};

struct DpapiWrap {
    std::string blob;
};

struct VaultWraps {
    std::optional<PasswordWrap> password;
    std::optional<SeedWrap> seed;
    std::optional<DpapiWrap> dpapi;
};

struct VaultMeta {
    std::uint32_t version = 1;
    std::string created_at;
    VaultWraps wraps;
};

struct VaultStatus {
    bool exists = false;
    bool has_password = false;
    bool has_seed = false;
    bool has_dpapi = false;
    std::uint32_t version = 1;
    // Not from the file: whether the keyring that quick unlock needs is
    // reachable now. Filled in by the status command.
    bool quick_unlock_available = false;
};

struct VaultInitResult {
    std::string master_key;     // base64
    std::string recovery_seed;  // 12 words
};

struct VaultUnlockResult {
    std::string master_key;  // base64
};

lib::Json to_json(const VaultStatus& s);
lib::Json to_json(const VaultInitResult& r);
lib::Json to_json(const VaultUnlockResult& r);
VaultStatus vault_status_of(const std::optional<VaultMeta>& meta);

// Unix seconds in decimal and a capital Z; 0 for a clock before 1970.
std::string format_created_at(std::chrono::system_clock::time_point when);

// The file's text: two-blank indentation, members in declared order, absent
// wraps left out, no final newline.
std::string serialize_vault_meta(const VaultMeta& meta);
// Nothing for any text that is not exactly one vault record.
std::optional<VaultMeta> parse_vault_meta(std::string_view text);

// `vault.meta.json` in the data folder, which is created (0700) when missing.
std::expected<std::filesystem::path, std::string> vault_meta_path();
// Nothing when there is no file or it cannot be read as a vault; the reason is
// deliberately not reported.
std::optional<VaultMeta> load_vault_meta();
// Writes `vault.meta.json.tmp` (owner-only), flushes it, renames it over the
// vault file and flushes the folder.
std::expected<void, std::string> save_vault_meta(const VaultMeta& meta);
// A file at the vault's path that does not load is renamed to
// `vault.meta.json.unreadable-<unix seconds>` so a new vault never destroys it.
// Answers the new path, or nothing when there was nothing to move.
std::expected<std::optional<std::filesystem::path>, std::string> set_aside_unreadable_vault();

}  // namespace vault
