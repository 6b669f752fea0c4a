// Opening an SFTP connection: resolve, connect (every address in turn within
// the connect budget), SSH handshake, host-key check against the user's
// known_hosts, one authentication method, the SFTP channel.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include <openssl/evp.h>

#include "catalogue/records.h"
#include "lib/result.h"
#include "platform/folders.h"
#include "transfer/commands.h"
#include "transfer/known_hosts.h"
#include "transfer/sftp_errors.h"
#include "transfer/sftp_internal.h"

namespace transfer {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kConnectBudget = std::chrono::seconds(10);
constexpr int kSocketTimeoutMs = 30000;
constexpr long kSessionTimeoutMs = 15000;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

// One non-blocking connect, waited for at most `limit`.
std::expected<platform::UniqueFd, int> connect_one(const addrinfo& ai, std::chrono::milliseconds limit) {
    platform::UniqueFd fd(::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol));
    if (!fd.valid()) return std::unexpected(errno);
    if (::connect(fd.get(), ai.ai_addr, ai.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return std::unexpected(errno);
        auto until = Clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return std::unexpected(ETIMEDOUT);
            pollfd p{fd.get(), POLLOUT, 0};
            int rc = ::poll(&p, 1, static_cast<int>(left));
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0) return std::unexpected(errno);
            if (rc == 0) return std::unexpected(ETIMEDOUT);
            break;
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return std::unexpected(errno);
        if (err != 0) return std::unexpected(err);
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// A host name goes into known_hosts as it is: nothing that could split or
// widen its entry (blanks, commas, patterns, control characters) gets there.
bool recordable_host_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == ',' || c == '*' || c == '?' || c == '!' || c == '#' || c == '|' ||
            c == '[' || c == ']' || c == '@')
            return false;
    }
    return true;
}

std::expected<platform::UniqueFd, std::string> open_socket(const std::string& hostname, std::uint16_t port) {
    if (!recordable_host_name(hostname))
        return std::unexpected("DNS resolution failed for " + hostname + ": invalid host name");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(hostname.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) {
        std::string why = rc == EAI_SYSTEM ? system_error(errno) : std::string(::gai_strerror(rc));
        return std::unexpected("DNS resolution failed for " + hostname + ": " + why);
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, ::freeaddrinfo);
    std::vector<const addrinfo*> addresses;
    for (auto* ai = list; ai; ai = ai->ai_next) addresses.push_back(ai);
    if (addresses.empty()) return std::unexpected("Could not resolve host " + hostname);

    // Each address gets an equal share of what is left of the budget, so one
    // that never answers cannot use up the time of the others.
    auto deadline = Clock::now() + kConnectBudget;
    int last = ETIMEDOUT;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        auto share = left / static_cast<long>(addresses.size() - i);
        auto fd = connect_one(*addresses[i], share);
        if (fd) return std::move(*fd);
        last = fd.error();
    }
    return std::unexpected(system_error(last));
}

void tune_socket(int fd) {
    int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{kSocketTimeoutMs / 1000, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Whether the key is RSA: a PEM "RSA PRIVATE KEY", or an OpenSSH-format key
// whose public part names ssh-rsa. Used only to explain a refusal.
bool is_rsa_key(std::string_view key) {
    if (key.find("BEGIN RSA PRIVATE KEY") != std::string_view::npos) return true;
    constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    auto b = key.find(kBegin);
    if (b == std::string_view::npos) return false;
    auto e = key.find("-----END", b + kBegin.size());
    if (e == std::string_view::npos) return false;
    std::string body;
    for (char c : key.substr(b + kBegin.size(), e - b - kBegin.size()))
        if (c != '\n' && c != '\r' && c != ' ') body += c;
    std::string raw(body.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                            reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
    if (n <= 0) return false;
    raw.resize(static_cast<std::size_t>(n));
    // The first 300 bytes hold the magic, cipher, kdf and the public key's type.
    return raw.substr(0, 300).find("ssh-rsa") != std::string::npos;
}

std::string rsa_explanation() {
    return ". This RSA key can only be offered with SHA-1 signatures (ssh-rsa), which OpenSSH 8.8 and later "
           "refuse by default: use an ed25519 or ECDSA key for file transfer, or a server that accepts ssh-rsa.";
}

std::expected<void, std::string> authenticate(LIBSSH2_SESSION* session, const catalogue::Host& host) {
    const std::string& user = host.username;
    bool has_key = host.private_key && !host.private_key->empty();
    if (has_key) {
        // The key goes to libssh2 from memory: no key file ever exists.
        std::string key = catalogue::normalise_key(*host.private_key);
        const char* passphrase = host.passphrase ? host.passphrase->c_str() : nullptr;
        int rc = libssh2_userauth_publickey_frommemory(session, user.data(), user.size(), nullptr, 0, key.data(),
                                                       key.size(), passphrase);
        OPENSSL_cleanse(key.data(), key.size());
        if (rc != 0) {
            std::string text = "Key auth failed: " + session_error(session);
            if (rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED || rc == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED) {
                if (is_rsa_key(*host.private_key)) text += rsa_explanation();
            }
            return std::unexpected(text);
        }
        return {};
    }
    if (host.password) {
        int rc = libssh2_userauth_password_ex(session, user.data(), static_cast<unsigned>(user.size()),
                                              host.password->data(), static_cast<unsigned>(host.password->size()),
                                              nullptr);
        if (rc != 0) return std::unexpected("Password auth failed: " + session_error(session));
        return {};
    }
    return std::unexpected(std::string("No authentication method provided"));
}

std::expected<SftpConnection, std::string> open_connection(const catalogue::Host& host) {
    auto socket = open_socket(host.hostname, host.port);
    if (!socket) return std::unexpected(socket.error());
    tune_socket(socket->get());
    int fd = socket->get();

    global_init();
    LIBSSH2_SESSION* session = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
    if (!session) return std::unexpected("Session error: " + session_error(nullptr));
    // From here the record owns the socket and the session: any early return
    // frees both.
    SftpConnection conn(std::move(*socket), session, nullptr);
    libssh2_session_set_blocking(session, 1);
    libssh2_session_set_timeout(session, kSessionTimeoutMs);

    auto known = KnownHosts::load(session, known_hosts_file(), KnownHosts::entry_name(host.hostname, host.port));
    if (!known) return std::unexpected(known.error());
    if (auto pref = known->hostkey_preference(session); !pref.empty())
        (void)libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, pref.c_str());

    if (libssh2_session_handshake(session, fd) != 0)
        return std::unexpected("SSH handshake failed: " + session_error(session));
    if (auto ok = known->verify(session); !ok) return std::unexpected(ok.error());
    if (auto ok = authenticate(session, host); !ok) return std::unexpected(ok.error());
    if (!libssh2_userauth_authenticated(session)) return std::unexpected(std::string("Authentication failed"));
    LIBSSH2_SFTP* sftp = libssh2_sftp_init(session);
    if (!sftp) return std::unexpected("SFTP open failed: " + session_error(session));
    conn.attach_sftp(sftp);
    return conn;
}

void sftp_connect(lib::CommandCall& call) {
    auto id = call.args.string("connectionId");
    if (!id) return call.reply.reject(id.error());
    auto host = call.args.record("host", catalogue::read_host);
    if (!host) return call.reply.reject(host.error());
    lib::App* app = &call.app;
    call.blocking([app, id = std::move(*id), host = std::move(*host)]() -> lib::Outcome {
        auto conn = open_connection(host);
        if (!conn) return lib::to_json(lib::OpResult::fail(conn.error()));
        auto map = app->state().sftp_connections->lock();
        (*map)[id] = std::move(*conn);  // a replaced connection is released here, under the lock
        return lib::to_json(lib::OpResult::ok());
    });
}

}  // namespace

std::filesystem::path known_hosts_file() { return platform::home_dir() / ".ssh" / "known_hosts"; }

void SftpConnection::release() {
    if (sftp_) libssh2_sftp_shutdown(std::exchange(sftp_, nullptr));
    if (session_) {
        LIBSSH2_SESSION* s = std::exchange(session_, nullptr);
        libssh2_session_disconnect(s, "Closed");
        libssh2_session_free(s);
    }
    socket_.reset();
}

void register_connect_command(lib::CommandTable& table) {
    table.add({"sftp_connect", lib::RunCode::AT, sftp_connect});
}

}  // namespace transfer
