#pragma once
#include "lib/app.h"
#include "lib/dispatch.h"

namespace terminal {

// Every session command: SSH, local shells, serial lines, port listing.
void register_commands(lib::CommandTable& table);

// Serial lines and port listing (serial.cpp, serial_ports.cpp).
void register_serial_commands(lib::CommandTable& table);

// At start: sweeps key files and channels a previous run left behind, and
// arranges for every session to end when the program does.
void start(lib::App& app);

}  // namespace terminal
