#include "terminal/serial.h"

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lib/dispatch.h"
#include "lib/log.h"
#include "terminal/commands.h"
#include "terminal/connection_id.h"
#include "terminal/serial_ports.h"
#include "terminal/utf8_stream.h"

namespace terminal {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kReadBytes = 4096;
constexpr auto kReadTimeout = 500ms;
constexpr auto kWriteTimeout = 500ms;
constexpr auto kEmptyReadPause = 50ms;

std::atomic<std::uint64_t> g_generation{0};

// Reader threads, kept so the program's end can wait for them: a reader uses
// the application handle until its last event. A reader marks itself done as
// its final step; done threads are joined at the next open.
struct Reader {
    std::uint64_t generation = 0;
    std::thread thread;
    bool done = false;
};

struct Readers {
    std::mutex mu;
    std::vector<Reader> list;
};

Readers& readers() {
    static Readers r;
    return r;
}

void mark_reader_done(std::uint64_t generation) {
    auto& r = readers();
    std::lock_guard lk(r.mu);
    for (auto& reader : r.list)
        if (reader.generation == generation) reader.done = true;
}

void join_finished_readers() {
    std::vector<std::thread> finished;
    {
        auto& r = readers();
        std::lock_guard lk(r.mu);
        std::erase_if(r.list, [&](Reader& reader) {
            if (!reader.done) return false;
            finished.push_back(std::move(reader.thread));
            return true;
        });
    }
    for (auto& t : finished) t.join();
}

void emit(lib::App& app, const std::string& name, const lib::Json& payload) {
    // A page that is not listening loses the event; nothing else to do.
    (void)app.events().emit(name, payload);
}

// Removes the id's entry only when it is still the given session: a line
// re-opened under the same id must survive its predecessor's reader.
void remove_if_current(const std::string& id, std::uint64_t generation) {
    SerialSession ended;
    auto ports = serial_ports().lock();
    auto it = ports->find(id);
    if (it != ports->end() && it->second.generation == generation) {
        ended = std::move(it->second);
        ports->erase(it);
    }
}

void pump_serial_output(lib::App& app, std::string id, std::uint64_t generation, platform::SerialPort port,
                        platform::StopReceiver stop) {
    try {
        Utf8Stream utf8;
        std::array<char, kReadBytes> buffer;
        const std::string data_event = "ssh-data-" + id;
        for (;;) {
            if (stop.stopped()) break;
            auto r = port.read_some(buffer, kReadTimeout, stop);
            if (!r) {
                qlog::info(qlog::kCore, "serial line " + id + " ended: " + r.error());
                break;
            }
            if (r->status == platform::SerialRead::Data) {
                auto text = utf8.decode(std::string_view(buffer.data(), r->size));
                // A read holding only the start of a character has nothing to show yet.
                if (!text.empty()) emit(app, data_event, lib::Json(std::move(text)));
                continue;
            }
            if (r->status == platform::SerialRead::TimedOut) continue;
            if (r->status == platform::SerialRead::Empty) {
                std::this_thread::sleep_for(kEmptyReadPause);
                continue;
            }
            // Stopped, or hung up: a hung-up line reads empty forever, so it
            // ends here rather than being polled again.
            break;
        }
        auto tail = utf8.finish();
        if (!tail.empty()) emit(app, data_event, lib::Json(std::move(tail)));
        emit(app, "ssh-close-" + id, lib::Json(nullptr));
        remove_if_current(id, generation);
    } catch (const std::exception& ex) {
        qlog::error(qlog::kCore, std::string("serial reader failed: ") + ex.what());
        remove_if_current(id, generation);
    } catch (...) {
        remove_if_current(id, generation);
    }
    port = platform::SerialPort{};
    mark_reader_done(generation);
}

lib::OpResult fail_open(const std::string& port_name, const std::string& why) {
    return lib::OpResult::fail("Failed to open " + port_name + ": " + why);
}

void serial_connect(lib::CommandCall& call) {
    auto id = read_connection_id(call.args);
    if (!id) return call.reply.reject(id.error());
    auto port_name = call.args.string("portName");
    if (!port_name) return call.reply.reject(port_name.error());
    auto baud = call.args.u32("baudRate");
    if (!baud) return call.reply.reject(baud.error());
    call.blocking([&app = call.app, id = std::move(*id), port_name = std::move(*port_name),
                   baud = *baud]() -> lib::Outcome {
        return lib::to_json(open_serial_port(app, id, port_name, baud));
    });
}

void serial_write(lib::CommandCall& call) {
    auto id = call.args.string("connectionId");
    if (!id) return call.reply.reject(id.error());
    auto data = call.args.string("data");
    if (!data) return call.reply.reject(data.error());
    std::expected<void, std::string> written;
    {
        // Held while writing, so two writes to one line never interleave; the
        // write's own bound keeps this short.
        auto ports = serial_ports().lock();
        auto it = ports->find(*id);
        if (it != ports->end()) written = it->second.port.write_all(*data, kWriteTimeout);
    }
    // Nothing to flush: the bytes are with the driver once write returns, and
    // waiting for them to leave the wire could hold the window at low rates.
    if (!written) return call.reply.reject("Write error: " + written.error());
    call.reply.resolve(lib::Json(nullptr));
}

void serial_disconnect(lib::CommandCall& call) {
    auto id = call.args.string("connectionId");
    if (!id) return call.reply.reject(id.error());
    {
        auto ports = serial_ports().lock();
        auto it = ports->find(*id);
        if (it != ports->end()) ports->erase(it);  // closes the line; its reader sends ssh-close
    }
    call.reply.resolve(lib::Json(nullptr));
}

}  // namespace

SerialSession::~SerialSession() {
    // The port first, so the device is free again before the reader hears
    // the stop.
    port = platform::SerialPort{};
    stop_tx = platform::StopSender{};
}

lib::Guarded<SerialPorts>& serial_ports() {
    static lib::Guarded<SerialPorts> ports;
    return ports;
}

bool serial_session_open(std::string_view connection_id) {
    auto ports = serial_ports().lock();
    return ports->find(connection_id) != ports->end();
}

lib::OpResult open_serial_port(lib::App& app, const std::string& connection_id, const std::string& port_name,
                               std::uint32_t baud_rate) {
    auto port = platform::SerialPort::open(port_name, baud_rate);
    if (!port) return fail_open(port_name, port.error());
    auto reader_port = port->duplicate();
    if (!reader_port) return lib::OpResult::fail("Clone failed: " + reader_port.error());
    auto stop = platform::StopChannel::make();
    if (!stop) return fail_open(port_name, stop.error());

    join_finished_readers();
    const std::uint64_t generation = ++g_generation;
    {
        SerialSession replaced;  // closed after the lock is let go
        auto ports = serial_ports().lock();
        SerialSession session;
        session.port = std::move(*port);
        session.stop_tx = std::move(stop->tx);
        session.generation = generation;
        auto [it, inserted] = ports->try_emplace(connection_id);
        if (!inserted) replaced = std::move(it->second);
        it->second = std::move(session);
    }

    // Ready goes out before the reader starts, so the page never sees data or
    // a close ahead of it.
    emit(app, "ssh-ready-" + connection_id, lib::Json(nullptr));
    try {
        auto& r = readers();
        std::lock_guard lk(r.mu);
        r.list.reserve(r.list.size() + 1);  // a started thread must not be dropped by a failed push
        r.list.push_back(Reader{generation,
                                std::thread(pump_serial_output, std::ref(app), connection_id, generation,
                                            std::move(*reader_port), std::move(stop->rx)),
                                false});
    } catch (const std::system_error& ex) {
        remove_if_current(connection_id, generation);
        emit(app, "ssh-close-" + connection_id, lib::Json(nullptr));
        return fail_open(port_name, std::string("cannot start its reader: ") + ex.what());
    }
    qlog::info(qlog::kCore, "serial line " + port_name + " open at " + std::to_string(baud_rate) + " baud");
    return lib::OpResult::ok();
}

void close_all_serial() {
    {
        SerialPorts closing;
        {
            auto ports = serial_ports().lock();
            closing.swap(*ports);
        }
    }  // every line closed: each reader wakes, sends its close and finishes
    std::vector<std::thread> all;
    {
        auto& r = readers();
        std::lock_guard lk(r.mu);
        for (auto& reader : r.list) all.push_back(std::move(reader.thread));
        r.list.clear();
    }
    for (auto& t : all)
        if (t.joinable()) t.join();
}

void register_serial_commands(lib::CommandTable& table) {
    table.add({"serial_connect", lib::RunCode::AT, serial_connect});
    table.add({"serial_write", lib::RunCode::S, serial_write});
    table.add({"serial_disconnect", lib::RunCode::S, serial_disconnect});
    table.add({"serial_list_ports", lib::RunCode::AT, serial_list_ports});
}

}  // namespace terminal
