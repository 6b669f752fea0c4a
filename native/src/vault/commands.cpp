// The vault commands. Every command reads the vault file afresh and rewrites
// it whole; the master key only ever passes through wiped buffers on its way
// to the page as base64.
#include "vault/commands.h"

#include <openssl/crypto.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "lib/log.h"
#include "vault/base64.h"
#include "vault/lockout.h"
#include "vault/master_key.h"
#include "vault/quick_unlock.h"
#include "vault/secret_bytes.h"
#include "vault/vault_file.h"

namespace vault {

namespace {

using lib::Args;
using lib::CommandCall;
using lib::Json;
using lib::Outcome;

constexpr const char* kNoVault = "No vault.";
constexpr const char* kWrongSize = "Vault corrupted (master key wrong size)";
constexpr const char* kKeyArgSize = "master_key must be 32 bytes";

// The commands that touch the keyring run on the blocking pool, beside those
// that stay on the main thread; this keeps each load-change-save of the file
// whole. It is never held across a keyring call or a key derivation, so the
// main thread waits on it for a file write at most.
std::mutex& file_mutex() {
    static std::mutex mu;
    return mu;
}

// Decodes into a wiping buffer; the decoder's own vector is cleared at once.
std::expected<SecretBytes, std::string> decode_secret(std::string_view text) {
    auto bytes = base64_decode(text);
    if (!bytes) return std::unexpected(bytes.error());
    SecretBytes out{std::span<const unsigned char>(*bytes)};
    OPENSSL_cleanse(bytes->data(), bytes->capacity());
    return out;
}

// The `masterKey` argument as exactly 32 bytes.
std::expected<SecretBytes, std::string> master_key_argument(const Args& args) {
    auto text = args.string("masterKey");
    if (!text) return std::unexpected(text.error());
    auto key = decode_secret(*text);
    if (!key) return std::unexpected(key.error());
    if (key->size() != kKeySize) return std::unexpected(std::string(kKeyArgSize));
    return key;
}

std::expected<PasswordWrap, std::string> make_password_wrap(std::string_view password,
                                                            const SecretBytes& master) {
    SecretBytes salt = random_bytes(kPasswordSaltSize);
    auto key = derive_password_key(password, salt);
    if (!key) return std::unexpected(key.error());
    Wrap w = wrap_master_key(*key, master);
    return PasswordWrap{base64_encode(salt), base64_encode(w.nonce), base64_encode(w.ciphertext), Argon2Params{}};
}

SeedWrap make_seed_wrap(const RecoveryPhrase& phrase, const SecretBytes& master) {
    SecretBytes key = seed_to_master_key(phrase);
    Wrap w = wrap_master_key(key, master);
    return SeedWrap{base64_encode(w.nonce), base64_encode(w.ciphertext)};
}

// Both init commands end here. Quick unlock is a convenience on top of the
// phrase: when the keyring cannot keep the device key, the vault is made
// without that wrap (status shows has_dpapi false) rather than not at all.
Outcome create_vault(const RecoveryPhrase& phrase, const std::optional<std::string>& password, bool quick_unlock,
                     const char* already_text) {
    SecretBytes master = seed_to_master_key(phrase);
    VaultMeta meta;
    meta.version = 1;
    meta.created_at = format_created_at(std::chrono::system_clock::now());
    if (password) {
        auto wrap = make_password_wrap(*password, master);
        if (!wrap) return std::unexpected(wrap.error());
        meta.wraps.password = std::move(*wrap);
    }
    meta.wraps.seed = make_seed_wrap(phrase, master);
    if (quick_unlock) {
        auto blob = quick_protect(master);
        if (blob) meta.wraps.dpapi = DpapiWrap{base64_encode(*blob)};
        else qlog::warn(qlog::kCore, "vault: created without quick unlock: " + blob.error());
    }
    {
        std::lock_guard lock(file_mutex());
        // Checked again: the slow steps above ran without the lock.
        if (load_vault_meta()) return std::unexpected(std::string(already_text));
        // A file that would not load is kept beside the new one: it may still be
        // recoverable by hand, and overwriting it would lose those keys for good.
        if (auto aside = set_aside_unreadable_vault(); !aside) return std::unexpected(aside.error());
        if (auto saved = save_vault_meta(meta); !saved) return std::unexpected(saved.error());
    }
    VaultInitResult result{base64_encode(master), phrase.text()};
    master.wipe();
    return to_json(result);
}

struct InitArgs {
    std::optional<std::string> password;
    bool quick_unlock = false;
};

std::expected<InitArgs, std::string> init_args(const Args& args) {
    auto password = args.optional_string("password");
    if (!password) return std::unexpected(password.error());
    auto quick = args.optional_bool("enableQuickUnlock");
    if (!quick) return std::unexpected(quick.error());
    return InitArgs{std::move(*password), quick->value_or(false)};
}

Outcome finish_unlock(SecretBytes key) {
    if (key.size() != kKeySize) {
        key.wipe();
        return std::unexpected(std::string(kWrongSize));
    }
    VaultUnlockResult result{base64_encode(key)};
    key.wipe();
    return to_json(result);
}

constexpr const char* kAlreadyInit = "Vault already initialized. Use vault_unlock or vault_reset.";
constexpr const char* kAlreadyInitSeed = "Vault already initialized. Reset first if you want to recover.";

Outcome status(const Args&) {
    VaultStatus s = vault_status_of(load_vault_meta());
    s.quick_unlock_available = quick_unlock_available();
    return to_json(s);
}

Outcome init(const Args& a) {
    auto args = init_args(a);
    if (!args) return std::unexpected(args.error());
    if (load_vault_meta()) return std::unexpected(std::string(kAlreadyInit));
    RecoveryPhrase phrase = generate_recovery_phrase();
    return create_vault(phrase, args->password, args->quick_unlock, kAlreadyInit);
}

Outcome init_from_seed(const Args& a) {
    auto seed = a.string("seed");
    if (!seed) return std::unexpected(seed.error());
    auto args = init_args(a);
    if (!args) return std::unexpected(args.error());
    if (load_vault_meta()) return std::unexpected(std::string(kAlreadyInitSeed));
    auto phrase = parse_recovery_phrase(*seed);
    if (!phrase) return std::unexpected(phrase.error());
    return create_vault(*phrase, args->password, args->quick_unlock, kAlreadyInitSeed);
}

Outcome unlock_password(const Args& a) {
    auto password = a.string("password");
    if (!password) return std::unexpected(password.error());
    // The lock-out lock is held only for the check and for the record, never
    // across the derivation, which takes most of a second.
    if (auto locked = vault_lockout().check()) return std::unexpected(std::move(*locked));
    auto meta = load_vault_meta();
    if (!meta) return std::unexpected(std::string("No vault. Run vault_init first."));
    if (!meta->wraps.password)
        return std::unexpected(std::string("Vault has no password wrap. Try DPAPI or recovery seed."));
    const PasswordWrap& wrap = *meta->wraps.password;
    auto salt = base64_decode(wrap.salt);
    if (!salt) return std::unexpected(salt.error());
    auto nonce = base64_decode(wrap.nonce);
    if (!nonce) return std::unexpected(nonce.error());
    auto ciphertext = base64_decode(wrap.ciphertext);
    if (!ciphertext) return std::unexpected(ciphertext.error());
    auto key = derive_password_key(*password, *salt);
    if (!key) return std::unexpected(key.error());
    auto master = unwrap_master_key(*key, *nonce, *ciphertext);
    if (!master) {
        vault_lockout().record_failure();
        return std::unexpected(master.error());
    }
    auto answer = finish_unlock(std::move(*master));
    if (answer) vault_lockout().record_success();
    else vault_lockout().record_failure();
    return answer;
}

Outcome unlock_seed(const Args& a) {
    auto seed = a.string("seed");
    if (!seed) return std::unexpected(seed.error());
    auto meta = load_vault_meta();
    if (!meta) return std::unexpected(std::string(kNoVault));
    if (!meta->wraps.seed) return std::unexpected(std::string("Vault has no seed wrap."));
    auto phrase = parse_recovery_phrase(*seed);
    if (!phrase) return std::unexpected(phrase.error());
    SecretBytes key = seed_to_master_key(*phrase);
    auto nonce = base64_decode(meta->wraps.seed->nonce);
    if (!nonce) return std::unexpected(nonce.error());
    auto ciphertext = base64_decode(meta->wraps.seed->ciphertext);
    if (!ciphertext) return std::unexpected(ciphertext.error());
    auto master = unwrap_master_key(key, *nonce, *ciphertext);
    if (!master) return std::unexpected(master.error());
    return finish_unlock(std::move(*master));
}

// Like the seed unlock, never checked against nor counted by the lock-out:
// the keyring is already guarded by the login.
Outcome unlock_quick(const Args&) {
    auto meta = load_vault_meta();
    if (!meta) return std::unexpected(std::string(kNoVault));
    if (!meta->wraps.dpapi) return std::unexpected(std::string("Vault has no DPAPI wrap."));
    auto blob = base64_decode(meta->wraps.dpapi->blob);
    if (!blob) return std::unexpected(blob.error());
    auto master = quick_unprotect(*blob);
    if (!master) return std::unexpected(master.error());
    return finish_unlock(std::move(*master));
}

Outcome set_password(const Args& a) {
    auto new_password = a.string("newPassword");
    if (!new_password) return std::unexpected(new_password.error());
    if (!load_vault_meta()) return std::unexpected(std::string(kNoVault));
    auto master = master_key_argument(a);
    if (!master) return std::unexpected(master.error());
    auto wrap = make_password_wrap(*new_password, *master);
    master->wipe();
    if (!wrap) return std::unexpected(wrap.error());
    std::lock_guard lock(file_mutex());
    auto meta = load_vault_meta();
    if (!meta) return std::unexpected(std::string(kNoVault));
    meta->wraps.password = std::move(*wrap);
    if (auto saved = save_vault_meta(*meta); !saved) return std::unexpected(saved.error());
    return Json(nullptr);
}

Outcome set_quick_unlock(const Args& a) {
    auto master = master_key_argument(a);
    if (!master) return std::unexpected(master.error());
    auto blob = quick_protect(*master);
    master->wipe();
    if (!blob) return std::unexpected(blob.error());
    std::lock_guard lock(file_mutex());
    auto meta = load_vault_meta();
    if (!meta) return std::unexpected(std::string(kNoVault));
    meta->wraps.dpapi = DpapiWrap{base64_encode(*blob)};
    if (auto saved = save_vault_meta(*meta); !saved) return std::unexpected(saved.error());
    return Json(nullptr);
}

// Turning quick unlock off also takes the device key out of the keyring, so
// a copy of an older vault file (a backup, a synced folder) can no longer be
// opened silently with it. The file is saved first: should the keyring then
// refuse, the wrap is gone all the same and the key alone opens nothing.
Outcome disable_quick_unlock(const Args&) {
    {
        std::lock_guard lock(file_mutex());
        auto meta = load_vault_meta();
        if (!meta) return std::unexpected(std::string(kNoVault));
        meta->wraps.dpapi.reset();
        if (auto saved = save_vault_meta(*meta); !saved) return std::unexpected(saved.error());
    }
    forget_device_key();
    return Json(nullptr);
}

Outcome rotate_seed(const Args& a) {
    auto master = master_key_argument(a);
    if (!master) return std::unexpected(master.error());
    RecoveryPhrase phrase = generate_recovery_phrase();
    SeedWrap wrap = make_seed_wrap(phrase, *master);
    master->wipe();
    std::lock_guard lock(file_mutex());
    auto meta = load_vault_meta();
    if (!meta) return std::unexpected(std::string(kNoVault));
    meta->wraps.seed = std::move(wrap);
    if (auto saved = save_vault_meta(*meta); !saved) return std::unexpected(saved.error());
    return Json(phrase.text());
}

Outcome reset(const Args&) {
    auto path = vault_meta_path();
    if (!path) return std::unexpected(path.error());
    std::lock_guard lock(file_mutex());
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    if (ec) return std::unexpected("remove vault.meta: " + ec.message());
    return Json(nullptr);
}

template <Outcome (*F)(const Args&)>
void run(CommandCall& call) {
    call.answer(F(call.args));
}

// For the commands that may wait on the keyring: off the main thread, so a
// slow or absent keyring never freezes the window.
template <Outcome (*F)(const Args&)>
void run_blocking(CommandCall& call) {
    call.blocking([args = std::move(call.args)]() { return F(args); });
}

}  // namespace

void register_commands(lib::CommandTable& table) {
    using lib::RunCode;
    table.add({"vault_status", RunCode::AT, run_blocking<status>});
    table.add({"vault_init", RunCode::AT, run_blocking<init>});
    table.add({"vault_init_from_seed", RunCode::AT, run_blocking<init_from_seed>});
    table.add({"vault_unlock_password", RunCode::SStar, run<unlock_password>});
    table.add({"vault_unlock_seed", RunCode::S, run<unlock_seed>});
    table.add({"vault_unlock_dpapi", RunCode::AT, run_blocking<unlock_quick>});
    table.add({"vault_set_password", RunCode::S, run<set_password>});
    table.add({"vault_set_quick_unlock", RunCode::AT, run_blocking<set_quick_unlock>});
    table.add({"vault_disable_quick_unlock", RunCode::AT, run_blocking<disable_quick_unlock>});
    table.add({"vault_rotate_seed", RunCode::S, run<rotate_seed>});
    table.add({"vault_reset", RunCode::SStar, run<reset>});
}

}  // namespace vault
