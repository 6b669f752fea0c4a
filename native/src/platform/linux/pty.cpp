/*
 * Runs a program on a new pseudo-terminal and passes bytes to and from it. find_program resolves
 * the command by a PATH search. PtyProcess::spawn builds argv and the environment, forks, attaches
 * the child to the terminal's slave side, and learns of exec failure through a pipe; the parent
 * keeps the non-blocking master. Input goes through Writer, which writes directly while its queue
 * is empty and hands any remainder to a background thread that waits for POLLOUT. Output is read
 * from a duplicate of the master, and destruction stops the writer before ending the process
 * group.
 */
#include "platform/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

extern char** environ;

namespace platform {

namespace {

// Caps queued input at 4 << 20 = 4,194,304 bytes; a write that would go past it is refused.
constexpr std::size_t kMaxQueuedBytes = 4 << 20;

std::string errno_text(int e) { return std::strerror(e); }

// Ends a process group without making anyone wait: HUP now, KILL after a
// grace period, then reaped. The reaper runs on its own short-lived thread.
void end_and_reap(pid_t pid) {
    ::kill(-pid, SIGHUP);
    ::kill(pid, SIGHUP);
    // The negative pid reaches the whole process group, whose id equals pid because login_tty made
    // the child a session leader. The caller returns as soon as the signals are sent, and the wait
    // happens on the detached thread.
    std::thread([pid] {
        using namespace std::chrono;
        auto deadline = steady_clock::now() + milliseconds(500);
        while (steady_clock::now() < deadline) {
            // Checks every 10 ms for up to 500 ms, so a child that exits on HUP is reaped without
            // being killed. Otherwise the group is killed and a blocking waitpid reaps the child,
            // leaving no zombie.
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
            std::this_thread::sleep_for(milliseconds(10));
        }
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }).detach();
}

}  // namespace

std::expected<std::string, std::string> find_program(const std::string& program) {
    if (program.empty()) return std::unexpected(std::string("no program given"));
    auto executable = [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (program.find('/') != std::string::npos) {
        if (executable(program)) return program;
        // stat and access leave errno set when they fail; ENOENT is used if errno is zero.
        return std::unexpected(program + ": " + errno_text(errno ? errno : ENOENT));
    }
    const char* path = std::getenv("PATH");
    // When PATH is unset, a fixed list of three directories is searched.
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The <= test lets a trailing colon yield one last, empty element.
    while (start <= dirs.size()) {
        auto end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty element means the current directory, so PATH "/bin:" tries "/bin/prog" and then
        // "./prog".
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (executable(candidate)) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::unexpected(program + ": program not found");
}

// ---- writer ---------------------------------------------------------------

struct PtyProcess::Writer {
    // The master descriptor, borrowed from PtyProcess and not closed here.
    int fd;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> queue;
    // Total bytes held in queue; it is checked against kMaxQueuedBytes and lowered as drain
    // writes.
    std::size_t queued = 0;
    bool stopping = false;
    // Once set, every later write fails with broken_why, even after the queue has been cleared.
    bool broken = false;
    std::string broken_why;
    // Started only when data first has to be queued, and then kept until destruction.
    std::thread thread;

    explicit Writer(int f) : fd(f) {}

    // stopping is set under the lock so drain's wait predicate sees it, and then the thread is
    // joined. Queued bytes not yet written are dropped.
    ~Writer() {
        {
            std::lock_guard lk(mu);
            stopping = true;
        }
        cv.notify_all();
        if (thread.joinable()) thread.join();
    }

    // Writes what the terminal takes now; returns what is left.
    std::expected<std::string_view, std::string> write_now(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::write(fd, data.data(), data.size());
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // EAGAIN from the non-blocking master means the terminal buffer is full, so the
            // unwritten tail is returned instead of an error.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            return std::unexpected(errno_text(errno));
        }
        return data;
    }

    std::expected<void, std::string> write(std::string_view data) {
        std::unique_lock lk(mu);
        if (broken) return std::unexpected(broken_why);
        // Data is written directly only while nothing waits in the queue, which keeps bytes in
        // order behind earlier queued data.
        if (queue.empty()) {
            auto rest = write_now(data);
            if (!rest) {
                broken = true;
                broken_why = rest.error();
                return std::unexpected(rest.error());
            }
            data = *rest;
            if (data.empty()) return {};
        }
        // The refusal is all or nothing: with 4,194,000 bytes queued, a 500-byte remainder is
        // rejected and none of it is queued.
        if (queued + data.size() > kMaxQueuedBytes)
            return std::unexpected(std::string("the program is not reading its input"));
        queue.emplace_back(data);
        queued += data.size();
        if (!thread.joinable()) thread = std::thread([this] { drain(); });
        cv.notify_one();
        return {};
    }

    void drain() {
        std::unique_lock lk(mu);
        while (!stopping) {
            if (queue.empty()) {
                cv.wait(lk, [&] { return stopping || !queue.empty(); });
                continue;
            }
            // write() only appends, and a deque keeps references to existing elements valid on
            // append. Only this thread pops, so front stays valid while the lock is released.
            std::string& front = queue.front();
            lk.unlock();
            pollfd p{fd, POLLOUT, 0};
            // poll runs without the lock so write() can keep queuing. The 100 ms timeout bounds
            // how long a stop request waits to be seen.
            int r = ::poll(&p, 1, 100);
            lk.lock();
            // On a poll timeout or error, or a stop request, the loop goes back to test stopping.
            if (r <= 0 || stopping) continue;
            auto rest = write_now(front);
            if (!rest) {
                // After a write error the queue is discarded and broken is set, so later calls to
                // write() report broken_why.
                broken = true;
                broken_why = rest.error();
                queue.clear();
                queued = 0;
                continue;
            }
            // After a partial write the front string is trimmed, so the next pass starts at the
            // first unwritten byte.
            std::size_t written = front.size() - rest->size();
            queued -= written;
            if (rest->empty()) queue.pop_front();
            else front.erase(0, written);
        }
    }
};

// ---- process --------------------------------------------------------------

PtyProcess::PtyProcess(pid_t pid, UniqueFd master)
    : pid_(pid), master_(std::move(master)), writer_(std::make_unique<Writer>(master_.get())) {}

PtyProcess::~PtyProcess() {
    // The writer thread is joined before the process is ended, so no thread uses the master
    // afterwards. master_ itself closes later, when the members are destroyed.
    writer_.reset();
    end();
}

void PtyProcess::end() {
    // ended_ makes a second call do nothing, so the destructor does not signal again after an
    // explicit end().
    if (ended_) return;
    ended_ = true;
    end_and_reap(pid_);
}

std::expected<std::unique_ptr<PtyProcess>, std::string> PtyProcess::spawn(const PtySpawn& spec) {
    // Everything the child needs is made before fork: after it, only
    // async-signal-safe calls.
    auto program = find_program(spec.program);
    if (!program) return std::unexpected(program.error());
    // argv[0] is the name as the caller gave it, not the resolved path.
    std::vector<std::string> argv_store;
    argv_store.push_back(spec.program);
    argv_store.insert(argv_store.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        std::string_view name = entry.substr(0, eq);
        // Inherited TERM and any variable that extra_env names are dropped, so the values appended
        // below are the only ones. For example, extra_env {"LANG","C"} replaces the parent's LANG.
        bool overridden = name == "TERM";
        for (auto& [k, v] : spec.extra_env) overridden = overridden || name == k;
        if (!overridden) env_store.emplace_back(entry);
    }
    env_store.emplace_back("TERM=xterm-256color");
    for (auto& [k, v] : spec.extra_env) env_store.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    // An empty cwd starts the program in "/".
    std::string cwd = spec.cwd.empty() ? std::string("/") : spec.cwd.string();

    struct winsize ws {};
    ws.ws_row = spec.rows;
    ws.ws_col = spec.cols;
    int master = -1, slave = -1;
    // openpty sets the requested size, so the program sees the right rows and cols from its start.
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return std::unexpected(errno_text(errno));
    // Close-on-exec keeps these descriptors out of any other program this process runs.
    // login_tty's dup2 onto descriptors 0 to 2 does not copy the flag to the child's standard
    // streams.
    UniqueFd master_fd(master), slave_fd(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);

    // Exec failure travels back through this pipe; success closes it unread.
    int pipefd[2];
    // A successful execve closes the child's write end, and the parent's read then sees
    // end-of-file.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
    UniqueFd err_read(pipefd[0]), err_write(pipefd[1]);

    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(errno_text(errno));
    // In the child, a failure in login_tty or execve writes errno into the pipe and exits with
    // status 127.
    if (pid == 0) {
        ::close(master);
        ::close(pipefd[0]);
        // New session with the terminal as controlling tty, stdio on it.
        if (::login_tty(slave) != 0) {
            int e = errno;
            (void)!::write(pipefd[1], &e, sizeof e);
            ::_exit(127);
        }
        // The signal mask and an ignored SIGPIPE both survive exec, so both are reset to defaults
        // for the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // If cwd cannot be entered, the program starts in "/".
        if (::chdir(cwd.c_str()) != 0) (void)!::chdir("/");
        ::execve(program->c_str(), argv.data(), envp.data());
        int e = errno;
        (void)!::write(pipefd[1], &e, sizeof e);
        ::_exit(127);
    }
    // The parent must close its own write end, or the read below would never see end-of-file.
    slave_fd.reset();
    err_write.reset();
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(err_read.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    // A full int means exec failed, and the child is reaped before the error is returned. A read
    // of zero bytes means exec succeeded.
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        ::waitpid(pid, nullptr, 0);
        return std::unexpected(*program + ": " + errno_text(child_errno));
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // The master was switched to non-blocking just above, so Writer::write_now stops at EAGAIN
    // instead of blocking the caller.
    return std::unique_ptr<PtyProcess>(new PtyProcess(pid, std::move(master_fd)));
}

std::expected<UniqueFd, std::string> PtyProcess::read_fd() const {
    // The caller gets a separately closable descriptor. It shares status flags such as O_NONBLOCK
    // with master_, because both refer to one open file description.
    int fd = ::fcntl(master_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text(errno));
    return UniqueFd(fd);
}

std::expected<void, std::string> PtyProcess::resize(std::uint16_t rows, std::uint16_t cols) {
    struct winsize ws {};
    ws.ws_row = rows;
    ws.ws_col = cols;
    // Setting the size on the master makes the kernel send SIGWINCH to the terminal's foreground
    // process group.
    if (::ioctl(master_.get(), TIOCSWINSZ, &ws) != 0) return std::unexpected(errno_text(errno));
    return {};
}

std::expected<void, std::string> PtyProcess::write(std::string_view data) { return writer_->write(data); }

}  // namespace platform
