/*
 * Reads and writes vault.meta.json, the record of format version, creation time and up to three
 * wraps of the master key (password, seed, dpapi). parse_vault_meta is strict: duplicate keys,
 * wrong types or missing required members reject the whole file, while unknown members are
 * ignored. save_vault_meta writes a temporary file, renames it over the record and flushes the
 * folder, so the record is replaced whole. set_aside_unreadable_vault renames a record that cannot
 * be read or parsed, so a new vault can be made without losing it.
 */
#include "vault/vault_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "platform/folders.h"
#include "platform/private_file.h"

namespace vault {

namespace fs = std::filesystem;
using lib::Json;

namespace {

constexpr const char* kFileName = "vault.meta.json";

std::string sys_error(int e) { return std::strerror(e); }

// Only a non-negative integer that fits 32 bits; 1.0, -1 and 2^32 are refused.
bool read_u32(const Json& obj, const char* key, std::uint32_t& out) {
    // is_number_unsigned is false for floats and negatives, so 1.0 and -1 are refused here and
    // only the range check remains.
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_unsigned()) return false;
    auto v = it->get<std::uint64_t>();
    if (v > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool read_string(const Json& obj, const char* key, std::string& out) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// A missing or null wrap is absent; anything but an object is a broken file.
enum class Member { absent, object, bad };
Member wrap_member(const Json& wraps, const char* key, const Json*& out) {
    auto it = wraps.find(key);
    if (it == wraps.end() || it->is_null()) return Member::absent;
    if (!it->is_object()) return Member::bad;
    out = &*it;
    return Member::object;
}

// Returns text only after a clean end of file; an open failure, a non-regular file such as a
// directory, or a read error other than EINTR all give nullopt, not partial text.
std::optional<std::string> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string buf;
        char chunk[8192];
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (n == 0) {
                text = std::move(buf);
                break;
            }
            buf.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return text;
}

void sync_folder(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The rename has happened either way; a failed flush only weakens crash safety.
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

lib::Json to_json(const VaultStatus& s) {
    Json j = Json::object();
    j["exists"] = s.exists;
    j["has_password"] = s.has_password;
    j["has_seed"] = s.has_seed;
    j["has_dpapi"] = s.has_dpapi;
    j["version"] = s.version;
    j["quick_unlock_available"] = s.quick_unlock_available;
    return j;
}

lib::Json to_json(const VaultInitResult& r) {
    Json j = Json::object();
    j["master_key"] = r.master_key;
    j["recovery_seed"] = r.recovery_seed;
    return j;
}

lib::Json to_json(const VaultUnlockResult& r) {
    Json j = Json::object();
    j["master_key"] = r.master_key;
    return j;
}

// A missing record gives the default status; quick_unlock_available is never set here.
VaultStatus vault_status_of(const std::optional<VaultMeta>& meta) {
    VaultStatus s;
    if (!meta) return s;
    s.exists = true;
    s.has_password = meta->wraps.password.has_value();
    s.has_seed = meta->wraps.seed.has_value();
    s.has_dpapi = meta->wraps.dpapi.has_value();
    s.version = meta->version;
    return s;
}

// Whole seconds since the epoch with a Z suffix; 90 seconds gives "90Z", and times before the
// epoch clamp to "0Z".
std::string format_created_at(std::chrono::system_clock::time_point when) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    if (secs < 0) secs = 0;
    return std::to_string(secs) + "Z";
}

// Absent wraps are left out entirely, which parse_vault_meta reads back as absent. Output is
// indented by 2, non-ASCII is written as is, and invalid UTF-8 is replaced instead of throwing.
std::string serialize_vault_meta(const VaultMeta& meta) {
    Json wraps = Json::object();
    if (meta.wraps.password) {
        const auto& w = *meta.wraps.password;
        Json argon2 = Json::object();
        argon2["m"] = w.argon2.m;
        argon2["t"] = w.argon2.t;
        argon2["p"] = w.argon2.p;
        Json pw = Json::object();
        pw["salt"] = w.salt;
        pw["nonce"] = w.nonce;
        pw["ciphertext"] = w.ciphertext;
        pw["argon2"] = std::move(argon2);
        wraps["password"] = std::move(pw);
    }
    if (meta.wraps.seed) {
        Json seed = Json::object();
        seed["nonce"] = meta.wraps.seed->nonce;
        seed["ciphertext"] = meta.wraps.seed->ciphertext;
        wraps["seed"] = std::move(seed);
    }
    if (meta.wraps.dpapi) {
        Json dpapi = Json::object();
        dpapi["blob"] = meta.wraps.dpapi->blob;
        wraps["dpapi"] = std::move(dpapi);
    }
    Json root = Json::object();
    root["version"] = meta.version;
    root["created_at"] = meta.created_at;
    root["wraps"] = std::move(wraps);
    return root.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<VaultMeta> parse_vault_meta(std::string_view text) {
    // The JSON library keeps the last of two equal keys; a record with a
    // repeated member is ambiguous and refused, so keys are tracked per object.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    // Arrays push a set too, so each end event pops the frame its start pushed; keys only arrive
    // inside objects. {"version":1,"version":2} marks a duplicate at any depth. Returning true
    // keeps every value.
    auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        (void)depth;
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
                    duplicate = true;
                break;
            default:
                break;
        }
        return true;
    };
    // With exceptions off, malformed JSON yields a discarded value instead of throwing.
    Json root = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (root.is_discarded() || duplicate || !root.is_object()) return std::nullopt;

    VaultMeta meta;
    if (!read_u32(root, "version", meta.version) || !read_string(root, "created_at", meta.created_at))
        return std::nullopt;
    auto wit = root.find("wraps");
    if (wit == root.end() || !wit->is_object()) return std::nullopt;
    const Json& wraps = *wit;

    const Json* member = nullptr;
    switch (wrap_member(wraps, "password", member)) {
        case Member::bad:
            return std::nullopt;
        case Member::absent:
            break;
        // The argon2 numbers are stored as read; nothing here compares them with the fixed cost
        // constants.
        case Member::object: {
            PasswordWrap w;
            if (!read_string(*member, "salt", w.salt) || !read_string(*member, "nonce", w.nonce) ||
                !read_string(*member, "ciphertext", w.ciphertext))
                return std::nullopt;
            auto ait = member->find("argon2");
            if (ait == member->end() || !ait->is_object()) return std::nullopt;
            if (!read_u32(*ait, "m", w.argon2.m) || !read_u32(*ait, "t", w.argon2.t) ||
                !read_u32(*ait, "p", w.argon2.p))
                return std::nullopt;
            meta.wraps.password = std::move(w);
        }
    }
    switch (wrap_member(wraps, "seed", member)) {
        case Member::bad:
            return std::nullopt;
        case Member::absent:
            break;
        case Member::object: {
            SeedWrap w;
            if (!read_string(*member, "nonce", w.nonce) || !read_string(*member, "ciphertext", w.ciphertext))
                return std::nullopt;
            meta.wraps.seed = std::move(w);
        }
    }
    switch (wrap_member(wraps, "dpapi", member)) {
        case Member::bad:
            return std::nullopt;
        case Member::absent:
            break;
        case Member::object: {
            DpapiWrap w;
            if (!read_string(*member, "blob", w.blob)) return std::nullopt;
            meta.wraps.dpapi = std::move(w);
        }
    }
    return meta;
}

// Creates the private data folder on every call, so a save into a folder that was removed still
// works.
std::expected<fs::path, std::string> vault_meta_path() {
    fs::path dir = platform::data_dir();
    if (dir.empty()) return std::unexpected(std::string("app_data_dir failed: no data folder"));
    if (auto ok = platform::ensure_private_folder(dir); !ok) return std::unexpected("mkdir failed: " + ok.error());
    return dir / kFileName;
}

// A missing file, an unreadable one and one that fails to parse all give nullopt alike;
// set_aside_unreadable_vault is what tells them apart.
std::optional<VaultMeta> load_vault_meta() {
    auto path = vault_meta_path();
    if (!path) return std::nullopt;
    auto text = read_file(*path);
    if (!text) return std::nullopt;
    return parse_vault_meta(*text);
}

std::expected<void, std::string> save_vault_meta(const VaultMeta& meta) {
    auto path = vault_meta_path();
    if (!path) return std::unexpected(path.error());
    std::string text = serialize_vault_meta(meta);
    fs::path tmp = *path;
    tmp += ".tmp";
    // A stale temporary from an earlier failed save is replaced, never reused:
    // the new one is created owner-only from its first byte.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
        return std::unexpected("write failed: " + sys_error(errno));
    // Written in full before the rename, so a crash leaves either the old record or the new one at
    // the real path.
    if (auto ok = platform::write_new_private_file(tmp, text); !ok)
        return std::unexpected("write failed: " + ok.error());
    if (::rename(tmp.c_str(), path->c_str()) != 0) return std::unexpected("rename failed: " + sys_error(errno));
    // Flushes the folder so the rename itself survives a crash.
    sync_folder(path->parent_path());
    return {};
}

// Returns an empty path when there is nothing to move (no file, or one that parses) and the new
// name after a move. lstat is used so a link at the path counts as present instead of being
// followed.
std::expected<std::optional<fs::path>, std::string> set_aside_unreadable_vault() {
    auto path = vault_meta_path();
    if (!path) return std::unexpected(path.error());
    struct stat st {};
    if (::lstat(path->c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<fs::path>{};
        return std::unexpected("cannot inspect " + path->string() + ": " + sys_error(errno));
    }
    if (auto text = read_file(*path); text && parse_vault_meta(*text)) return std::optional<fs::path>{};
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    std::string base = path->string() + ".unreadable-" + std::to_string(now < 0 ? 0 : now);
    fs::path target = base;
    // Two set-asides within one second must not overwrite each other.
    for (int n = 2; ::access(target.c_str(), F_OK) == 0 || errno != ENOENT; ++n) {
        if (n > 1000) return std::unexpected("cannot find a free name beside " + path->string());
        target = base + "-" + std::to_string(n);
    }
    if (::rename(path->c_str(), target.c_str()) != 0)
        return std::unexpected("cannot move " + path->string() + " aside: " + sys_error(errno));
    sync_folder(path->parent_path());
    return std::optional<fs::path>{target};
}

}  // namespace vault
