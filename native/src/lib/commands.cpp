// The program's command table: each subsystem adds its own commands from its
// own folder through its register function.
#include "lib/commands.h"

#include "catalogue/commands.h"
#include "lib/dispatch.h"
#include "lib/ids.h"
#include "settings/commands.h"
#include "terminal/commands.h"
#include "transfer/commands.h"
#include "vault/commands.h"

namespace lib {

namespace {

void generate_uuid(CommandCall& call) { call.reply.resolve(Json(uuid_v4())); }

}  // namespace

void register_core_commands(CommandTable& table) {
    table.add({"generate_uuid", RunCode::S, generate_uuid});
}

const CommandTable& program_commands() {
    static const CommandTable table = [] {
        CommandTable t;
        register_core_commands(t);
        catalogue::register_commands(t);
        terminal::register_commands(t);
        settings::register_commands(t);
        vault::register_commands(t);
        transfer::register_commands(t);
        return t;
    }();
    return table;
}

}  // namespace lib
