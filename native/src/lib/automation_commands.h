#pragma once
// Commands that exist only while a WebDriver session drives the window
// (the --automation switch): they let end-to-end tests and benchmarks make
// the core produce events on demand.
#include "lib/dispatch.h"

namespace lib {

// automation_emit {name, count, bytes}: emits `count` events named `name`,
// each {"seq": n, "data": "<bytes characters>"}, from a worker thread.
const CommandTable& automation_commands();

}  // namespace lib
