/*
 * Lets ssh get a saved password without it passing through a terminal, command line or
 * environment. The session side runs in this process: start binds a Unix socket with a random name
 * in the given folder, and a background thread in serve accepts each connection, checks that the
 * peer runs as the same user, reads its prompt and answers "P" plus the password at most once, or
 * "U" otherwise. The helper side runs in the process ssh starts: run_askpass_helper sends the
 * prompt over that socket, prints the password when the reply starts with P, and otherwise asks on
 * the terminal. The destructor wakes the thread through a pipe, joins it, then removes the socket
 * and wipes the password.
 */
#include "platform/askpass.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/random.h"

namespace platform {

namespace {

// send may take only part of the data, so it loops until everything is sent. MSG_NOSIGNAL turns a
// closed peer into an error return instead of a SIGPIPE that would end the process. Any failure
// other than EINTR gives false, and part of the data may already have gone.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until the peer closes its sending side, up to `limit` bytes, waiting
// at most `timeout_ms` for each piece.
std::string read_all(int fd, std::size_t limit, int timeout_ms) {
    std::string out;
    char buf[512];
    while (out.size() < limit) {
        pollfd p{fd, POLLIN, 0};
        // A timeout or poll error ends the read and returns what has arrived, possibly nothing. A
        // silent peer therefore costs at most one timeout instead of blocking the server thread.
        if (::poll(&p, 1, timeout_ms) <= 0) break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// The check ignores case, so "Password:" matches. A prompt that also contains "passphrase" is
// refused, so the saved password is offered only to password prompts and never to a key passphrase
// prompt.
bool looks_like_password_prompt(std::string prompt) {
    std::transform(prompt.begin(), prompt.end(), prompt.begin(), [](unsigned char c) { return std::tolower(c); });
    return prompt.find("password") != std::string::npos && prompt.find("passphrase") == std::string::npos;
}

}  // namespace

std::string own_executable() {
    std::array<char, 4096> buf{};
    // On failure the result is an empty string.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
}

std::expected<std::unique_ptr<AskpassServer>, std::string> AskpassServer::start(const std::filesystem::path& folder,
                                                                               std::string password) {
    std::unique_ptr<AskpassServer> s(new AskpassServer());
    s->password_ = std::move(password);
    // The random part of the name keeps each session's socket apart from the others in the same
    // folder.
    s->path_ = folder / ("askpass-" + random_hex(12) + ".sock");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path plus its terminating NUL, so a path whose length equals the
    // field size is already too long.
    if (s->path_.native().size() >= sizeof addr.sun_path) return std::unexpected(std::string("socket path too long"));
    std::strcpy(addr.sun_path, s->path_.c_str());
    s->listen_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s->listen_.valid()) return std::unexpected(std::string(std::strerror(errno)));
    // The folder is ours and 0700; the umask keeps the socket itself owner-only too.
    mode_t old = ::umask(077);
    int r = ::bind(s->listen_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    // A failed bind or listen returns before the thread starts, so the destructor has nothing to
    // join and only removes the path, ignoring any error.
    if (r != 0 || ::listen(s->listen_.get(), 4) != 0) return std::unexpected(std::string(std::strerror(errno)));
    int pipefd[2];
    // The pipe exists only to wake serve at shutdown. O_CLOEXEC keeps it and the socket out of ssh
    // and any other child process.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    s->wake_read_.reset(pipefd[0]);
    s->wake_write_.reset(pipefd[1]);
    // The thread holds a raw pointer. This is sound because the destructor joins the thread before
    // any member is destroyed.
    s->thread_ = std::thread([raw = s.get()] { raw->serve(); });
    return s;
}

AskpassServer::~AskpassServer() {
    // Writing one byte makes serve's poll report the pipe, and serve returns. The join must finish
    // before the password is wiped, because serve reads password_.
    if (wake_write_.valid()) (void)!::write(wake_write_.get(), "x", 1);
    if (thread_.joinable()) thread_.join();
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove(path_, ec);
    OPENSSL_cleanse(password_.data(), password_.size());
}

std::vector<std::pair<std::string, std::string>> AskpassServer::environment() const {
    // SSH_ASKPASS_REQUIRE=force makes ssh use the helper even when a terminal is attached.
    return {{"SSH_ASKPASS", own_executable()}, {"SSH_ASKPASS_REQUIRE", "force"}, {kAskpassSocketEnv, path_.string()}};
}

void AskpassServer::serve() {
    for (;;) {
        pollfd p[2] = {{listen_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake pipe is checked before the listening socket, so shutdown wins even when a
        // connection is waiting.
        if (p[1].revents) return;
        UniqueFd conn(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn.valid()) continue;
        ucred cred{};
        socklen_t len = sizeof cred;
        // SO_PEERCRED reports the connecting process's credentials. A connection from another user
        // gets no reply and is closed when conn goes out of scope.
        if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid())
            continue;  // not ours: no answer at all
        // The helper half-closes its side after sending, which ends this read. The read takes at
        // most 4096 bytes and waits up to 2 s for each piece.
        std::string prompt = read_all(conn.get(), 4096, 2000);
        // given_ is touched only on this thread, so once-only needs no lock. For example, the
        // first "user@host's password:" gets "P" plus the password; a repeat after a rejected
        // login gets "U", and the helper then asks the user.
        if (!given_ && looks_like_password_prompt(prompt)) {
            given_ = true;
            std::string answer = "P" + password_;
            send_all(conn.get(), answer);
            OPENSSL_cleanse(answer.data(), answer.size());
        } else {
            send_all(conn.get(), "U");
        }
    }
}

// ---- helper side ------------------------------------------------------------

namespace {

// The protocol is: send the prompt, shut down writing so the server's read ends, then read the
// reply. Every failure maps to "U", which makes the caller fall back to the terminal.
std::string ask_channel(const char* socket_path, const char* prompt) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (!fd.valid() || std::strlen(socket_path) >= sizeof addr.sun_path) return "U";
    std::strcpy(addr.sun_path, socket_path);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "U";
    send_all(fd.get(), prompt);
    ::shutdown(fd.get(), SHUT_WR);
    std::string reply = read_all(fd.get(), 8192, 5000);
    return reply.empty() ? "U" : reply;
}

// Asks the user in the session's own terminal.
int ask_user(const char* prompt) {
    // /dev/tty is the controlling terminal of the process. O_NOCTTY keeps the open from acquiring
    // a new one. Without a terminal, the helper exits with 1 and prints nothing.
    UniqueFd tty(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!tty.valid()) return 1;
    const char* kind = std::getenv("SSH_ASKPASS_PROMPT");
    // SSH_ASKPASS_PROMPT of "confirm" or "none" leaves echo on. Any other value, or none, hides
    // the typed text.
    bool secret = !(kind && (std::strcmp(kind, "confirm") == 0 || std::strcmp(kind, "none") == 0));
    (void)!::write(tty.get(), prompt, std::strlen(prompt));
    termios saved{}, quiet{};
    bool have = ::tcgetattr(tty.get(), &saved) == 0;
    if (have && secret) {
        quiet = saved;
        // Echo is turned off and canonical mode on, so the terminal hands over input a line at a
        // time without showing it.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ICANON;
        ::tcsetattr(tty.get(), TCSAFLUSH, &quiet);
    }
    std::string line;
    char c;
    ssize_t n;
    while ((n = ::read(tty.get(), &c, 1)) == 1 && c != '\n' && c != '\r') line.push_back(c);
    // Settings are restored before writing the line end, because the Enter key was not echoed.
    if (have && secret) ::tcsetattr(tty.get(), TCSAFLUSH, &saved);
    (void)!::write(tty.get(), "\r\n", 2);
    // Only a read error fails. End of input still prints whatever was typed, possibly an empty
    // line.
    if (n < 0) return 1;
    line.push_back('\n');
    bool ok = ::write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    OPENSSL_cleanse(line.data(), line.size());
    return ok ? 0 : 1;
}

}  // namespace

int run_askpass_helper(const char* prompt) {
    const char* socket_path = std::getenv(kAskpassSocketEnv);
    if (!prompt) prompt = "";
    std::string reply = socket_path ? ask_channel(socket_path, prompt) : "U";
    // A bare "P" (an empty password) does not count as an answer and falls through to the
    // terminal. Otherwise "Psecret" becomes "secret\n" on standard output, and the buffer is wiped
    // after the write.
    if (reply.size() > 1 && reply[0] == 'P') {
        reply.push_back('\n');
        bool ok = ::write(STDOUT_FILENO, reply.data() + 1, reply.size() - 1) ==
                  static_cast<ssize_t>(reply.size() - 1);
        OPENSSL_cleanse(reply.data(), reply.size());
        return ok ? 0 : 1;
    }
    return ask_user(prompt);
}

}  // namespace platform
