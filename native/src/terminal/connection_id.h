#pragma once
// Connection ids name sessions and their events. An id the event-name rule
// would drop would run a session nobody hears, so such ids are refused at the
// command: letters, digits and hyphens only, 1 to 128 characters.
#include <string>
#include <string_view>

#include "lib/dispatch.h"

namespace terminal {

bool is_valid_connection_id(std::string_view id);

// Reads `connectionId` and checks it; the error is the argument rejection text.
lib::Read<std::string> read_connection_id(const lib::Args& args);

}  // namespace terminal
