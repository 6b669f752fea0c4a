/*
 * Serves the host and group catalogue commands over the app's shared state. Each handler reads its
 * argument, rejects with the argument error when the read fails, and otherwise works on the locked
 * list through three generic helpers. The lock is held only for the copy, replacement or erase,
 * and each reply is resolved after it is released. register_commands adds the six handlers and
 * then the session log commands.
 */
#include "catalogue/commands.h"

#include <algorithm>

#include "catalogue/session_log.h"

namespace catalogue {

namespace {

using lib::CommandCall;
using lib::Json;

// Copies under the lock, answers after it is released.
template <class T>
void get_all(CommandCall& call, lib::Shared<std::vector<T>>& list) {
    // The JSON is built from this copy, so other commands do not wait on the lock while the answer
    // is formed.
    std::vector<T> copy;
    {
        auto l = list->lock();
        copy = *l;
    }
    call.reply.resolve(lib::json_array(copy));
}

// The first record with the same id is replaced in place; otherwise appended.
template <class T>
void save(CommandCall& call, lib::Shared<std::vector<T>>& list, T item) {
    {
        auto l = list->lock();
        // Only the first match is replaced. A host read without an id keeps an empty id, so it
        // replaces the first stored record whose id is also empty.
        auto it = std::find_if(l->begin(), l->end(), [&](const T& x) { return x.id == item.id; });
        if (it != l->end()) *it = item;
        else l->push_back(item);
    }
    call.reply.resolve(to_json(item));
}

template <class T>
void remove(CommandCall& call, lib::Shared<std::vector<T>>& list, const std::string& id) {
    bool removed;
    {
        auto l = list->lock();
        auto before = l->size();
        // Every record with the id is erased, and the reply is true when at least one went. An
        // unknown id answers false rather than an error.
        std::erase_if(*l, [&](const T& x) { return x.id == id; });
        removed = l->size() < before;
    }
    call.reply.resolve(Json(removed));
}

void get_hosts(CommandCall& call) { get_all(call, call.app.state().hosts); }
void get_groups(CommandCall& call) { get_all(call, call.app.state().groups); }

void save_host(CommandCall& call) {
    auto host = call.args.record("host", read_host);
    if (!host) return call.reply.reject(host.error());
    // This check runs before storing, so a refused host never reaches the list.
    if (auto bad = unsafe_destination(*host)) return call.reply.reject(call.args.invalid("host", *bad));
    save(call, call.app.state().hosts, std::move(*host));
}

void save_group(CommandCall& call) {
    auto group = call.args.record("group", read_group);
    if (!group) return call.reply.reject(group.error());
    save(call, call.app.state().groups, std::move(*group));
}

void delete_host(CommandCall& call) {
    auto id = call.args.string("hostId");
    if (!id) return call.reply.reject(id.error());
    remove(call, call.app.state().hosts, *id);
}

void delete_group(CommandCall& call) {
    auto id = call.args.string("groupId");
    if (!id) return call.reply.reject(id.error());
    remove(call, call.app.state().groups, *id);
}

}  // namespace

void register_commands(lib::CommandTable& table) {
    using lib::RunCode;
    table.add({"get_hosts", RunCode::S, get_hosts});
    table.add({"save_host", RunCode::S, save_host});
    table.add({"delete_host", RunCode::S, delete_host});
    table.add({"get_groups", RunCode::S, get_groups});
    table.add({"save_group", RunCode::S, save_group});
    table.add({"delete_group", RunCode::S, delete_group});
    register_session_log_commands(table);
}

}  // namespace catalogue
