#pragma once
// Serial lines: open a tty as a raw 8N1 line without flow control, exclusive
// to this program; read with a time-out that a stop signal cuts short; write
// with a bound so a line that stopped taking bytes never holds the caller.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

// True for the rates the line driver knows by number (50 … 4000000).
bool is_supported_baud_rate(std::uint32_t rate);

// The receiving side of a one-shot stop signal.
class StopReceiver {
public:
    StopReceiver() = default;
    // True once the sending side has been released (checked without waiting).
    bool stopped() const;

private:
    friend struct StopChannel;
    friend class SerialPort;
    std::shared_ptr<UniqueFd> fd_;
};

// The sending side: releasing it (destruction or move-assignment over it) is
// the signal, so whoever owns it cannot forget to stop the reader.
class StopSender {
public:
    StopSender() = default;
    StopSender(StopSender&&) noexcept = default;
    StopSender& operator=(StopSender&& other) noexcept;
    StopSender(const StopSender&) = delete;
    StopSender& operator=(const StopSender&) = delete;
    ~StopSender() { signal(); }

private:
    friend struct StopChannel;
    void signal();
    std::shared_ptr<UniqueFd> fd_;
};

struct StopChannel {
    StopSender tx;
    StopReceiver rx;
    static std::expected<StopChannel, std::string> make();
};

enum class SerialRead {
    Data,      // `size` bytes were read
    TimedOut,  // nothing arrived within the time-out
    Empty,     // the line was readable but gave no bytes
    Stopped,   // the stop signal was given
    HungUp,    // the other end is gone (an unplugged adapter, a closed pty)
};

struct SerialReadResult {
    SerialRead status = SerialRead::TimedOut;
    std::size_t size = 0;
};

class SerialPort {
public:
    // "…" failures are the reason only; callers add which port. A name
    // without "/" is taken as a device under /dev.
    static std::expected<SerialPort, std::string> open(std::string_view port_name, std::uint32_t baud_rate);

    SerialPort() = default;
    SerialPort(SerialPort&& other) noexcept = default;
    SerialPort& operator=(SerialPort&& other) noexcept;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort() { close(); }

    bool valid() const { return fd_.valid(); }

    // A second handle to the same open line, for a reader on another thread.
    // The line's exclusivity is held by the original: releasing the original
    // frees the device for the next open even while the duplicate lingers.
    std::expected<SerialPort, std::string> duplicate() const;

    // Waits up to `timeout` for bytes, or less when `stop` is given.
    std::expected<SerialReadResult, std::string> read_some(std::span<char> buffer,
                                                          std::chrono::milliseconds timeout,
                                                          const StopReceiver& stop);

    // Writes all of `data` or fails; "timed out" when the line has not taken
    // everything within `limit`.
    std::expected<void, std::string> write_all(std::string_view data, std::chrono::milliseconds limit);

private:
    explicit SerialPort(UniqueFd fd, bool holds_lock) : fd_(std::move(fd)), holds_lock_(holds_lock) {}
    void close();

    UniqueFd fd_;
    bool holds_lock_ = false;
};

}  // namespace platform
