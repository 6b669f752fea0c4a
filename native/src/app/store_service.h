#pragma once
// The key-value store files behind the page's store class. A store is one JSON
// object kept in memory and written whole, on request, to a file in the
// application data folder.
//
// Commands (the part after "plugin:store|") and their arguments:
//   load      {path}            -> rid (number). The same file answers the same rid.
//   get_store {path}            -> rid of an already loaded file, or null
//   get       {rid, key}        -> [value, exists]; a missing key gives [null, false]
//   set       {rid, key, value} -> null
//   has       {rid, key}        -> bool
//   delete    {rid, key}        -> bool: whether the key was there
//   clear     {rid}             -> null; every key removed
//   reset     {rid}             -> null; same as clear (stores have no defaults)
//   keys      {rid}             -> [key, ...]
//   values    {rid}             -> [value, ...]
//   entries   {rid}             -> [[key, value], ...]
//   length    {rid}             -> number of keys
//   reload    {rid}             -> null; the values are read again from the file
//   save      {rid}             -> null, once the whole file is on disk
//   close     {rid}             -> null; the rid stops working (resources close)
//
// `path` is a name relative to the application data folder ("quorvel-data.json")
// or an absolute path inside it; anything that would land elsewhere is refused.
// Members keep their order in the file. A file that exists but is not a JSON
// object fails `load` and is never written.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/reply.h"
#include "lib/runtime.h"

namespace lib {
class Args;
}

namespace app {

// Where `path` puts a store file: a relative name goes into the application
// data folder; an absolute path must already lie inside it. Refuses paths that
// leave the folder (".."), the folder itself and empty names.
std::expected<std::filesystem::path, std::string> resolve_store_path(std::string_view path);

class StoreService {
public:
    // Saves run on `runtime`'s blocking pool, which must outlive every save
    // started here (a save that never runs rejects its call).
    explicit StoreService(lib::Runtime& runtime);
    ~StoreService();
    StoreService(const StoreService&) = delete;
    StoreService& operator=(const StoreService&) = delete;

    // Runs one store command. Returns false, leaving `reply` untouched, when
    // `command` is not a store command. Every command but `save` answers
    // before returning.
    bool handle(std::string_view command, const lib::Json& args, lib::Reply& reply);

private:
    struct Store;
    struct WriteState;
    using Handler = void (StoreService::*)(const lib::Args&, lib::Reply&);

    void load(const lib::Args& args, lib::Reply& reply);
    void get_store(const lib::Args& args, lib::Reply& reply);
    void get(const lib::Args& args, lib::Reply& reply);
    void set(const lib::Args& args, lib::Reply& reply);
    void has(const lib::Args& args, lib::Reply& reply);
    void erase(const lib::Args& args, lib::Reply& reply);
    void clear(const lib::Args& args, lib::Reply& reply);
    void keys(const lib::Args& args, lib::Reply& reply);
    void values(const lib::Args& args, lib::Reply& reply);
    void entries(const lib::Args& args, lib::Reply& reply);
    void length(const lib::Args& args, lib::Reply& reply);
    void reload(const lib::Args& args, lib::Reply& reply);
    void save(const lib::Args& args, lib::Reply& reply);
    void close(const lib::Args& args, lib::Reply& reply);

    // The open store named by the call's `rid`, or the rejection text.
    // Caller holds mu_.
    std::expected<Store*, std::string> find(const lib::Args& args);

    lib::Runtime& runtime_;
    std::mutex mu_;
    std::uint32_t next_rid_ = 1;
    std::map<std::uint32_t, std::unique_ptr<Store>> stores_;
    std::map<std::filesystem::path, std::uint32_t> rid_by_path_;
    // Kept per file for the whole run, so saves stay ordered even across a
    // close and a new load of the same file.
    std::map<std::filesystem::path, std::shared_ptr<WriteState>> writes_;
};

}  // namespace app
