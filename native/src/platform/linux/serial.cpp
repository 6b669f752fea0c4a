#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

struct BaudEntry {
    std::uint32_t rate;
    speed_t speed;
};

// Only the rates termios names: an arbitrary rate would need the driver's
// custom-divisor interface, which many USB adapters do not honour.
constexpr std::array kBaudTable{
    BaudEntry{50, B50},           BaudEntry{75, B75},           BaudEntry{110, B110},
    BaudEntry{134, B134},         BaudEntry{150, B150},         BaudEntry{200, B200},
    BaudEntry{300, B300},         BaudEntry{600, B600},         BaudEntry{1200, B1200},
    BaudEntry{1800, B1800},       BaudEntry{2400, B2400},       BaudEntry{4800, B4800},
    BaudEntry{9600, B9600},       BaudEntry{19200, B19200},     BaudEntry{38400, B38400},
    BaudEntry{57600, B57600},     BaudEntry{115200, B115200},   BaudEntry{230400, B230400},
    BaudEntry{460800, B460800},   BaudEntry{500000, B500000},   BaudEntry{576000, B576000},
    BaudEntry{921600, B921600},   BaudEntry{1000000, B1000000}, BaudEntry{1152000, B1152000},
    BaudEntry{1500000, B1500000}, BaudEntry{2000000, B2000000}, BaudEntry{2500000, B2500000},
    BaudEntry{3000000, B3000000}, BaudEntry{3500000, B3500000}, BaudEntry{4000000, B4000000},
};

const BaudEntry* find_baud(std::uint32_t rate) {
    for (const auto& e : kBaudTable)
        if (e.rate == rate) return &e;
    return nullptr;
}

const std::string kNotSerial = "not a serial device";

int poll_ms(std::chrono::milliseconds d) {
    if (d.count() <= 0) return 0;
    return d.count() > 60'000 ? 60'000 : static_cast<int>(d.count());
}

}  // namespace

bool is_supported_baud_rate(std::uint32_t rate) { return find_baud(rate) != nullptr; }

// ---- stop channel ------------------------------------------------------------

bool StopReceiver::stopped() const {
    if (!fd_ || !fd_->valid()) return false;
    pollfd p{fd_->get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

StopSender& StopSender::operator=(StopSender&& other) noexcept {
    if (this != &other) {
        signal();
        fd_ = std::move(other.fd_);
    }
    return *this;
}

void StopSender::signal() {
    if (!fd_) return;
    std::uint64_t one = 1;
    // The counter only has to become non-zero; a failed write (the counter
    // cannot overflow from one signal) is not worth reporting.
    [[maybe_unused]] auto n = ::write(fd_->get(), &one, sizeof one);
    fd_.reset();
}

std::expected<StopChannel, std::string> StopChannel::make() {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return std::unexpected(errno_text(errno));
    auto shared = std::make_shared<UniqueFd>(fd);
    StopChannel ch;
    ch.tx.fd_ = shared;
    ch.rx.fd_ = std::move(shared);
    return ch;
}

// ---- serial port -------------------------------------------------------------

std::expected<SerialPort, std::string> SerialPort::open(std::string_view port_name, std::uint32_t baud_rate) {
    const BaudEntry* baud = find_baud(baud_rate);
    if (!baud) return std::unexpected("unsupported baud rate " + std::to_string(baud_rate));

    std::string path(port_name);
    if (!path.empty() && path.find('/') == std::string::npos) path = "/dev/" + path;

    // Refuse anything but a character device before opening it: opening some
    // files has effects of its own (a FIFO waits, a tape rewinds).
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
    if (!S_ISCHR(st.st_mode)) return std::unexpected(kNotSerial);

    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(errno_text(errno));
    if (::fstat(fd.get(), &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(fd.get()))
        return std::unexpected(kNotSerial);

    // The lock before TIOCEXCL: a line someone else holds must not be left
    // marked exclusive by our failed attempt. flock also refuses a second open
    // by this process, which TIOCEXCL lets through for root.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        return std::unexpected(errno_text(e == EWOULDBLOCK ? EBUSY : e));
    }
    SerialPort port(std::move(fd), true);  // from here its release undoes the lock
    if (::ioctl(port.fd_.get(), TIOCEXCL) != 0) return std::unexpected(errno_text(errno));

    termios tio{};
    if (::tcgetattr(port.fd_.get(), &tio) != 0) return std::unexpected(errno_text(errno));
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, baud->speed) != 0 || ::cfsetospeed(&tio, baud->speed) != 0)
        return std::unexpected(errno_text(errno));
    if (::tcsetattr(port.fd_.get(), TCSANOW, &tio) != 0) return std::unexpected(errno_text(errno));

    // A driver may quietly substitute what it cannot do; a line at the wrong
    // speed only shows garbage, so say so now.
    termios got{};
    if (::tcgetattr(port.fd_.get(), &got) != 0) return std::unexpected(errno_text(errno));
    if (::cfgetospeed(&got) != baud->speed || (got.c_cflag & CSIZE) != CS8)
        return std::unexpected("the line refused " + std::to_string(baud_rate) + " baud 8N1");
    return port;
}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::move(other.fd_);
        holds_lock_ = std::exchange(other.holds_lock_, false);
    }
    return *this;
}

void SerialPort::close() {
    if (fd_.valid() && holds_lock_) {
        // The reader's duplicate may outlive us by a moment; the device must
        // be free for the next open already.
        ::ioctl(fd_.get(), TIOCNXCL);
        ::flock(fd_.get(), LOCK_UN);
    }
    holds_lock_ = false;
    fd_.reset();
}

std::expected<SerialPort, std::string> SerialPort::duplicate() const {
    int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text(errno));
    return SerialPort(UniqueFd(fd), false);
}

std::expected<SerialReadResult, std::string> SerialPort::read_some(std::span<char> buffer,
                                                                  std::chrono::milliseconds timeout,
                                                                  const StopReceiver& stop) {
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {-1, POLLIN, 0}};
    nfds_t count = 1;
    if (stop.fd_ && stop.fd_->valid()) {
        fds[1].fd = stop.fd_->get();
        count = 2;
    }
    int n = ::poll(fds, count, poll_ms(timeout));
    if (n < 0) {
        if (errno == EINTR) return SerialReadResult{SerialRead::TimedOut, 0};
        return std::unexpected(errno_text(errno));
    }
    if (count == 2 && (fds[1].revents & POLLIN)) return SerialReadResult{SerialRead::Stopped, 0};
    if (n == 0) return SerialReadResult{SerialRead::TimedOut, 0};

    short re = fds[0].revents;
    if (re & POLLNVAL) return std::unexpected(errno_text(EBADF));
    bool hung_up = (re & (POLLHUP | POLLERR)) != 0;
    // Bytes that arrived before a hang-up are still delivered: read first.
    if (re & POLLIN) {
        ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
        if (got > 0) return SerialReadResult{SerialRead::Data, static_cast<std::size_t>(got)};
        if (got == 0) return SerialReadResult{hung_up ? SerialRead::HungUp : SerialRead::Empty, 0};
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return SerialReadResult{SerialRead::TimedOut, 0};
        // A line that has gone away answers EIO from now on.
        if (errno == EIO) return SerialReadResult{SerialRead::HungUp, 0};
        return std::unexpected(errno_text(errno));
    }
    if (hung_up) return SerialReadResult{SerialRead::HungUp, 0};
    return SerialReadResult{SerialRead::TimedOut, 0};
}

std::expected<void, std::string> SerialPort::write_all(std::string_view data, std::chrono::milliseconds limit) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + limit;
    while (!data.empty()) {
        ssize_t n = ::write(fd_.get(), data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno_text(errno));
        // The line's output buffer is full: wait for room, within the bound.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) return std::unexpected(std::string("timed out"));
        pollfd p{fd_.get(), POLLOUT, 0};
        int r = ::poll(&p, 1, poll_ms(left));
        if (r == 0) return std::unexpected(std::string("timed out"));
        if (r < 0 && errno != EINTR) return std::unexpected(errno_text(errno));
    }
    return {};
}

}  // namespace platform
