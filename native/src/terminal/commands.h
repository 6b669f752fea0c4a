#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "lib/app.h"
#include "lib/dispatch.h"

namespace terminal {

// Every session command: SSH, local shells, serial lines, port listing.
void register_commands(lib::CommandTable& table);

// Serial lines and port listing (serial.cpp, serial_ports.cpp).
void register_serial_commands(lib::CommandTable& table);

// This run's own folder for secret temporary files (key files, password
// channels), private to the user.
std::expected<std::filesystem::path, std::string> run_folder();

// At start: sweeps key files and channels a previous run left behind, and
// arranges for every session to end when the program does.
void start(lib::App& app);

}  // namespace terminal
