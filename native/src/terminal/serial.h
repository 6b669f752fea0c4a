#pragma once
// Serial lines as terminal sessions. They speak the SSH session events
// (ssh-ready-<id>, ssh-data-<id>, ssh-close-<id>) so the page's terminal code
// serves both; a serial line never sends ssh-error-<id>.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "lib/app.h"
#include "lib/guarded.h"
#include "lib/result.h"
#include "platform/serial.h"

namespace terminal {

// One open line. Releasing it closes the port (freeing the device for the
// next open) and then tells the reader to stop.
struct SerialSession {
    platform::SerialPort port;
    platform::StopSender stop_tx;
    // Lets a reader tell its own session from a successor under the same id.
    std::uint64_t generation = 0;

    SerialSession() = default;
    SerialSession(SerialSession&&) noexcept = default;
    SerialSession& operator=(SerialSession&&) noexcept = default;
    ~SerialSession();
};

using SerialPorts = std::map<std::string, SerialSession, std::less<>>;

// The process-wide registry of open lines, created on first use.
lib::Guarded<SerialPorts>& serial_ports();

// Opens the line, registers it under `connection_id` (closing a line already
// there), sends ssh-ready-<id> and starts its reader. Runs on the blocking
// pool; a failure is the answer's error text, nothing is registered.
lib::OpResult open_serial_port(lib::App& app, const std::string& connection_id, const std::string& port_name,
                               std::uint32_t baud_rate);

// Whether a line is registered under the id.
bool serial_session_open(std::string_view connection_id);

// Closes every line and waits for their readers to finish (each sends its
// ssh-close-<id> first). For the program's end; never call from a reader.
void close_all_serial();

}  // namespace terminal
