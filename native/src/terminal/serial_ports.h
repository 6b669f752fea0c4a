#pragma once
// The machine's serial ports, as the page offers them before opening a line.
// Read from sysfs: each tty class entry backed by a device, typed by the bus
// it hangs from.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/dispatch.h"
#include "lib/json.h"

namespace terminal {

struct SerialPortEntry {
    std::string name;                        // the device path serial_connect takes
    std::optional<std::string> description;  // null when nothing is known
    std::string port_type;                   // "usb", "pci", "bluetooth" or "unknown"
};

lib::Json to_json(const SerialPortEntry& entry);

// The ports under `sysfs_root`/class/tty, named under `dev_root`, sorted by
// name byte-wise. Fails only when the tty class cannot be read at all.
std::expected<std::vector<SerialPortEntry>, std::string> list_serial_ports(const std::filesystem::path& sysfs_root,
                                                                          const std::filesystem::path& dev_root);

// The command: no arguments; the list on the blocking pool.
void serial_list_ports(lib::CommandCall& call);

}  // namespace terminal
