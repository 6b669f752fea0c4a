#include "app/store_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "lib/dispatch.h"
#include "platform/folders.h"
#include "platform/private_file.h"
#include "platform/unique_fd.h"

namespace app {

namespace fs = std::filesystem;
using lib::Json;

struct StoreService::WriteState {
    fs::path root;  // the data folder the file lies in
    fs::path file;
    // Taken for the whole write. `written` is the sequence number of the
    // snapshot on disk: a snapshot older than that is never written, so an
    // earlier save that runs late cannot undo a later one.
    std::mutex mu;
    std::uint64_t written = 0;
    std::uint64_t issued = 0;  // guarded by the service's mutex, not `mu`
};

struct StoreService::Store {
    fs::path file;
    Json data = Json::object();
    // Set when a reload found the file unreadable: saving then would replace
    // content nobody could read, so saves are refused until a reload succeeds.
    bool unreadable = false;
    std::shared_ptr<WriteState> write;
};

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// A missing file is an empty store. Anything else that is not a JSON object
// is an error naming the file.
std::expected<Json, std::string> read_store_file(const fs::path& file) {
    // Non-blocking so that a FIFO planted under the name cannot hang the caller.
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ENOENT) return Json::object();
        return std::unexpected("cannot read store file " + file.string() + ": " + errno_text(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected("cannot read store file " + file.string() + ": " + errno_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected("store file " + file.string() + " is not a regular file");

    std::string text;
    std::array<char, 65536> buf;
    for (;;) {
        ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("cannot read store file " + file.string() + ": " + errno_text(errno));
        }
        if (n == 0) break;
        text.append(buf.data(), static_cast<std::size_t>(n));
    }
    bool ok = false;
    Json value = lib::parse_or_discard(text, ok);
    if (!ok) return std::unexpected("store file " + file.string() + " is not valid JSON");
    if (!value.is_object()) return std::unexpected("store file " + file.string() + " does not hold a JSON object");
    return value;
}

// The data folder and every folder between it and the file are owner-only.
std::expected<void, std::string> ensure_folders(const fs::path& root, const fs::path& file) {
    fs::path dir = root;
    if (auto ok = platform::ensure_private_folder(dir); !ok) return ok;
    fs::path rel = file.parent_path().lexically_relative(root);
    for (const fs::path& part : rel) {
        if (part.empty() || part == ".") continue;
        dir /= part;
        if (auto ok = platform::ensure_private_folder(dir); !ok) return ok;
    }
    return {};
}

std::expected<void, std::string> write_store_file(const fs::path& root, const fs::path& file, std::string_view text) {
    if (auto ok = ensure_folders(root, file); !ok) return ok;
    // A fresh 0600 file beside the target, flushed, then renamed over it: a
    // reader sees the old file or the new one, never half of either.
    if (auto ok = platform::replace_private_file(file, text); !ok) return ok;
    // Makes the rename itself durable; a failure here loses nothing already
    // written, so it is not reported.
    platform::UniqueFd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
    return {};
}

}  // namespace

std::expected<fs::path, std::string> resolve_store_path(std::string_view path) {
    // The page must not be able to write files anywhere but its own folder,
    // so every path is checked here, after normalising away "." and "..".
    const fs::path root = platform::data_dir().lexically_normal();
    if (path.empty()) return std::unexpected(std::string("store path is empty"));
    if (path.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("store path contains a NUL character"));
    fs::path given(path);
    fs::path full = (given.is_absolute() ? given : root / given).lexically_normal();
    fs::path rel = full.lexically_relative(root);
    if (rel.empty() || rel == "." || *rel.begin() == ".." || !full.has_filename())
        return std::unexpected("store path " + std::string(path) + " is outside the application data folder " +
                               root.string());
    return full;
}

StoreService::StoreService(lib::Runtime& runtime) : runtime_(runtime) {}
StoreService::~StoreService() = default;

bool StoreService::handle(std::string_view command, const Json& args, lib::Reply& reply) {
    struct Entry {
        std::string_view name;
        Handler run;
    };
    static constexpr std::array<Entry, 15> kCommands{{
        {"load", &StoreService::load},
        {"get_store", &StoreService::get_store},
        {"get", &StoreService::get},
        {"set", &StoreService::set},
        {"has", &StoreService::has},
        {"delete", &StoreService::erase},
        {"clear", &StoreService::clear},
        {"reset", &StoreService::clear},
        {"keys", &StoreService::keys},
        {"values", &StoreService::values},
        {"entries", &StoreService::entries},
        {"length", &StoreService::length},
        {"reload", &StoreService::reload},
        {"save", &StoreService::save},
        {"close", &StoreService::close},
    }};
    for (const Entry& e : kCommands) {
        if (e.name != command) continue;
        lib::Args a(e.name, args);
        (this->*e.run)(a, reply);
        return true;
    }
    return false;
}

std::expected<StoreService::Store*, std::string> StoreService::find(const lib::Args& args) {
    auto rid = args.u32("rid");
    if (!rid) return std::unexpected(rid.error());
    auto it = stores_.find(*rid);
    if (it == stores_.end()) return std::unexpected("no open store has resource id " + std::to_string(*rid));
    return it->second.get();
}

void StoreService::load(const lib::Args& args, lib::Reply& reply) {
    auto path = args.string("path");
    if (!path) return reply.reject(path.error());
    auto file = resolve_store_path(*path);
    if (!file) return reply.reject(file.error());

    std::lock_guard lock(mu_);
    if (auto it = rid_by_path_.find(*file); it != rid_by_path_.end()) return reply.resolve(it->second);
    // Read under the lock so that two loads of one file cannot make two stores.
    auto data = read_store_file(*file);
    if (!data) return reply.reject(data.error());

    auto& write = writes_[*file];
    if (!write) {
        write = std::make_shared<WriteState>();
        write->root = platform::data_dir().lexically_normal();
        write->file = *file;
    }
    auto store = std::make_unique<Store>();
    store->file = *file;
    store->data = std::move(*data);
    store->write = write;
    std::uint32_t rid = next_rid_++;
    stores_.emplace(rid, std::move(store));
    rid_by_path_.emplace(*file, rid);
    reply.resolve(rid);
}

void StoreService::get_store(const lib::Args& args, lib::Reply& reply) {
    auto path = args.string("path");
    if (!path) return reply.reject(path.error());
    auto file = resolve_store_path(*path);
    if (!file) return reply.reject(file.error());
    std::lock_guard lock(mu_);
    auto it = rid_by_path_.find(*file);
    reply.resolve(it == rid_by_path_.end() ? Json(nullptr) : Json(it->second));
}

void StoreService::get(const lib::Args& args, lib::Reply& reply) {
    std::lock_guard lock(mu_);
    auto store = find(args);
    if (!store) return reply.reject(store.error());
    auto key = args.string("key");
    if (!key) return reply.reject(key.error());
    const Json& data = (*store)->data;
    auto it = data.find(*key);
    Json answer = Json::array();
    if (it == data.end()) {
        answer.push_back(nullptr);
        answer.push_back(false);
    } else {
        answer.push_back(*it);
        answer.push_back(true);
    }
    reply.resolve(answer);
}

void StoreService::set(const lib::Args& args, lib::Reply& reply) {
    std::lock_guard lock(mu_);
    auto store = find(args);
    if (!store) return reply.reject(store.error());
    auto key = args.string("key");
    if (!key) return reply.reject(key.error());
    auto value = args.json("value");
    if (!value) return reply.reject(value.error());
    (*store)->data[*key] = std::move(*value);
    reply.resolve(nullptr);
}

void StoreService::has(const lib::Args& args, lib::Reply& reply) {
    std::lock_guard lock(mu_);
    auto store = find(args);
    if (!store) return reply.reject(store.error());
    auto key = args.string("key");
    if (!key) return reply.reject(key.error());
    reply.resolve((*store)->data.contains(*key));
}

void StoreService::erase(const lib::Args& args, lib::Reply& reply) {
    std::lock_guard lock(mu_);
    auto store = find(args);
    if (!store) return reply.reject(store.error());
    auto key = args.string("key");
    if (!key) return reply.reject(key.error());
    reply.resolve((*store)->data.erase(*key) > 0);
}

void StoreService::clear(const lib::Args& args, lib::Reply& reply) {
    std::lock_guard lock(mu_);
    auto store = find(args);
    if (!store) return reply.reject(store.error());
    (*store)->data = Json::object();
    reply.resolve(nullptr);
}

void StoreService::keys(const lib::Args& args, lib::Reply& reply) {
    std::lock_guard lock(mu_);
    auto store = find(args);
    if (!store) return reply.reject(store.error());
    Json out = Json::array();
    for (const auto& [k, v] : (*store)->data.items()) out.push_back(k);
    reply.resolve(out);
}

void StoreService::values(const lib::Args& args, lib::Reply& reply) {
    std::lock_guard lock(mu_);
    auto store = find(args);
    if (!store) return reply.reject(store.error());
    Json out = Json::array();
    for (const auto& [k, v] : (*store)->data.items()) out.push_back(v);
    reply.resolve(out);
}

void StoreService::entries(const lib::Args& args, lib::Reply& reply) {
    std::lock_guard lock(mu_);
    auto store = find(args);
    if (!store) return reply.reject(store.error());
    Json out = Json::array();
    for (const auto& [k, v] : (*store)->data.items()) {
        Json pair = Json::array();
        pair.push_back(k);
        pair.push_back(v);
        out.push_back(std::move(pair));
    }
    reply.resolve(out);
}

void StoreService::length(const lib::Args& args, lib::Reply& reply) {
    std::lock_guard lock(mu_);
    auto store = find(args);
    if (!store) return reply.reject(store.error());
    reply.resolve((*store)->data.size());
}

void StoreService::reload(const lib::Args& args, lib::Reply& reply) {
    std::lock_guard lock(mu_);
    auto store = find(args);
    if (!store) return reply.reject(store.error());
    auto data = read_store_file((*store)->file);
    if (!data) {
        (*store)->unreadable = true;
        return reply.reject(data.error());
    }
    (*store)->data = std::move(*data);
    (*store)->unreadable = false;
    reply.resolve(nullptr);
}

void StoreService::save(const lib::Args& args, lib::Reply& reply) {
    std::string text;
    std::uint64_t seq = 0;
    std::shared_ptr<WriteState> write;
    {
        std::lock_guard lock(mu_);
        auto store = find(args);
        if (!store) return reply.reject(store.error());
        if ((*store)->unreadable)
            return reply.reject("store file " + (*store)->file.string() +
                                " could not be read at the last reload; it is not overwritten");
        // Snapshot now: the answer promises the values as they are at this call.
        text = (*store)->data.dump(2, ' ', false, Json::error_handler_t::replace);
        write = (*store)->write;
        seq = ++write->issued;
    }
    runtime_.spawn_blocking([write = std::move(write), text = std::move(text), seq, reply = std::move(reply)]() mutable {
        std::lock_guard lock(write->mu);
        // A later snapshot is already on disk and holds everything this one did.
        if (seq < write->written) return reply.resolve(nullptr);
        auto ok = write_store_file(write->root, write->file, text);
        if (!ok) return reply.reject(ok.error());
        write->written = seq;
        reply.resolve(nullptr);
    });
}

void StoreService::close(const lib::Args& args, lib::Reply& reply) {
    std::lock_guard lock(mu_);
    auto store = find(args);
    if (!store) return reply.reject(store.error());
    rid_by_path_.erase((*store)->file);
    stores_.erase(*args.u32("rid"));
    reply.resolve(nullptr);
}

}  // namespace app
