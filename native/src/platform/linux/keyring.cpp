// The device key in the Secret Service, through libsecret.
//
// Reachability is asked on a private connection to the session bus, never
// on GLib's shared one: the shared connection would autolaunch a bus under
// X11 when none is configured, and a look-up must not start anything. Every
// operation runs on a private main context of the calling thread, and a
// watchdog cancels it at its deadline, so a bus or a service that never
// answers costs a bounded wait and nothing more.
#include "platform/keyring.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform {

namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kLabel = "QuorvelDoda vault quick unlock";
constexpr const char* kApplication = "com.vdx.quorvelterm";
constexpr const char* kPurpose = "vault-device-key";

// Changing the schema name or the attributes orphans every stored device key,
// which turns every quick-unlock wrap into a dead one.
const SecretSchema kSchema = {
    "com.vdx.quorvelterm.VaultDeviceKey",
    SECRET_SCHEMA_NONE,
    {
        {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GObj = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using GErr = std::unique_ptr<GError, GErrorFree>;

struct GHashUnref {
    void operator()(GHashTable* t) const {
        if (t) g_hash_table_unref(t);
    }
};

struct SecretValueUnref {
    void operator()(SecretValue* v) const {
        if (v) secret_value_unref(v);
    }
};

struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

KeyringError error(KeyringFailure kind, std::string message) { return KeyringError{kind, std::move(message)}; }

// Everything GLib attaches while the operation runs (proxy signals, idle
// completions) goes to this context, not to the window's main loop.
class PrivateContext {
public:
    PrivateContext() : ctx_(g_main_context_new()) { g_main_context_push_thread_default(ctx_); }
    ~PrivateContext() {
        // Let finished work release what it holds before the context goes.
        while (g_main_context_iteration(ctx_, FALSE)) {
        }
        g_main_context_pop_thread_default(ctx_);
        g_main_context_unref(ctx_);
    }
    PrivateContext(const PrivateContext&) = delete;
    PrivateContext& operator=(const PrivateContext&) = delete;

private:
    GMainContext* ctx_;
};

// Cancels the operation's cancellable when the deadline passes.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit)
        : cancellable_(g_cancellable_new()),
          watchdog_([this, limit](std::stop_token stop) {
              std::unique_lock lock(mu_);
              cv_.wait_for(lock, stop, limit, [] { return false; });
              if (stop.stop_requested()) return;
              fired_ = true;
              g_cancellable_cancel(cancellable_);
          }) {}
    ~Deadline() {
        watchdog_.request_stop();
        watchdog_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool fired() const { return fired_; }

private:
    GCancellable* cancellable_;
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::atomic<bool> fired_{false};
    std::jthread watchdog_;  // last: it uses the members above
};

KeyringError from_gerror(const GError* e, const Deadline& deadline) {
    if (deadline.fired()) return error(KeyringFailure::TimedOut, "the keyring did not answer in time");
    if (!e) return error(KeyringFailure::Failed, "the keyring failed without a reason");
    if (e->domain == G_DBUS_ERROR &&
        (e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
         e->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED || e->code == G_DBUS_ERROR_SPAWN_FAILED ||
         e->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED || e->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND ||
         e->code == G_DBUS_ERROR_SPAWN_SERVICE_INVALID || e->code == G_DBUS_ERROR_DISCONNECTED))
        return error(KeyringFailure::Unavailable, "no system keyring (Secret Service) is reachable");
    if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED)
        return error(KeyringFailure::Locked, "the keyring is locked");
    if (e->domain == G_DBUS_ERROR && e->code == G_DBUS_ERROR_NO_REPLY)
        return error(KeyringFailure::TimedOut, "the keyring did not answer in time");
    // Remote errors carry their D-Bus name in front of the message; the
    // message alone reads better inside a sentence.
    GError* copy = g_error_copy(e);
    g_dbus_error_strip_remote_error(copy);
    std::string text = copy->message ? copy->message : "unknown error";
    g_error_free(copy);
    return error(KeyringFailure::Failed, text);
}

// The session bus's address as D-Bus itself finds it, minus autolaunch:
// starting a bus behind the user's back is not a look-up.
std::optional<std::string> session_bus_address() {
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (env && *env) return std::string(env);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return std::nullopt;
    std::string path = std::string(runtime) + "/bus";
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    gchar* escaped = g_dbus_address_escape_value(path.c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

KeyringError no_session_bus() { return error(KeyringFailure::Unavailable, "no session bus"); }

std::expected<GObj<GDBusConnection>, KeyringError> connect_session_bus(const std::string& address,
                                                                      const Deadline& deadline) {
    GError* raw = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, deadline.cancellable(), &raw);
    GErr err(raw);
    if (!conn) {
        if (deadline.fired()) return std::unexpected(from_gerror(err.get(), deadline));
        return std::unexpected(no_session_bus());
    }
    return GObj<GDBusConnection>(conn);
}

int remaining_ms(std::chrono::steady_clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 1, 60000));
}

// Asks the bus itself, which answers even when no keyring is installed.
std::expected<void, KeyringError> check_service_name(GDBusConnection* conn, const Deadline& deadline,
                                                     std::chrono::steady_clock::time_point end) {
    auto bus_call = [&](const char* method, GVariant* args, const char* reply_type) -> std::expected<GVariant*, KeyringError> {
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", method, args,
                                                      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                      remaining_ms(end), deadline.cancellable(), &raw);
        GErr err(raw);
        if (!reply) {
            if (deadline.fired() || (err && err->domain == G_IO_ERROR && err->code == G_IO_ERROR_TIMED_OUT))
                return std::unexpected(error(KeyringFailure::TimedOut, "the keyring did not answer in time"));
            return std::unexpected(from_gerror(err.get(), deadline));
        }
        return reply;
    };
    auto owned = bus_call("NameHasOwner", g_variant_new("(s)", kBusName), "(b)");
    if (!owned) return std::unexpected(owned.error());
    gboolean has_owner = FALSE;
    g_variant_get(*owned, "(b)", &has_owner);
    g_variant_unref(*owned);
    if (has_owner) return {};

    auto names = bus_call("ListActivatableNames", nullptr, "(as)");
    if (!names) return std::unexpected(names.error());
    bool activatable = false;
    GVariantIter* iter = nullptr;
    g_variant_get(*names, "(as)", &iter);
    const gchar* name = nullptr;
    while (g_variant_iter_next(iter, "&s", &name))
        if (std::strcmp(name, kBusName) == 0) activatable = true;
    g_variant_iter_free(iter);
    g_variant_unref(*names);
    if (!activatable)
        return std::unexpected(error(KeyringFailure::Unavailable, "no system keyring (Secret Service) is reachable"));
    return {};
}

// Runs `body` against a Secret Service proxy, all within `limit`. The
// service is only approached once a private connection has shown that the
// bus answers and the name is there; libsecret then goes through GLib's
// shared session connection (it cannot be handed another one), which is
// kept from ending the process should the bus go away, and released at the
// end so the next operation sees the bus of its own time.
template <class R, class F>
std::expected<R, KeyringError> with_service(std::chrono::milliseconds limit, F&& body) {
    auto address = session_bus_address();
    if (!address) return std::unexpected(no_session_bus());
    PrivateContext context;
    const auto end = std::chrono::steady_clock::now() + limit;
    Deadline deadline(limit);
    {
        auto probe = connect_session_bus(*address, deadline);
        if (!probe) return std::unexpected(probe.error());
        auto named = check_service_name(probe->get(), deadline, end);
        g_dbus_connection_close_sync(probe->get(), nullptr, nullptr);
        if (!named) return std::unexpected(named.error());
    }
    GError* raw = nullptr;
    GObj<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &raw));
    GErr bus_err(raw);
    if (!bus) {
        if (deadline.fired()) return std::unexpected(from_gerror(bus_err.get(), deadline));
        return std::unexpected(no_session_bus());
    }
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    raw = nullptr;
    GObj<SecretService> service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                         deadline.cancellable(), &raw));
    GErr err(raw);
    if (!service) return std::unexpected(from_gerror(err.get(), deadline));
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service.get()), remaining_ms(end));
    return body(service.get(), deadline);
}

std::unique_ptr<GHashTable, GHashUnref> key_attributes() {
    GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(t, const_cast<char*>("application"), const_cast<char*>(kApplication));
    g_hash_table_insert(t, const_cast<char*>("purpose"), const_cast<char*>(kPurpose));
    return std::unique_ptr<GHashTable, GHashUnref>(t);
}

// Items of this application's schema, without unlocking anything: an unlock
// would show a dialog, and quick unlock must never do that.
std::expected<std::unique_ptr<GList, ItemListFree>, KeyringError> find_items(SecretService* service,
                                                                           const Deadline& deadline,
                                                                           SecretSearchFlags flags) {
    auto attributes = key_attributes();
    GError* raw = nullptr;
    GList* items = secret_service_search_sync(service, &kSchema, attributes.get(), flags,
                                              deadline.cancellable(), &raw);
    GErr err(raw);
    if (err) {
        g_list_free_full(items, g_object_unref);
        return std::unexpected(from_gerror(err.get(), deadline));
    }
    return std::unique_ptr<GList, ItemListFree>(items);
}

}  // namespace

bool keyring_available() {
    auto address = session_bus_address();
    if (!address) return false;
    PrivateContext context;
    const auto end = std::chrono::steady_clock::now() + kKeyringProbeDeadline;
    Deadline deadline(kKeyringProbeDeadline);
    auto conn = connect_session_bus(*address, deadline);
    if (!conn) return false;
    bool ok = check_service_name(conn->get(), deadline, end).has_value();
    g_dbus_connection_close_sync(conn->get(), nullptr, nullptr);
    return ok;
}

std::expected<bool, KeyringError> keyring_lookup_device_key(std::span<unsigned char, kDeviceKeySize> out) {
    return with_service<bool>(kKeyringCallDeadline, [&](SecretService* service, const Deadline& deadline)
                                                        -> std::expected<bool, KeyringError> {
        auto items = find_items(service, deadline, SECRET_SEARCH_LOAD_SECRETS);
        if (!items) return std::unexpected(items.error());
        if (!*items) return false;
        auto* item = static_cast<SecretItem*>((*items)->data);
        if (secret_item_get_locked(item))
            return std::unexpected(error(KeyringFailure::Locked, "the keyring holding the device key is locked"));
        std::unique_ptr<SecretValue, SecretValueUnref> value(secret_item_get_secret(item));
        if (!value) return std::unexpected(error(KeyringFailure::Failed, "the device key could not be read"));
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        if (!bytes || length != kDeviceKeySize)
            return std::unexpected(error(KeyringFailure::Failed, "the stored device key has the wrong size"));
        std::memcpy(out.data(), bytes, kDeviceKeySize);
        return true;  // libsecret keeps its copy in memory it wipes on release
    });
}

std::expected<void, KeyringError> keyring_store_device_key(std::span<const unsigned char, kDeviceKeySize> key) {
    return with_service<void>(kKeyringCallDeadline, [&](SecretService* service, const Deadline& deadline)
                                                        -> std::expected<void, KeyringError> {
        // Storing into a missing or locked keyring makes the service prompt
        // for a password; look first and refuse instead.
        GError* raw = nullptr;
        GObj<SecretCollection> collection(secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), &raw));
        GErr err(raw);
        if (err) return std::unexpected(from_gerror(err.get(), deadline));
        if (!collection) return std::unexpected(error(KeyringFailure::Failed, "there is no default keyring"));
        if (secret_collection_get_locked(collection.get()))
            return std::unexpected(error(KeyringFailure::Locked, "the default keyring is locked"));
        std::unique_ptr<SecretValue, SecretValueUnref> value(
            secret_value_new(reinterpret_cast<const gchar*>(key.data()), static_cast<gssize>(key.size()),
                             "application/octet-stream"));
        auto attributes = key_attributes();
        const gchar* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get()));
        if (!secret_service_store_sync(service, &kSchema, attributes.get(), path, kLabel, value.get(),
                                       deadline.cancellable(), &raw)) {
            GErr failed(raw);
            return std::unexpected(from_gerror(failed.get(), deadline));
        }
        return {};
    });
}

std::expected<void, KeyringError> keyring_clear_device_key() {
    return with_service<void>(kKeyringCallDeadline, [&](SecretService* service, const Deadline& deadline)
                                                        -> std::expected<void, KeyringError> {
        auto items = find_items(service, deadline, SECRET_SEARCH_ALL);
        if (!items) return std::unexpected(items.error());
        bool locked = false;
        for (GList* l = items->get(); l; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            if (secret_item_get_locked(item)) {
                locked = true;
                continue;
            }
            GError* raw = nullptr;
            if (!secret_item_delete_sync(item, deadline.cancellable(), &raw)) {
                GErr err(raw);
                return std::unexpected(from_gerror(err.get(), deadline));
            }
        }
        if (locked)
            return std::unexpected(error(KeyringFailure::Locked, "the keyring holding the device key is locked"));
        return {};
    });
}

}  // namespace platform
