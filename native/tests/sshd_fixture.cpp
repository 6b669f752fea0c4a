/*
 * Starts a real sshd for tests inside a private temporary folder and tears it down again. start
 * writes host keys, a client key pair whose public half seeds authorized_keys, an sshd_config and
 * an ssh wrapper into that folder, then forks sshd in the foreground and polls its loopback port
 * until it accepts. Every accessor reads or appends files in the same folder, so they work only
 * while the object lives. The destructor terminates and reaps the child and deletes the folder, so
 * nothing the server wrote outlives the object.
 */
#include "sshd_fixture.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/net.h"
#include "test_support.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Output is discarded; the result is true only when std::system reports exit status 0.
bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A file that cannot be opened yields an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool port_open(int port) {
    auto addr = platform::parse_socket_address("127.0.0.1:" + std::to_string(port));
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr->storage), addr->length) == 0;
}

// A throwaway account with a password (root only; made once per machine).
std::optional<std::pair<std::string, std::string>> ensure_password_user() {
    // Only root can add accounts and set passwords, so other users get no password user.
    if (::geteuid() != 0) return std::nullopt;
    const std::string name = "quorveltest", password = "Tr0ub4dor-quorvel";
    // useradd runs only when no such account exists, so later starts reuse it, while chpasswd
    // below resets the password on every start.
    if (!::getpwnam(name.c_str()) && !run("useradd -m -s /bin/sh " + name)) return std::nullopt;
    if (!run("echo '" + name + ":" + password + "' | chpasswd")) return std::nullopt;
    return std::make_pair(name, password);
}

}  // namespace

// Default Options: SFTP on and a single ed25519 host key.
std::unique_ptr<SshServer> SshServer::start(std::string& why, const std::string& banner) {
    Options options;
    options.banner = banner;
    return start(why, options);
}

std::unique_ptr<SshServer> SshServer::start(std::string& why, const Options& options) {
    const std::string& banner = options.banner;
    const char* sshd = "/usr/sbin/sshd";
    // Checked before anything is created, so a machine without sshd gets a reason and no temporary
    // folder.
    if (::access(sshd, X_OK) != 0) {
        why = "sshd is not installed";
        return nullptr;
    }
    // From here the unique_ptr owns the server, so each early nullptr return runs the destructor,
    // which removes the folder; pid_ is still -1, so nothing is killed.
    std::unique_ptr<SshServer> s(new SshServer());
    // mkdtemp fills in the XXXXXX in place in tmpl's buffer, giving a unique folder.
    std::string tmpl = (fs::temp_directory_path() / "quorvel-sshd-XXXXXX").string();
    s->dir_ = ::mkdtemp(tmpl.data());
    fs::permissions(s->dir_, fs::perms::owner_all, fs::perm_options::replace);
    auto d = s->dir_;
    std::string host_keys;
    // One HostKey line per requested type, written in the order Options lists them.
    for (const auto& type : options.host_key_types) {
        // The ed25519 key keeps its old name: other tests read it.
        fs::path key = type == "ed25519" ? d / "host_key" : d / ("host_key_" + type);
        if (!run("ssh-keygen -q -t " + type + " -N '' -f " + key.string())) {
            why = "ssh-keygen failed";
            return nullptr;
        }
        host_keys += "HostKey " + key.string() + "\n";
    }
    // The client key has no passphrase so tests can log in without prompting.
    if (!run("ssh-keygen -q -t ed25519 -N '' -C quorvel-test -f " + (d / "id_ed25519").string())) {
        why = "ssh-keygen failed";
        return nullptr;
    }
    fs::copy_file(d / "id_ed25519.pub", d / "authorized_keys");
    struct passwd* pw = ::getpwuid(::geteuid());
    // Falls back to "root" when the effective uid has no passwd entry.
    s->user_ = pw ? pw->pw_name : "root";
    s->password_user_ = ensure_password_user();
    if (::geteuid() == 0) fs::create_directories("/run/sshd");
    if (!banner.empty()) std::ofstream(d / "banner") << banner;

    s->port_ = free_port();
    // Listens on loopback only. StrictModes is off so ownership checks on the temporary folder
    // cannot block key login. Keyboard-interactive is off, so password logins go through
    // PasswordAuthentication. The SFTP and Banner lines appear only when requested.
    std::ofstream(d / "sshd_config") << "Port " << s->port_ << "\n"
                                     << "ListenAddress 127.0.0.1\n"
                                     << host_keys
                                     << "PidFile " << (d / "sshd.pid").string() << "\n"
                                     << "AuthorizedKeysFile " << (d / "authorized_keys").string() << "\n"
                                     << "StrictModes no\nUsePAM no\nPermitRootLogin yes\n"
                                     << "PasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                                     << "PubkeyAuthentication yes\n"
                                     << (options.sftp ? "Subsystem sftp internal-sftp\n" : "")
                                     << "LogLevel ERROR\n"
                                     << (banner.empty() ? "" : "Banner " + (d / "banner").string() + "\n");

    fs::create_directories(d / "bin");
    // -F /dev/null ignores the user's ssh config, the known_hosts file lives in the folder, and
    // "$@" passes the caller's arguments through.
    std::ofstream(d / "bin/ssh") << "#!/bin/sh\nexec /usr/bin/ssh -F /dev/null -o UserKnownHostsFile="
                                 << (d / "known_hosts").string() << " -o GlobalKnownHostsFile=/dev/null \"$@\"\n";
    // Default replace mode leaves rwx for the owner only, enough to execute it.
    fs::permissions(d / "bin/ssh", fs::perms::owner_all);

    // With -D, sshd stays in the foreground, so pid_ is sshd itself and the destructor's kill and
    // waitpid reach it.
    s->pid_ = ::fork();
    if (s->pid_ == 0) {
        // Its log goes to a file, not into the test's output.
        int log = ::open((d / "sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        ::execl(sshd, sshd, "-D", "-e", "-f", (d / "sshd_config").c_str(), nullptr);
        ::_exit(127);
    }
    // Up to 100 polls 50 ms apart, about five seconds; the final check below decides.
    for (int i = 0; i < 100 && !port_open(s->port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!port_open(s->port_)) {
        why = "sshd did not start listening";
        return nullptr;
    }
    return s;
}

// waitpid reaps the child so no zombie is left; the error_code form keeps a failed removal from
// throwing out of the destructor.
SshServer::~SshServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::string SshServer::private_key() const { return slurp(dir_ / "id_ed25519"); }

// Same file naming as start; trailing newlines and CRs are stripped so the line can be compared or
// embedded.
std::string SshServer::host_key_line(const std::string& type) const {
    std::string line = slurp(type == "ed25519" ? dir_ / "host_key.pub" : dir_ / ("host_key_" + type + ".pub"));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

void SshServer::authorize(const std::string& public_key_line) const {
    // Appended with a newline only when missing, so each key stays on its own line.
    std::ofstream(dir_ / "authorized_keys", std::ios::app) << public_key_line << (public_key_line.ends_with('\n') ? "" : "\n");
}

// Linux /proc lists each thread's children; walking them depth first collects every descendant
// before anything is killed, and pid_ itself is never added to found, so the listener survives.
void SshServer::kill_sessions() const {
    // The server's descendants are its sessions; it keeps running itself.
    std::vector<pid_t> pending{pid_}, found;
    while (!pending.empty()) {
        pid_t p = pending.back();
        pending.pop_back();
        std::ifstream in("/proc/" + std::to_string(p) + "/task/" + std::to_string(p) + "/children");
        pid_t child;
        while (in >> child) {
            found.push_back(child);
            pending.push_back(child);
        }
    }
    for (pid_t p : found) ::kill(p, SIGKILL);
}

}  // namespace testing_support
