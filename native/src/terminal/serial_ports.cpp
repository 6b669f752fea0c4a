#include "terminal/serial_ports.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <system_error>

namespace terminal {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_attribute(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\0'; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && blank(s[start])) ++start;
    return s.substr(start);
}

// Four upper-case hex digits with leading zeros.
std::string hex4(std::uint16_t v) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[(v >> 12) & 15], digits[(v >> 8) & 15], digits[(v >> 4) & 15], digits[v & 15]};
}

std::optional<std::uint16_t> read_hex16(const fs::path& file) {
    auto text = read_attribute(file);
    if (!text || text->empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value, 16);
    if (ec != std::errc() || end != text->data() + text->size() || value > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// True when `p` lies strictly below `root`.
bool strictly_below(const fs::path& p, const fs::path& root) {
    auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
    return r == root.end() && q != p.end();
}

struct UsbIds {
    std::uint16_t vendor;
    std::uint16_t product;
    std::optional<std::string> name;
};

// A tty hangs from a USB interface (or a port below it); the vendor and
// product ids are on the USB device further up.
std::optional<UsbIds> find_usb(const fs::path& device, const fs::path& root) {
    for (fs::path p = device; strictly_below(p, root); p = p.parent_path()) {
        auto vendor = read_hex16(p / "idVendor");
        auto product = read_hex16(p / "idProduct");
        if (vendor && product) {
            auto name = read_attribute(p / "product");
            if (name && name->empty()) name.reset();
            return UsbIds{*vendor, *product, std::move(name)};
        }
    }
    return std::nullopt;
}

bool under_pci(const fs::path& device, const fs::path& root) {
    for (fs::path p = device; strictly_below(p, root); p = p.parent_path()) {
        std::error_code ec;
        auto subsystem = fs::read_symlink(p / "subsystem", ec);
        if (!ec && subsystem.filename() == "pci") return true;
    }
    return false;
}

SerialPortEntry describe(std::string name, const std::string& tty, const std::optional<fs::path>& device,
                         const fs::path& root) {
    // Bluetooth first: an rfcomm line hangs from its radio, which may itself
    // be a USB device.
    if (tty.starts_with("rfcomm")) return {std::move(name), "Bluetooth", "bluetooth"};
    if (device) {
        if (auto usb = find_usb(*device, root)) {
            std::string ids = "VID:" + hex4(usb->vendor) + " PID:" + hex4(usb->product);
            std::string text = usb->name ? *usb->name + " (" + ids + ")" : "USB device " + ids;
            return {std::move(name), std::move(text), "usb"};
        }
        if (under_pci(*device, root)) return {std::move(name), "PCI", "pci"};
    }
    return {std::move(name), std::nullopt, "unknown"};
}

}  // namespace

lib::Json to_json(const SerialPortEntry& entry) {
    lib::Json j = lib::Json::object();
    j["name"] = entry.name;
    j["description"] = entry.description ? lib::Json(*entry.description) : lib::Json(nullptr);
    j["portType"] = entry.port_type;
    return j;
}

std::expected<std::vector<SerialPortEntry>, std::string> list_serial_ports(const fs::path& sysfs_root,
                                                                          const fs::path& dev_root) {
    const fs::path class_dir = sysfs_root / "class" / "tty";
    std::error_code ec;
    fs::directory_iterator it(class_dir, ec);
    if (ec) return std::unexpected("Unable to read " + class_dir.string() + ": " + ec.message());
    fs::path root = fs::weakly_canonical(sysfs_root, ec);
    if (ec) root = sysfs_root;

    std::vector<SerialPortEntry> ports;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected("Unable to read " + class_dir.string() + ": " + ec.message());
        const fs::path entry = it->path();
        const std::string tty = entry.filename().string();

        // A serial driver's port where no UART answered: it exists in name
        // only, and opening it fails.
        if (read_attribute(entry / "type") == "0") continue;

        std::optional<fs::path> device;
        fs::path resolved = fs::canonical(entry / "device", ec);
        if (!ec) device = std::move(resolved);
        ec.clear();
        // Consoles, pseudo-terminals and the like have no device behind them.
        // A bound Bluetooth line has none until it connects, yet it is the
        // port the user wants to open.
        if (!device && !tty.starts_with("rfcomm")) continue;

        // sysfs writes "/" in a device name as "!".
        std::string dev_name = tty;
        std::replace(dev_name.begin(), dev_name.end(), '!', '/');
        ports.push_back(describe((dev_root / dev_name).string(), tty, device, root));
    }
    std::stable_sort(ports.begin(), ports.end(),
                     [](const SerialPortEntry& a, const SerialPortEntry& b) { return a.name < b.name; });
    return ports;
}

void serial_list_ports(lib::CommandCall& call) {
    call.blocking([]() -> lib::Outcome {
        auto ports = list_serial_ports("/sys", "/dev");
        if (!ports) return std::unexpected(ports.error());
        lib::Json list = lib::Json::array();
        for (const auto& p : *ports) list.push_back(to_json(p));
        return list;
    });
}

}  // namespace terminal
