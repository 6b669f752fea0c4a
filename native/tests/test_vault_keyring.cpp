// Quick unlock against a real keyring: a private message bus and a
// gnome-keyring daemon in throw-away folders, started once for the suite.
// Also the paths without any Secret Service: a bus nobody provides it on, a
// bus that can only fail to start it, and no bus at all.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/dispatch.h"
#include "platform/keyring.h"
#include "test_answers.h"
#include "test_support.h"
#include "vault/base64.h"
#include "vault/commands.h"
#include "vault/lockout.h"
#include "vault/vault_file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using lib::Json;
using namespace std::chrono_literals;

constexpr const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr const char* kUnreachableUnprotect =
    "Keyring unprotect failed (no system keyring (Secret Service) is reachable). The blob was created for a "
    "different login keyring or the keyring was reset.";

// ---- child processes -----------------------------------------------------

class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // Starts `argv` (found on the PATH) with the environment plus `extra`;
    // `in`/`out` become the child's stdin/stdout when not -1, stderr goes to
    // `err_file`.
    bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra, int in,
               int out, const fs::path& err_file) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            if (!extra.contains(kv.substr(0, kv.find('=')))) env.push_back(kv);
        }
        for (auto& [k, v] : extra) env.push_back(k + "=" + v);
        std::vector<char*> envp, args;
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_copy = argv;
        for (auto& s : argv_copy) args.push_back(s.data());
        args.push_back(nullptr);

        const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            // The daemons go with the test run, even when it crashes.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(in != -1 ? in : devnull, 0);
            ::dup2(out != -1 ? out : devnull, 1);
            ::dup2(err_fd != -1 ? err_fd : devnull, 2);
            ::execvpe(args[0], args.data(), envp.data());
            const char* why = std::strerror(errno);
            (void)!::write(2, args[0], std::strlen(args[0]));
            (void)!::write(2, ": ", 2);
            (void)!::write(2, why, std::strlen(why));
            ::_exit(127);
        }
        if (err_fd != -1) ::close(err_fd);
        return pid_ > 0;
    }

    // True once the child has ended (it is then reaped).
    bool ended() {
        if (pid_ <= 0) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        return true;
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// One line from `fd`, waiting at most `limit`.
std::string read_line(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char c;
        if (::read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return line;
}

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A message bus of its own, with no service activation unless `services`
// names a folder of service files.
class PrivateBus {
public:
    bool start(const fs::path& dir, const std::optional<fs::path>& services, std::string& why) {
        fs::create_directories(dir);
        fs::path socket = dir / "bus";
        std::ofstream(dir / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << socket.string() << "</listen><auth>EXTERNAL</auth>"
            << (services ? "<servicedir>" + services->string() + "</servicedir>" : std::string())
            << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            why = "pipe failed";
            return false;
        }
        bool spawned = child_.start({"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork",
                                     "--print-address=1"},
                                    {}, -1, fds[1], dir / "bus.err");
        ::close(fds[1]);
        address_ = spawned ? read_line(fds[0], 5s) : "";
        ::close(fds[0]);
        if (address_.empty()) {
            why = "dbus-daemon did not start: " + file_text(dir / "bus.err");
            return false;
        }
        return true;
    }
    const std::string& address() const { return address_; }

private:
    Child child_;
    std::string address_;
};

// ---- the keyring world ---------------------------------------------------

struct KeyringWorld {
    testing_support::TempDir dir;
    PrivateBus bus;
    Child daemon;
    std::string skip;  // why the keyring tests cannot run here, if they cannot

    KeyringWorld() {
        fs::path home = dir.path() / "home", run = dir.path() / "run";
        for (auto& d : {home, dir.path() / "data", dir.path() / "config", dir.path() / "cache", run})
            fs::create_directories(d);
        fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
        if (!bus.start(dir.path() / "keyring-bus", std::nullopt, skip)) return;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            skip = "pipe failed";
            return;
        }
        bool spawned = daemon.start({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
                                    {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                     {"HOME", home.string()},
                                     {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                     {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                     {"XDG_CACHE_HOME", (dir.path() / "cache").string()},
                                     {"XDG_RUNTIME_DIR", run.string()}},
                                    fds[0], -1, dir.path() / "keyring.err");
        ::close(fds[0]);
        // The login keyring's password, then end of input: the daemon creates
        // and unlocks that keyring, as a login would.
        const char pw[] = "test-login-password";
        if (spawned) (void)!::write(fds[1], pw, sizeof pw - 1);
        ::close(fds[1]);
        if (!spawned) {
            skip = "gnome-keyring-daemon could not be started";
            return;
        }
        // Nothing can activate the service on this bus, so reachable means
        // the daemon has taken its name.
        testing_support::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!platform::keyring_available()) {
            if (daemon.ended() || std::chrono::steady_clock::now() > end) {
                skip = "gnome-keyring-daemon did not offer the Secret Service: " + file_text(dir.path() / "keyring.err");
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
};

// The vault commands through the program's table, each test with its own
// data folder and its own view of the session bus.
class VaultCommands : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    testing_support::ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
    std::optional<testing_support::ScopedEnv> address, runtime;

    lib::Answer call(std::string_view name, const Json& args = Json::object()) {
        return testing_support::call(lib::program_commands(), testing_support::lasting_core().app, name, args);
    }
    Json ok(std::string_view name, const Json& args = Json::object()) {
        return testing_support::resolved_value(name, call(name, args));
    }
    std::string err(std::string_view name, const Json& args = Json::object()) {
        return testing_support::rejected_text(name, call(name, args));
    }
};

KeyringWorld* world = nullptr;

class VaultKeyring : public VaultCommands {
protected:
    static void SetUpTestSuite() { world = new KeyringWorld(); }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }

    void SetUp() override {
        if (!world->skip.empty()) GTEST_SKIP() << "no keyring on this machine: " << world->skip;
        address.emplace("DBUS_SESSION_BUS_ADDRESS", world->bus.address());
        runtime.emplace("XDG_RUNTIME_DIR", (dir.path() / "run").string());
        // Every test starts without a device key.
        ASSERT_TRUE(platform::keyring_clear_device_key());
    }

    std::optional<std::vector<unsigned char>> device_key() {
        std::array<unsigned char, platform::kDeviceKeySize> key{};
        auto found = platform::keyring_lookup_device_key(key);
        EXPECT_TRUE(found) << (found ? "" : found.error().message);
        if (!found || !*found) return std::nullopt;
        return std::vector<unsigned char>(key.begin(), key.end());
    }
};

TEST_F(VaultKeyring, DeviceKeyStoreLookupReplaceClear) {
    EXPECT_FALSE(device_key());
    std::array<unsigned char, 32> first{}, second{};
    first.fill(0x11);
    second.fill(0x22);
    ASSERT_TRUE(platform::keyring_store_device_key(first));
    EXPECT_EQ(device_key(), std::vector<unsigned char>(first.begin(), first.end()));
    // Storing again replaces the one key rather than adding a second.
    ASSERT_TRUE(platform::keyring_store_device_key(second));
    EXPECT_EQ(device_key(), std::vector<unsigned char>(second.begin(), second.end()));
    ASSERT_TRUE(platform::keyring_clear_device_key());
    EXPECT_FALSE(device_key());
    EXPECT_TRUE(platform::keyring_clear_device_key());
}

TEST_F(VaultKeyring, QuickInitThenQuickUnlockGivesTheSameKey) {
    Json init = ok("vault_init", {{"password", nullptr}, {"enableQuickUnlock", true}});
    EXPECT_EQ(ok("vault_status"), Json::parse(R"({"exists":true,"has_password":false,"has_seed":true,
        "has_dpapi":true,"version":1,"quick_unlock_available":true})"));
    EXPECT_EQ(ok("vault_unlock_dpapi")["master_key"], init["master_key"]);
    EXPECT_EQ(ok("vault_unlock_seed", {{"seed", init["recovery_seed"]}})["master_key"], init["master_key"]);

    // The blob is a nonce and the sealed key: 12 + 32 + 16 bytes, and the
    // device key it needs is in the keyring, not in the file.
    auto device = device_key();
    ASSERT_TRUE(device);
    auto meta = vault::load_vault_meta();
    ASSERT_TRUE(meta && meta->wraps.dpapi);
    auto blob = vault::base64_decode(meta->wraps.dpapi->blob);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->size(), 60u);
    EXPECT_EQ(file_text(*vault::vault_meta_path()).find(vault::base64_encode(*device)), std::string::npos);
}

TEST_F(VaultKeyring, DeviceKeyIsMadeOnceAndReused) {
    Json init = ok("vault_init", {{"enableQuickUnlock", true}});
    auto device = device_key();
    ASSERT_TRUE(device);
    const std::string first_blob = vault::load_vault_meta()->wraps.dpapi->blob;
    EXPECT_TRUE(ok("vault_set_quick_unlock", {{"masterKey", init["master_key"]}}).is_null());
    EXPECT_EQ(device_key(), device);
    EXPECT_NE(vault::load_vault_meta()->wraps.dpapi->blob, first_blob);  // fresh nonce
    EXPECT_EQ(ok("vault_unlock_dpapi")["master_key"], init["master_key"]);
}

TEST_F(VaultKeyring, MissingOrWrongDeviceKeyIsRefused) {
    Json init = ok("vault_init", {{"password", "pw"}, {"enableQuickUnlock", true}});
    const std::string before = file_text(*vault::vault_meta_path());

    ASSERT_TRUE(platform::keyring_clear_device_key());
    EXPECT_EQ(err("vault_unlock_dpapi"), vault::quick_unprotect_failure("device key not found"));
    EXPECT_EQ(err("vault_unlock_dpapi"),
              "Keyring unprotect failed (device key not found). The blob was created for a different login "
              "keyring or the keyring was reset.");

    std::array<unsigned char, 32> other{};
    other.fill(0x5a);
    ASSERT_TRUE(platform::keyring_store_device_key(other));
    EXPECT_EQ(err("vault_unlock_dpapi"), vault::quick_unprotect_failure("device key does not open the blob"));

    // Failed quick unlocks change nothing and never count as password failures.
    EXPECT_EQ(file_text(*vault::vault_meta_path()), before);
    EXPECT_EQ(vault::vault_lockout().snapshot().failures, 0u);

    // Turning quick unlock on again seals under the key the keyring now holds.
    EXPECT_TRUE(ok("vault_set_quick_unlock", {{"masterKey", init["master_key"]}}).is_null());
    EXPECT_EQ(device_key(), std::vector<unsigned char>(other.begin(), other.end()));
    EXPECT_EQ(ok("vault_unlock_dpapi")["master_key"], init["master_key"]);
}

TEST_F(VaultKeyring, DisableDropsTheWrapAndTheDeviceKey) {
    Json init = ok("vault_init", {{"enableQuickUnlock", true}});
    ASSERT_TRUE(device_key());
    EXPECT_TRUE(ok("vault_disable_quick_unlock").is_null());
    Json status = ok("vault_status");
    EXPECT_FALSE(status["has_dpapi"].get<bool>());
    EXPECT_TRUE(status["has_seed"].get<bool>());
    EXPECT_TRUE(status["quick_unlock_available"].get<bool>());
    EXPECT_FALSE(device_key());
    EXPECT_EQ(err("vault_unlock_dpapi"), "Vault has no DPAPI wrap.");
    // Back on: a new device key, and quick unlock works again.
    EXPECT_TRUE(ok("vault_set_quick_unlock", {{"masterKey", init["master_key"]}}).is_null());
    EXPECT_TRUE(device_key());
    EXPECT_EQ(ok("vault_unlock_dpapi")["master_key"], init["master_key"]);
}

TEST_F(VaultKeyring, RestoreFromSeedWithQuickUnlock) {
    Json restored = ok("vault_init_from_seed", {{"seed", kPhrase}, {"enableQuickUnlock", true}});
    EXPECT_TRUE(ok("vault_status")["has_dpapi"].get<bool>());
    EXPECT_EQ(ok("vault_unlock_dpapi")["master_key"], restored["master_key"]);
    // The same phrase always gives the same master key; the quick wrap opens it.
    EXPECT_TRUE(ok("vault_reset").is_null());
    Json again = ok("vault_init_from_seed", {{"seed", kPhrase}, {"enableQuickUnlock", false}});
    EXPECT_EQ(again["master_key"], restored["master_key"]);
    EXPECT_FALSE(ok("vault_status")["has_dpapi"].get<bool>());
}

TEST_F(VaultKeyring, PasswordCardsDoNotAskForQuickUnlock) {
    ok("vault_init", {{"password", "pw"}, {"enableQuickUnlock", false}});
    EXPECT_FALSE(ok("vault_status")["has_dpapi"].get<bool>());
    EXPECT_FALSE(device_key());
}

// Locks the login keyring the way a screen locker would, through the
// service itself (no prompt is involved in locking).
bool lock_login_keyring(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!conn) {
        g_error_free(error);
        return false;
    }
    const gchar* paths[] = {"/org/freedesktop/secrets/collection/login", nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        conn, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
        g_variant_new("(^ao)", paths), G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply) g_variant_unref(reply);
    else g_error_free(error);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    return reply != nullptr;
}

// A locked keyring is reported, never prompted for: the commands answer at
// once instead of waiting on a dialog. Its own keyring, as nothing unlocks
// it again without a prompt.
TEST_F(VaultKeyring, LockedKeyringIsReportedNotPrompted) {
    KeyringWorld own;
    if (!own.skip.empty()) GTEST_SKIP() << own.skip;
    address.reset();
    address.emplace("DBUS_SESSION_BUS_ADDRESS", own.bus.address());

    Json init = ok("vault_init", {{"enableQuickUnlock", true}});
    ASSERT_TRUE(ok("vault_status")["has_dpapi"].get<bool>());
    ASSERT_TRUE(lock_login_keyring(own.bus.address()));

    const std::string reason = "the keyring holding the device key is locked";
    EXPECT_EQ(err("vault_unlock_dpapi"), vault::quick_unprotect_failure(reason));
    EXPECT_EQ(err("vault_set_quick_unlock", {{"masterKey", init["master_key"]}}),
              "Keyring protect failed (" + reason + ")");
    // Restoring still makes a vault, without the quick wrap.
    EXPECT_TRUE(ok("vault_reset").is_null());
    ok("vault_init_from_seed", {{"seed", kPhrase}, {"enableQuickUnlock", true}});
    Json status = ok("vault_status");
    EXPECT_TRUE(status["exists"].get<bool>());
    EXPECT_FALSE(status["has_dpapi"].get<bool>());
    // Turning quick unlock off still works; the key stays behind the lock.
    EXPECT_TRUE(ok("vault_disable_quick_unlock").is_null());
}

// ---- without a Secret Service ----------------------------------------------

class VaultNoKeyring : public VaultCommands {
protected:
    // Quick and Restore still make a vault; turning quick unlock on later is
    // refused with a clear text; a quick wrap from elsewhere cannot be opened.
    void expect_vault_without_quick_unlock(const std::string& unlock_text) {
        Json init = ok("vault_init", {{"password", nullptr}, {"enableQuickUnlock", true}});
        EXPECT_EQ(ok("vault_status"), Json::parse(R"({"exists":true,"has_password":false,"has_seed":true,
            "has_dpapi":false,"version":1,"quick_unlock_available":false})"));
        EXPECT_EQ(err("vault_set_quick_unlock", {{"masterKey", init["master_key"]}}), vault::kQuickUnlockUnavailable);
        EXPECT_EQ(err("vault_unlock_dpapi"), "Vault has no DPAPI wrap.");

        auto meta = vault::load_vault_meta();
        ASSERT_TRUE(meta);
        meta->wraps.dpapi = vault::DpapiWrap{vault::base64_encode(std::vector<unsigned char>(60, 1))};
        ASSERT_TRUE(vault::save_vault_meta(*meta));
        EXPECT_EQ(err("vault_unlock_dpapi"), unlock_text);
        // Turning it off needs no keyring.
        EXPECT_TRUE(ok("vault_disable_quick_unlock").is_null());
        EXPECT_FALSE(ok("vault_status")["has_dpapi"].get<bool>());

        EXPECT_TRUE(ok("vault_reset").is_null());
        Json restored = ok("vault_init_from_seed", {{"seed", kPhrase}, {"enableQuickUnlock", true}});
        EXPECT_FALSE(ok("vault_status")["has_dpapi"].get<bool>());
        EXPECT_EQ(ok("vault_unlock_seed", {{"seed", kPhrase}})["master_key"], restored["master_key"]);
    }
};

TEST_F(VaultNoKeyring, NoSessionBusAtAll) {
    address.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    runtime.emplace("XDG_RUNTIME_DIR", (dir.path() / "run").string());
    fs::create_directories(dir.path() / "run");
    EXPECT_FALSE(platform::keyring_available());
    std::array<unsigned char, 32> key{};
    auto found = platform::keyring_lookup_device_key(key);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, platform::KeyringFailure::Unavailable);
    expect_vault_without_quick_unlock(kUnreachableUnprotect);
}

TEST_F(VaultNoKeyring, BusAddressThatNobodyListensOn) {
    address.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-such-socket").string());
    runtime.emplace("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_FALSE(platform::keyring_available());
    expect_vault_without_quick_unlock(kUnreachableUnprotect);
}

TEST_F(VaultNoKeyring, BusWithoutAnyProvider) {
    PrivateBus bus;
    std::string why;
    if (!bus.start(dir.path() / "bus", std::nullopt, why)) GTEST_SKIP() << why;
    address.emplace("DBUS_SESSION_BUS_ADDRESS", bus.address());
    runtime.emplace("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_FALSE(platform::keyring_available());
    expect_vault_without_quick_unlock(kUnreachableUnprotect);
}

// The service is listed as activatable, so it counts as reachable, but its
// program fails at once: every keyring step fails cleanly and the vault is
// still made.
TEST_F(VaultNoKeyring, ServiceThatFailsToStart) {
    fs::path services = dir.path() / "services";
    fs::create_directories(services);
    std::ofstream(services / "org.freedesktop.secrets.service")
        << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/false\n";
    PrivateBus bus;
    std::string why;
    if (!bus.start(dir.path() / "bus", services, why)) GTEST_SKIP() << why;
    address.emplace("DBUS_SESSION_BUS_ADDRESS", bus.address());
    runtime.emplace("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_TRUE(platform::keyring_available());

    Json init = ok("vault_init", {{"enableQuickUnlock", true}});
    Json status = ok("vault_status");
    EXPECT_TRUE(status["exists"].get<bool>());
    EXPECT_FALSE(status["has_dpapi"].get<bool>());
    EXPECT_TRUE(status["quick_unlock_available"].get<bool>());
    EXPECT_EQ(err("vault_set_quick_unlock", {{"masterKey", init["master_key"]}}), vault::kQuickUnlockUnavailable);
}

}  // namespace
