/*
 * Builds a one-command table whose command emits a burst of named events with filler payloads,
 * kept apart from the program's main table.
 */
#include "lib/automation_commands.h"

namespace lib {

namespace {

void automation_emit(CommandCall& call) {
    auto name = call.args.string("name");
    if (!name) return call.reply.reject(name.error());
    auto count = call.args.u32("count");
    if (!count) return call.reply.reject(count.error());
    auto bytes = call.args.u32("bytes");
    if (!bytes) return call.reply.reject(bytes.error());
    // One payload is built and reused: count 3 and bytes 4 send seq 0, 1 and 2, each with data
    // "xxxx".
    const std::string data(*bytes, 'x');
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto sent = call.app.events().emit(*name, Json{{"seq", i}, {"data", data}});
        // The first refused emit (bad name, no sink) ends the loop, though earlier events have
        // gone out.
        if (!sent) return call.reply.reject(sent.error());
    }
    call.reply.resolve(Json(*count));
}

}  // namespace

const CommandTable& automation_commands() {
    // Built on first call by a function-local static, so the table is made once.
    static const CommandTable table = [] {
        CommandTable t;
        t.add({"automation_emit", RunCode::A, automation_emit});
        return t;
    }();
    return table;
}

}  // namespace lib
