// Port listing from sysfs fixture trees laid out as the kernel does: each
// /sys/class/tty entry links into /sys/devices, and its `device` link points at
// the bus device the tty hangs from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "terminal/commands.h"
#include "terminal/serial_ports.h"
#include "test_support.h"

using lib::Json;
namespace fs = std::filesystem;

namespace {

class SysfsTree {
public:
    SysfsTree() { fs::create_directories(root() / "class" / "tty"); }
    fs::path root() const { return dir_.path() / "sys"; }

    // A device directory with attribute files (name → content).
    fs::path device(const std::string& rel, std::initializer_list<std::pair<std::string, std::string>> attrs = {},
                    std::optional<std::string> subsystem = std::nullopt) {
        fs::path d = root() / "devices" / rel;
        fs::create_directories(d);
        for (auto& [name, content] : attrs) std::ofstream(d / name) << content;
        if (subsystem) fs::create_directory_symlink(fs::relative(root() / "bus" / *subsystem, d), d / "subsystem");
        return d;
    }

    // A tty class entry; `parent` is the device it hangs from (none: virtual).
    void tty(const std::string& name, std::optional<fs::path> parent, std::optional<std::string> type = std::nullopt) {
        fs::path d = parent ? *parent / "tty" / name : root() / "devices" / "virtual" / "tty" / name;
        fs::create_directories(d);
        if (parent) fs::create_directory_symlink(fs::relative(*parent, d), d / "device");
        if (type) std::ofstream(d / "type") << *type << "\n";
        fs::create_directory_symlink(fs::relative(d, root() / "class" / "tty"), root() / "class" / "tty" / name);
    }

    Json list() const {
        auto ports = terminal::list_serial_ports(root(), "/dev");
        if (!ports) return Json(ports.error());
        Json out = Json::array();
        for (auto& p : *ports) out.push_back(terminal::to_json(p));
        return out;
    }

private:
    testing_support::TempDir dir_;
};

Json entry(const std::string& name, const Json& description, const std::string& type) {
    return Json{{"name", name}, {"description", description}, {"portType", type}};
}

}  // namespace

TEST(SerialPorts, EachKindOfPortIsTypedAndDescribed) {
    SysfsTree t;
    t.device("pci0000:00/0000:00:14.0", {}, "pci");
    t.device("pci0000:00/0000:00:14.0/usb1/1-1",
             {{"idVendor", "0403\n"}, {"idProduct", "6001\n"}, {"product", "FT232R USB UART\n"}}, "usb");
    t.device("pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0", {{"bInterfaceClass", "ff\n"}}, "usb");
    t.tty("ttyUSB0", t.device("pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0", {}, "usb-serial"));
    // No product name at all, and an empty one; lower-case ids come out upper-case.
    t.device("pci0000:00/0000:00:14.0/usb1/1-2", {{"idVendor", "2a03\n"}, {"idProduct", "a00e\n"}}, "usb");
    t.tty("ttyACM0", t.device("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0", {}, "usb"));
    t.device("pci0000:00/0000:00:14.0/usb1/1-3", {{"idVendor", "403\n"}, {"idProduct", "6015\n"}, {"product", "\n"}},
             "usb");
    t.tty("ttyACM1", t.device("pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0", {}, "usb"));
    // A UART on a PCI card.
    t.tty("ttyS4", t.device("pci0000:00/0000:00:16.3", {}, "pci"), "4");
    // A built-in port on the PnP bus: nothing known about it.
    t.tty("ttyS0", t.device("pnp0/00:05", {}, "pnp"), "4");
    // Bluetooth: one bound but not connected (no device yet), one connected
    // through a USB radio — still Bluetooth, not USB.
    t.tty("rfcomm0", std::nullopt);
    t.device("pci0000:00/0000:00:14.0/usb1/1-4", {{"idVendor", "8087\n"}, {"idProduct", "0a2b\n"}}, "usb");
    t.tty("rfcomm1", t.device("pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/bluetooth/hci0/hci0:11", {}, "bluetooth"));

    Json expected = Json::array({
        entry("/dev/rfcomm0", "Bluetooth", "bluetooth"),
        entry("/dev/rfcomm1", "Bluetooth", "bluetooth"),
        entry("/dev/ttyACM0", "USB device VID:2A03 PID:A00E", "usb"),
        entry("/dev/ttyACM1", "USB device VID:0403 PID:6015", "usb"),
        entry("/dev/ttyS0", nullptr, "unknown"),
        entry("/dev/ttyS4", "PCI", "pci"),
        entry("/dev/ttyUSB0", "FT232R USB UART (VID:0403 PID:6001)", "usb"),
    });
    EXPECT_EQ(t.list(), expected);
}

TEST(SerialPorts, PortsWithoutHardwareAreLeftOut) {
    SysfsTree t;
    // Legacy 8250 slots where no UART answered (type 0), next to one that did.
    auto platform = t.device("platform/serial8250", {}, "platform");
    t.tty("ttyS1", platform, "0");
    t.tty("ttyS2", platform, "0");
    t.tty("ttyS3", platform, "4");
    // Consoles and pseudo-terminals have no device behind them.
    t.tty("tty0", std::nullopt);
    t.tty("ptmx", std::nullopt);
    t.tty("console", std::nullopt);

    EXPECT_EQ(t.list(), Json::array({entry("/dev/ttyS3", nullptr, "unknown")}));
}

TEST(SerialPorts, SortedByNameBytewise) {
    SysfsTree t;
    auto pnp = t.device("pnp0/00:05", {}, "pnp");
    for (const char* name : {"ttyS2", "ttyS10", "ttyS1", "ttyAMA0"}) t.tty(name, pnp, "4");

    std::vector<std::string> names;
    for (auto& e : t.list()) names.push_back(e["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"/dev/ttyAMA0", "/dev/ttyS1", "/dev/ttyS10", "/dev/ttyS2"}));
}

TEST(SerialPorts, EmptyAndMissingTtyClass) {
    SysfsTree t;
    EXPECT_EQ(t.list(), Json::array());

    testing_support::TempDir nothing;
    auto ports = terminal::list_serial_ports(nothing.path(), "/dev");
    ASSERT_FALSE(ports.has_value());
    EXPECT_TRUE(ports.error().starts_with("Unable to read ")) << ports.error();
}

TEST(SerialPorts, EntryKeysAreWrittenInOrder) {
    EXPECT_EQ(lib::to_text(terminal::to_json({"/dev/ttyS0", std::nullopt, "unknown"})),
              R"({"name":"/dev/ttyS0","description":null,"portType":"unknown"})");
}

TEST(SerialPorts, CommandAnswersTheMachinesList) {
    testing_support::Core core;
    lib::CommandTable table;
    terminal::register_serial_commands(table);
    auto a = testing_support::call(table, core.app, "serial_list_ports", Json::object());
    ASSERT_TRUE(a.ok) << a.json;
    auto list = Json::parse(a.json);
    ASSERT_TRUE(list.is_array());
    for (auto& e : list) {
        ASSERT_EQ(e.size(), 3u);
        EXPECT_TRUE(e["name"].get<std::string>().starts_with("/dev/"));
    }
}
