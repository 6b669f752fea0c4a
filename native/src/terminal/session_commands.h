#pragma once
// The bodies that SSH sessions and local shells share: resizing a session's
// pseudo-terminal under its registry's lock.
#include <string>

#include "lib/dispatch.h"
#include "lib/guarded.h"

namespace terminal {

// Reads connectionId, cols and rows; resizes the session when it is there
// (an unknown id is no error); "Resize error: …" when the terminal refuses.
template <class Map>
void resize_session(lib::CommandCall& call, lib::Shared<Map>& sessions) {
    auto id = call.args.string("connectionId");
    if (!id) return call.reply.reject(id.error());
    auto cols = call.args.u16("cols");
    if (!cols) return call.reply.reject(cols.error());
    auto rows = call.args.u16("rows");
    if (!rows) return call.reply.reject(rows.error());
    auto map = sessions->lock();
    auto it = map->find(*id);
    if (it != map->end()) {
        if (auto ok = it->second.pty->resize(*rows, *cols); !ok) return call.reply.reject("Resize error: " + ok.error());
    }
    call.reply.resolve(nullptr);
}

}  // namespace terminal
