// The vault file: its exact bytes, what the loader accepts, and how a save
// and a set-aside behave on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_support.h"
#include "vault/vault_file.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A missing file yields an empty string, which never equals the
// expected texts.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Truncates or creates the file and writes the text in binary mode, so the bytes on disk are
// exactly the text.
void write_all(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// All three wraps are set. The argon2 parameters are left default-constructed, and the golden text
// shows they serialise as m 65536, t 3, p 4.
vault::VaultMeta full_meta() {
    vault::VaultMeta m;
    m.version = 1;
    m.created_at = "1700000000Z";
    m.wraps.password = vault::PasswordWrap{"c2JsnDOngXMyZKg1d5YikY==", "bm0hP0Vke85qRKEx", "Y2lwaGVy", {}};
    m.wraps.seed = vault::SeedWrap{"c2VlZG5vbmNlMTIz", "c2VlZGNpcGhlcg=="};
    m.wraps.dpapi = vault::DpapiWrap{"YmxvYg=="};
    return m;
}

// These are the exact bytes a save must write: two-space indent, members in this order, and no
// newline at the end.
const char* const kFullText = R"({
  "version": 1,
  "created_at": "1700000000Z",
  "wraps": {
    "password": {
      "salt": "c2JsnDOngXMyZKg1d5YikY==",
      "nonce": "bm0hP0Vke85qRKEx",
      "ciphertext": "Y2lwaGVy",
      "argon2": {
        "m": 65536,
        "t": 3,
        "p": 4
      }
    },
    "seed": {
      "nonce": "c2VlZG5vbmNlMTIz",
      "ciphertext": "c2VlZGNpcGhlcg=="
    },
    "dpapi": {
      "blob": "YmxvYg=="
    }
  }
})";

// With no wraps, the object is written on one line as {}. version, default or not, is still
// written as 1 here.
const char* const kEmptyText = "{\n  \"version\": 1,\n  \"created_at\": \"1700000000Z\",\n  \"wraps\": {}\n}";

// Each test gets its own data folder.
struct VaultFolder {
    // dir is declared before data because data's initializer reads dir.path(). XDG_DATA_HOME then
    // points inside the temporary folder, so vault_meta_path resolves there for the test's
    // lifetime.
    testing_support::TempDir dir;
    testing_support::ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
    // A missing path is reported as a failed expectation but returns an empty path, so the test
    // goes on to show its other failures.
    fs::path path() {
        auto p = vault::vault_meta_path();
        EXPECT_TRUE(p.has_value());
        return p ? *p : fs::path();
    }
};

TEST(VaultFile, GoldenBytes) {
    // Serialisation must match kFullText byte for byte. A changed indent, member order or default
    // argon2 number breaks this test.
    EXPECT_EQ(vault::serialize_vault_meta(full_meta()), kFullText);
    vault::VaultMeta none;
    none.created_at = "1700000000Z";
    EXPECT_EQ(vault::serialize_vault_meta(none), kEmptyText);
}

TEST(VaultFile, RoundTripKeepsEveryField) {
    auto m = full_meta();
    // Non-default values are used so the round trip cannot pass just by falling back to defaults.
    m.version = 7;
    m.wraps.password->argon2 = {1, 2, 3};
    auto back = vault::parse_vault_meta(vault::serialize_vault_meta(m));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(vault::serialize_vault_meta(*back), vault::serialize_vault_meta(m));
    EXPECT_EQ(back->version, 7u);
}

TEST(VaultFile, CreatedAt) {
    using namespace std::chrono;
    // The stamp is whole seconds since the epoch followed by Z. The 999 ms are dropped, and a time
    // before the epoch is written as "0Z".
    EXPECT_EQ(vault::format_created_at(system_clock::time_point(seconds(1700000000) + milliseconds(999))),
              "1700000000Z");
    EXPECT_EQ(vault::format_created_at(system_clock::time_point(seconds(-5))), "0Z");
}

TEST(VaultFile, LoaderTable) {
    const std::string seed = R"("seed": {"nonce": "bg==", "ciphertext": "Yw=="})";
    const std::string pw_fields = R"("salt": "cw==", "nonce": "bg==", "ciphertext": "Yw==")";
    const std::string argon = R"("argon2": {"m": 65536, "t": 3, "p": 4})";
    // Builds a document from the wraps body and a head. The default head is the smallest valid
    // one, so each case varies one thing.
    auto doc = [](const std::string& wraps, const std::string& head = R"("version": 1, "created_at": "0Z")") {
        return "{" + head + R"(, "wraps": {)" + wraps + "}}";
    };
    // The table shows the loader's rules. A null wrap counts as absent, unknown members are
    // ignored at any depth, and version must be an integer from 0 to 4294967295 (so 1.0 is
    // refused). Duplicate names are refused, a password wrap needs a complete argon2 block, and
    // only white space may follow the one object.
    struct Case {
        std::string name;
        std::string text;
        bool loads;
    } cases[] = {
        {"empty wraps", doc(""), true},
        {"seed only", doc(seed), true},
        {"all wraps", kFullText, true},
        {"version 7", doc("", R"("version": 7, "created_at": "0Z")"), true},
        {"version max", doc("", R"("version": 4294967295, "created_at": "0Z")"), true},
        {"null dpapi", doc(seed + R"(, "dpapi": null)"), true},
        {"null password", doc(R"("password": null)"), true},
        {"unknown members", R"({"x": [1, {"y": 2}], "version": 1, "created_at": "0Z", "wraps": {"other": 5, )" + seed.substr(0, seed.size() - 1) + R"(, "extra": true}}})", true},
        {"trailing white space", doc("") + " \n\t", true},
        {"empty file", "", false},
        {"white space only", "  \n", false},
        {"truncated", doc("").substr(0, 30), false},
        {"second object", doc("") + doc(""), false},
        {"trailing junk", doc("") + " x", false},
        {"array", "[]", false},
        {"null document", "null", false},
        {"missing version", R"({"created_at": "0Z", "wraps": {}})", false},
        {"missing created_at", R"({"version": 1, "wraps": {}})", false},
        {"missing wraps", R"({"version": 1, "created_at": "0Z"})", false},
        {"null wraps", R"({"version": 1, "created_at": "0Z", "wraps": null})", false},
        {"negative version", doc("", R"("version": -1, "created_at": "0Z")"), false},
        {"fractional version", doc("", R"("version": 1.5, "created_at": "0Z")"), false},
        {"version 1.0", doc("", R"("version": 1.0, "created_at": "0Z")"), false},
        {"version too big", doc("", R"("version": 4294967296, "created_at": "0Z")"), false},
        {"version as string", doc("", R"("version": "1", "created_at": "0Z")"), false},
        {"created_at as number", doc("", R"("version": 1, "created_at": 0)"), false},
        {"duplicate top member", R"({"version": 1, "version": 1, "created_at": "0Z", "wraps": {}})", false},
        {"duplicate nested member", doc(R"("seed": {"nonce": "bg==", "nonce": "bg==", "ciphertext": "Yw=="})"), false},
        {"duplicate wrap", doc(seed + ", " + seed), false},
        {"wrap as string", doc(R"("seed": "x")"), false},
        {"seed without ciphertext", doc(R"("seed": {"nonce": "bg=="})"), false},
        {"seed nonce null", doc(R"("seed": {"nonce": null, "ciphertext": "Yw=="})"), false},
        {"password without argon2", doc(R"("password": {)" + pw_fields + "}"), false},
        {"password complete", doc(R"("password": {)" + pw_fields + ", " + argon + "}"), true},
        {"argon2 without p", doc(R"("password": {)" + pw_fields + R"(, "argon2": {"m": 1, "t": 1}})"), false},
        {"argon2 negative m", doc(R"("password": {)" + pw_fields + R"(, "argon2": {"m": -1, "t": 1, "p": 1}})"), false},
        {"password salt number", doc(R"("password": {"salt": 1, "nonce": "bg==", "ciphertext": "Yw==", )" + argon + "}"), false},
        {"dpapi without blob", doc(R"("dpapi": {})"), false},
        {"dpapi blob null", doc(R"("dpapi": {"blob": null})"), false},
        {"invalid UTF-8", doc("", "\"version\": 1, \"created_at\": \"\xff\""), false},
    };
    for (const auto& c : cases) {
        auto meta = vault::parse_vault_meta(c.text);
        EXPECT_EQ(meta.has_value(), c.loads) << c.name << ": " << c.text;
    }

    // A null dpapi loads as absent and the unknown zzz is dropped. Re-serialising writes neither,
    // so a save never carries unknown members forward.
    auto nulled = vault::parse_vault_meta(doc(seed + R"(, "dpapi": null, "zzz": 1)"));
    ASSERT_TRUE(nulled);
    EXPECT_FALSE(nulled->wraps.dpapi.has_value());
    EXPECT_TRUE(nulled->wraps.seed.has_value());
    auto out = vault::serialize_vault_meta(*nulled);
    EXPECT_EQ(out.find("dpapi"), std::string::npos);
    EXPECT_EQ(out.find("zzz"), std::string::npos);
}

// With no meta, status reports nothing present and version 1. Member order in the JSON text is
// fixed, and the master key and phrase results are plain strings.
TEST(VaultFile, StatusRecords) {
    EXPECT_EQ(lib::to_text(vault::to_json(vault::vault_status_of(std::nullopt))),
              R"({"exists":false,"has_password":false,"has_seed":false,"has_dpapi":false,"version":1,"quick_unlock_available":false})");
    auto m = full_meta();
    m.version = 7;
    m.wraps.password.reset();
    EXPECT_EQ(lib::to_text(vault::to_json(vault::vault_status_of(m))),
              R"({"exists":true,"has_password":false,"has_seed":true,"has_dpapi":true,"version":7,"quick_unlock_available":false})");
    EXPECT_EQ(lib::to_text(vault::to_json(vault::VaultInitResult{"a2V5", "w1 w2"})),
              R"({"master_key":"a2V5","recovery_seed":"w1 w2"})");
    EXPECT_EQ(lib::to_text(vault::to_json(vault::VaultUnlockResult{"a2V5"})), R"({"master_key":"a2V5"})");
}

TEST(VaultFile, SaveWritesPrivateFileAndLoadsBack) {
    VaultFolder f;
    // Before the first save the folder has no vault, so loading gives no value.
    EXPECT_FALSE(vault::load_vault_meta().has_value());
    ASSERT_TRUE(vault::save_vault_meta(full_meta()).has_value());
    fs::path p = f.path();
    EXPECT_EQ(read_all(p), kFullText);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // The file is private to the owner (0600) and its folder is too (0700). No .tmp file remains,
    // which shows the save writes a temporary and renames it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(p.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(p.string() + ".tmp"));
    auto back = vault::load_vault_meta();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(vault::serialize_vault_meta(*back), kFullText);

    // A stale temporary, even one readable by others, is replaced by a private one.
    write_all(p.string() + ".tmp", "stale");
    ::chmod((p.string() + ".tmp").c_str(), 0644);
    // Saving over the existing file replaces its bytes completely with the shorter empty-wraps
    // text.
    vault::VaultMeta none;
    none.created_at = "1700000000Z";
    ASSERT_TRUE(vault::save_vault_meta(none).has_value());
    EXPECT_EQ(read_all(p), kEmptyText);
    EXPECT_FALSE(fs::exists(p.string() + ".tmp"));
}

TEST(VaultFile, FailedRenameLeavesTemporaryAndNextSaveRecovers) {
    VaultFolder f;
    fs::path p = f.path();
    // A folder that is not empty cannot be replaced by a file.
    fs::create_directories(p / "blocker");
    auto r = vault::save_vault_meta(full_meta());
    ASSERT_FALSE(r.has_value());
    // rfind with position 0 is a starts-with check on the error text.
    EXPECT_EQ(r.error().rfind("rename failed: ", 0), 0u) << r.error();
    // After the failed rename the temporary keeps the full text, and loading fails because p is a
    // directory.
    EXPECT_EQ(read_all(p.string() + ".tmp"), kFullText);
    EXPECT_TRUE(fs::is_directory(p));
    EXPECT_FALSE(vault::load_vault_meta().has_value());

    // Once the blocker is gone, the next save succeeds and leaves no temporary behind.
    fs::remove_all(p);
    ASSERT_TRUE(vault::save_vault_meta(full_meta()).has_value());
    EXPECT_FALSE(fs::exists(p.string() + ".tmp"));
    EXPECT_EQ(read_all(p), kFullText);
}

TEST(VaultFile, UnreadableFileIsMovedAside) {
    VaultFolder f;
    fs::path p = f.path();
    // The result is an expected holding an optional path. An empty optional means nothing was
    // moved, both when there is no file and when the file loads.
    auto nothing = vault::set_aside_unreadable_vault();
    ASSERT_TRUE(nothing.has_value());
    EXPECT_FALSE(nothing->has_value());

    // A good vault stays where it is.
    ASSERT_TRUE(vault::save_vault_meta(full_meta()).has_value());
    auto kept = vault::set_aside_unreadable_vault();
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(kept->has_value());
    EXPECT_TRUE(fs::exists(p));

    // This text is valid JSON, but its seed wrap lacks a ciphertext, so the loader refuses it and
    // set-aside moves it.
    const std::string broken = "{\"version\": 1, \"created_at\": \"0Z\", \"wraps\": {\"seed\": {\"nonce\": \"x\"}}}";
    write_all(p, broken);
    EXPECT_FALSE(vault::load_vault_meta().has_value());
    auto first = vault::set_aside_unreadable_vault();
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(first->has_value());
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ((*first)->parent_path(), p.parent_path());
    // The moved file stays in the same folder, and its name starts with the vault file's name plus
    // ".unreadable-".
    EXPECT_EQ((*first)->filename().string().rfind("vault.meta.json.unreadable-", 0), 0u);
    EXPECT_EQ(read_all(**first), broken);

    // A second one moments later must not overwrite the first.
    write_all(p, "garbage");
    // A second set-aside right after the first must pick a new name, leaving both files with their
    // own contents.
    auto second = vault::set_aside_unreadable_vault();
    ASSERT_TRUE(second.has_value() && second->has_value());
    EXPECT_NE(**first, **second);
    EXPECT_EQ(read_all(**first), broken);
    EXPECT_EQ(read_all(**second), "garbage");
}

}  // namespace
