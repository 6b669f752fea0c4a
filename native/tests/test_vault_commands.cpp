// The vault commands through the program's command table, each test in its own
// data folder; the lock-out with a hand-driven clock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/dispatch.h"
#include "test_answers.h"
#include "test_support.h"
#include "vault/base64.h"
#include "vault/commands.h"
#include "vault/lockout.h"
#include "vault/vault_file.h"

namespace {

namespace fs = std::filesystem;
using lib::Json;
using namespace std::chrono_literals;

// One text serves a wrong password and a wrong recovery seed alike.
constexpr const char* kWrong = "Wrong password or corrupted vault";

// A known-good phrase (the all-zero entropy one).
constexpr const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

struct ManualClock {
    // Starts far past the clock's zero point and moves only when a test adds to now; fn captures
    // this, so the clock must outlive any lockout using it.
    std::chrono::steady_clock::time_point now{std::chrono::steady_clock::time_point{} + 1000h};
    vault::LockoutClock fn() {
        return [this] { return now; };
    }
};

// Members are built in declaration order: dir comes first because data and runtime use its path,
// and the vault file lands under its "data" folder.
struct VaultCase : ::testing::Test {
    testing_support::TempDir dir;
    testing_support::ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
    // No session bus: these tests never reach a real keyring (the keyring
    // tests bring their own).
    testing_support::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    testing_support::ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir.path() / "run").string()};
    ManualClock clock;

    VaultCase() {
        // vault_lockout is one process-wide object, so it is cleared and given this fixture's
        // clock to keep failures from leaking between tests.
        vault::vault_lockout().clear();
        vault::vault_lockout().set_clock(clock.fn());
    }
    ~VaultCase() override {
        vault::vault_lockout().clear();
        // The real clock goes back in the destructor body, which runs before the clock member is
        // destroyed, so the global lockout never holds a dangling pointer.
        vault::vault_lockout().set_clock([] { return std::chrono::steady_clock::now(); });
    }

    lib::Answer call(std::string_view name, const Json& args = Json::object()) {
        // The lasting core is used because threads behind the commands may outlive the test; every
        // name called must exist in the program's table, or handled stays false.
        auto& core = testing_support::lasting_core();
        bool handled = false;
        auto a = testing_support::call(lib::program_commands(), core.app, name, args, &handled);
        EXPECT_TRUE(handled) << name;
        return a;
    }
    Json ok(std::string_view name, const Json& args = Json::object()) {
        return testing_support::resolved_value(name, call(name, args));
    }
    std::string err(std::string_view name, const Json& args = Json::object()) {
        return testing_support::rejected_text(name, call(name, args));
    }
    fs::path file() { return *vault::vault_meta_path(); }
    std::string file_text() {
        std::ifstream in(file(), std::ios::binary);
        // Binary read so the file's bytes can be compared exactly before and after a refused call.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    Json status() { return ok("vault_status"); }
};

TEST_F(VaultCase, WithoutVault) {
    EXPECT_EQ(status(), Json::parse(R"({"exists":false,"has_password":false,"has_seed":false,"has_dpapi":false,"version":1,"quick_unlock_available":false})"));
    // The password unlock names vault_init in its refusal, while the other unlock and quick-unlock
    // commands answer only "No vault.".
    EXPECT_EQ(err("vault_unlock_password", {{"password", "x"}}), "No vault. Run vault_init first.");
    for (const char* name : {"vault_unlock_seed", "vault_unlock_dpapi", "vault_disable_quick_unlock"}) {
        Json args = Json::object();
        if (std::string(name) == "vault_unlock_seed") args["seed"] = kPhrase;
        EXPECT_EQ(err(name, args), "No vault.") << name;
    }
    // A well-formed 32-byte key, so the missing vault, not the key check, is what rejects these
    // calls.
    const std::string key = vault::base64_encode(std::vector<unsigned char>(32, 7));
    EXPECT_EQ(err("vault_set_password", {{"masterKey", key}, {"newPassword", "p"}}), "No vault.");
    EXPECT_EQ(err("vault_rotate_seed", {{"masterKey", key}}), "No vault.");
    // Reset with no vault still resolves, with null.
    EXPECT_TRUE(ok("vault_reset").is_null());
}

TEST_F(VaultCase, InitWithPasswordThenEveryUnlock) {
    Json init = ok("vault_init", {{"password", "hunter2"}, {"enableQuickUnlock", false}});
    const std::string key = init["master_key"];
    const std::string phrase = init["recovery_seed"];
    // 32 bytes in base64 take 4 × ceil(32 / 3) = 44 characters; 11 spaces mean 12 words.
    EXPECT_EQ(key.size(), 44u);
    EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 11);
    EXPECT_EQ(status(), Json::parse(R"({"exists":true,"has_password":true,"has_seed":true,"has_dpapi":false,"version":1,"quick_unlock_available":false})"));

    EXPECT_EQ(ok("vault_unlock_password", {{"password", "hunter2"}})["master_key"], key);
    EXPECT_EQ(err("vault_unlock_password", {{"password", "hunter3"}}), kWrong);
    EXPECT_EQ(ok("vault_unlock_seed", {{"seed", phrase}})["master_key"], key);
    EXPECT_EQ(err("vault_unlock_dpapi"), "Vault has no DPAPI wrap.");

    // A second init is refused and leaves the file alone.
    const std::string before = file_text();
    // Both init forms are refused with their own texts, and the file's bytes stay the same.
    EXPECT_EQ(err("vault_init", Json::object()), "Vault already initialized. Use vault_unlock or vault_reset.");
    EXPECT_EQ(err("vault_init_from_seed", {{"seed", kPhrase}}),
              "Vault already initialized. Reset first if you want to recover.");
    EXPECT_EQ(file_text(), before);
}

TEST_F(VaultCase, InitWithoutPasswordHasSeedOnly) {
    // An empty argument object and an explicit null password both make a seed-only vault; reset
    // deletes the file, so the second pass starts from no vault.
    for (Json args : {Json::object(), Json{{"password", nullptr}, {"enableQuickUnlock", false}}}) {
        Json init = ok("vault_init", args);
        EXPECT_EQ(status(), Json::parse(R"({"exists":true,"has_password":false,"has_seed":true,"has_dpapi":false,"version":1,"quick_unlock_available":false})"));
        EXPECT_EQ(err("vault_unlock_password", {{"password", ""}}),
                  "Vault has no password wrap. Try DPAPI or recovery seed.");
        EXPECT_TRUE(ok("vault_reset").is_null());
        EXPECT_FALSE(fs::exists(file()));
    }
    // A password that is not a string makes the call fail.
    EXPECT_FALSE(call("vault_init", {{"password", 5}}).ok);
}

TEST_F(VaultCase, InitFromSeedIsDeterministicAndChecksThePhrase) {
    // A three-word phrase is refused before any file is written.
    EXPECT_EQ(err("vault_init_from_seed", {{"seed", "abandon abandon abandon"}}),
              "Invalid recovery seed (check spelling, must be 12 words)");
    EXPECT_FALSE(fs::exists(file()));
    std::string spaced = kPhrase;
    // The first single space becomes two spaces, a newline and a space; the returned recovery_seed
    // is the phrase with single spaces.
    spaced.replace(spaced.find(' '), 1, "  \n ");
    Json first = ok("vault_init_from_seed", {{"seed", spaced}});
    EXPECT_EQ(first["recovery_seed"], kPhrase);
    ok("vault_reset");
    Json second = ok("vault_init_from_seed", {{"seed", kPhrase}, {"password", ""}});
    // Recovering from the same phrase after a reset gives the same master key.
    EXPECT_EQ(first["master_key"], second["master_key"]);
    // An empty string is a real password here: it creates a password wrap and unlocks with "".
    EXPECT_EQ(ok("vault_unlock_password", {{"password", ""}})["master_key"], second["master_key"]);
    // Twelve words that fail the phrase check get the invalid-seed text, not the wrong-password
    // text.
    EXPECT_EQ(err("vault_unlock_seed", {{"seed", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo"}}),
              "Invalid recovery seed (check spelling, must be 12 words)");
}

TEST_F(VaultCase, SetPasswordRotateSeedAndKeyChecks) {
    Json init = ok("vault_init", Json::object());
    const std::string key = init["master_key"];
    const std::string old_phrase = init["recovery_seed"];

    // A 31-byte key and an empty string both fail the 32-byte check; "***" below also fails,
    // though its text is not checked.
    for (const std::string& bad : {vault::base64_encode(std::vector<unsigned char>(31, 1)), std::string("")}) {
        EXPECT_EQ(err("vault_set_password", {{"masterKey", bad}, {"newPassword", "p"}}), "master_key must be 32 bytes");
        EXPECT_EQ(err("vault_rotate_seed", {{"masterKey", bad}}), "master_key must be 32 bytes");
    }
    EXPECT_FALSE(call("vault_rotate_seed", {{"masterKey", "***"}}).ok);

    EXPECT_TRUE(ok("vault_set_password", {{"masterKey", key}, {"newPassword", "new"}}).is_null());
    EXPECT_EQ(ok("vault_unlock_password", {{"password", "new"}})["master_key"], key);

    // Rotating returns the new phrase as a plain string; the old phrase then gets kWrong while the
    // password wrap keeps working.
    Json rotated = ok("vault_rotate_seed", {{"masterKey", key}});
    ASSERT_TRUE(rotated.is_string());
    EXPECT_NE(rotated.get<std::string>(), old_phrase);
    EXPECT_EQ(ok("vault_unlock_seed", {{"seed", rotated}})["master_key"], key);
    EXPECT_EQ(err("vault_unlock_seed", {{"seed", old_phrase}}), kWrong);
    EXPECT_EQ(ok("vault_unlock_password", {{"password", "new"}})["master_key"], key);
}

TEST_F(VaultCase, QuickUnlockIsUnavailableButNeverBlocksAVault) {
    // Asking for quick unlock at init still leaves has_dpapi false.
    Json init = ok("vault_init", {{"enableQuickUnlock", true}});
    EXPECT_FALSE(status()["has_dpapi"].get<bool>());
    EXPECT_EQ(err("vault_set_quick_unlock", {{"masterKey", init["master_key"]}}), vault::kQuickUnlockUnavailable);
    // Four base64 characters are only three bytes, so the key length check rejects them.
    EXPECT_EQ(err("vault_set_quick_unlock", {{"masterKey", "AAAA"}}), "master_key must be 32 bytes");

    // A quick wrap written elsewhere is refused on unlock and removed on request.
    auto meta = vault::load_vault_meta();
    ASSERT_TRUE(meta);
    // An arbitrary base64 blob is written as a quick wrap straight into the file; with no session
    // bus the unlock then fails with the keyring text.
    meta->wraps.dpapi = vault::DpapiWrap{"YmxvYg=="};
    ASSERT_TRUE(vault::save_vault_meta(*meta));
    EXPECT_EQ(err("vault_unlock_dpapi"),
              "Keyring unprotect failed (no system keyring (Secret Service) is reachable). The blob was created "
              "for a different login keyring or the keyring was reset.");
    EXPECT_TRUE(ok("vault_disable_quick_unlock").is_null());
    EXPECT_FALSE(status()["has_dpapi"].get<bool>());
    EXPECT_TRUE(status()["has_seed"].get<bool>());
    // Disabling again when no quick wrap exists still resolves with null.
    EXPECT_TRUE(ok("vault_disable_quick_unlock").is_null());
}

TEST_F(VaultCase, InitSetsAnUnreadableFileAside) {
    fs::path p = file();
    { std::ofstream(p) << "not a vault"; }
    // A file that does not parse counts as no vault.
    EXPECT_FALSE(status()["exists"].get<bool>());
    Json init = ok("vault_init_from_seed", {{"seed", kPhrase}});
    EXPECT_TRUE(status()["exists"].get<bool>());
    int aside = 0;
    for (auto& e : fs::directory_iterator(p.parent_path())) {
        // Init renames the unreadable file to a name starting with "vault.meta.json.unreadable-"
        // and keeps its bytes; exactly one such file must exist.
        if (e.path().filename().string().rfind("vault.meta.json.unreadable-", 0) == 0) {
            ++aside;
            std::ifstream in(e.path());
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a vault");
        }
    }
    EXPECT_EQ(aside, 1);
}

TEST(VaultLockout, Table) {
    struct Row { std::uint32_t failures; long seconds; };
    // Under 5 failures there is no lock; 5 failures lock for 5 s and each further one adds 5 s up
    // to 25 s at 9; from 10 on, up to UINT32_MAX, the lock is 300 s.
    for (Row r : {Row{1, 0}, {4, 0}, {5, 5}, {6, 10}, {7, 15}, {8, 20}, {9, 25}, {10, 300}, {11, 300},
                  {UINT32_MAX, 300}})
        EXPECT_EQ(vault::lock_time_after(r.failures).count(), r.seconds) << r.failures;
    // The text shows whole remaining seconds plus one: 4200 ms shows 5 s and exactly 5 s shows 6
    // s.
    EXPECT_EQ(vault::lockout_text(4200ms), "Too many failed attempts — locked for 5s.");
    EXPECT_EQ(vault::lockout_text(5s), "Too many failed attempts — locked for 6s.");
}

TEST(VaultLockout, CountLocksAndSuccessClears) {
    ManualClock clock;
    vault::Lockout l(clock.fn());
    for (int i = 0; i < 4; ++i) {
        l.record_failure();
        EXPECT_FALSE(l.check()) << i;
    }
    l.record_failure();  // fifth
    // The fifth failure starts a 5 s lock, shown as 6 s; after 1 s, 4 s remain and show as 5 s.
    EXPECT_EQ(l.check(), "Too many failed attempts — locked for 6s.");
    clock.now += 1s;
    EXPECT_EQ(l.check(), "Too many failed attempts — locked for 5s.");
    clock.now += 4s;
    // With 0 s left check gives no text, so the lock ends exactly at its limit.
    EXPECT_FALSE(l.check());
    // The count survives the lock running out.
    l.record_failure();
    EXPECT_EQ(l.snapshot().failures, 6u);
    clock.now += 9999ms;
    // The sixth failure locks for 10 s: at 9999 ms it is still locked and at 10000 ms it is free.
    EXPECT_TRUE(l.check());
    clock.now += 1ms;
    EXPECT_FALSE(l.check());
    for (int i = 7; i <= 10; ++i) l.record_failure();
    clock.now += 299s;
    // The tenth failure locks for 300 s; after 299 s, 1 s remains and shows as 2 s.
    EXPECT_EQ(l.check(), "Too many failed attempts — locked for 2s.");
    // Success clears both the count and the lock time.
    l.record_success();
    EXPECT_FALSE(l.check());
    EXPECT_EQ(l.snapshot().failures, 0u);
    EXPECT_FALSE(l.snapshot().locked_until);
}

TEST_F(VaultCase, PasswordLockOutThroughTheCommand) {
    Json init = ok("vault_init", {{"password", "right"}});
    // Seed unlocks, right or wrong, never count.
    EXPECT_EQ(err("vault_unlock_seed", {{"seed", kPhrase}}), kWrong);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(err("vault_unlock_password", {{"password", "bad"}}), kWrong) << i;
    EXPECT_EQ(vault::vault_lockout().snapshot().failures, 5u);
    // During the lock even the right password gets the lock text instead of being tried.
    EXPECT_EQ(err("vault_unlock_password", {{"password", "right"}}), "Too many failed attempts — locked for 6s.");
    // The seed path is neither checked nor counted.
    EXPECT_EQ(ok("vault_unlock_seed", {{"seed", init["recovery_seed"]}})["master_key"], init["master_key"]);
    EXPECT_EQ(vault::vault_lockout().snapshot().failures, 5u);
    // Five failures lock for 5 s, so after 5 s the right password succeeds and the count goes back
    // to 0.
    clock.now += 5s;
    EXPECT_EQ(ok("vault_unlock_password", {{"password", "right"}})["master_key"], init["master_key"]);
    EXPECT_EQ(vault::vault_lockout().snapshot().failures, 0u);
}

}  // namespace
