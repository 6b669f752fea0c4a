/*
 * Checks an SSH server's host key against an OpenSSH known_hosts file through libssh2, and trusts
 * and records a key on first contact. load reads the file and notes which key types are recorded
 * for the host name. hostkey_preference orders the host-key methods so that recorded types come
 * first. verify accepts a match and refuses a mismatch or a new type beside a recorded one.
 * Otherwise it appends the key through append, which also feeds the new line back into the
 * in-memory collection.
 */
#include "transfer/known_hosts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "lib/log.h"

namespace transfer {

namespace {

// The order in which load probes types; it also fixes the order of recorded_, and so of the
// preferred methods.
constexpr int kKeyTypes[] = {LIBSSH2_KNOWNHOST_KEY_ED25519, LIBSSH2_KNOWNHOST_KEY_ECDSA_256,
                             LIBSSH2_KNOWNHOST_KEY_ECDSA_384, LIBSSH2_KNOWNHOST_KEY_ECDSA_521,
                             LIBSSH2_KNOWNHOST_KEY_SSHRSA, LIBSSH2_KNOWNHOST_KEY_SSHDSS};

// Maps the session's key type to the known-host key flag; 0 marks a type with no mapping, which
// verify refuses.
int key_type_of(int hostkey_type) {
    switch (hostkey_type) {
        case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
        case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
        case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
        default: return 0;
    }
}

// The host-key signature methods that prove a key of each recorded type.
std::vector<std::string> methods_for(int key_type) {
    switch (key_type) {
        case LIBSSH2_KNOWNHOST_KEY_ED25519: return {"ssh-ed25519"};
        case LIBSSH2_KNOWNHOST_KEY_ECDSA_256: return {"ecdsa-sha2-nistp256"};
        case LIBSSH2_KNOWNHOST_KEY_ECDSA_384: return {"ecdsa-sha2-nistp384"};
        case LIBSSH2_KNOWNHOST_KEY_ECDSA_521: return {"ecdsa-sha2-nistp521"};
        // An RSA key can be proven by the SHA-2 signatures or by ssh-rsa, listed here with SHA-512
        // first.
        case LIBSSH2_KNOWNHOST_KEY_SSHRSA: return {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
        case LIBSSH2_KNOWNHOST_KEY_SSHDSS: return {"ssh-dss"};
        default: return {};
    }
}

// The key blob starts with its type name as an SSH string.
std::string blob_type(const char* key, std::size_t len) {
    // Reads the big-endian 32-bit length prefix; a zero length, a length past the blob, or one
    // over 64 gives an empty name, which verify treats as unsupported.
    if (len < 4) return {};
    auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(key[i])); };
    std::uint32_t n = (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
    if (n == 0 || n > len - 4 || n > 64) return {};
    return std::string(key + 4, n);
}

std::string base64(const char* data, std::size_t len) {
    // EVP_EncodeBlock writes 4 bytes for every 3 input bytes, rounded up, plus a terminating NUL;
    // for example 51 bytes need 68 plus 1, and the resize drops the NUL.
    std::string out(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data), static_cast<int>(len));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

std::string last_error(LIBSSH2_SESSION* session) {
    char* msg = nullptr;
    int len = 0;
    // With want_buf 0 the message is not handed over as an owned copy, so it is copied into the
    // returned string here.
    int code = libssh2_session_last_error(session, &msg, &len, 0);
    return "[Session(" + std::to_string(code) + ")] " + std::string(msg ? msg : "", len > 0 ? len : 0);
}

}  // namespace

// Lower-cases ASCII letters only; port 22 uses the bare name and any other port the bracketed
// form, so ("Example.com", 2222) gives "[example.com]:2222".
std::string KnownHosts::entry_name(std::string_view hostname, int port) {
    std::string host(hostname);
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (port == 22) return host;
    return "[" + host + "]:" + std::to_string(port);
}

std::expected<KnownHosts, std::string> KnownHosts::load(LIBSSH2_SESSION* session, std::filesystem::path file,
                                                        std::string name) {
    KnownHosts k;
    k.file_ = std::move(file);
    k.name_ = std::move(name);
    // The collection is tied to this session; if it cannot be created, load fails before the file
    // is read.
    k.hosts_ = libssh2_knownhost_init(session);
    if (!k.hosts_) return std::unexpected("Host key check failed: " + last_error(session));

    int fd = ::open(k.file_.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file is not an error: it loads as empty with nothing recorded, so verify will
    // trust and append the first key.
    if (fd < 0 && errno != ENOENT)
        return std::unexpected("Host key check failed: cannot read " + k.file_.string() + ": " + std::strerror(errno));
    if (fd >= 0) {
        std::string content;
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            // An interrupted read is retried; any other read error closes the file and fails the
            // load.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                int e = errno;
                ::close(fd);
                return std::unexpected("Host key check failed: cannot read " + k.file_.string() + ": " +
                                       std::strerror(e));
            }
            if (n == 0) break;
            content.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        // An empty or newline-terminated file needs no separator before an appended entry.
        k.ends_in_newline_ = content.empty() || content.back() == '\n';
        std::size_t start = 0;
        while (start < content.size()) {
            std::size_t end = content.find('\n', start);
            if (end == std::string::npos) end = content.size();
            std::string_view line(content.data() + start, end - start);
            // For CRLF files the carriage return is dropped before parsing.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!line.empty())  // a line libssh2 cannot parse is skipped, the rest still count
                k.read_line(line);
            start = end + 1;
        }
    }

    // Which key types are recorded for this host: a probe key of each type
    // answers "mismatch" when the host has an entry of that type.
    for (int type : kKeyTypes) {
        struct libssh2_knownhost* found = nullptr;
        // A port of -1 leaves the port out of the lookup, since the name already carries it; a
        // match counts as recorded just like a mismatch.
        int rc = libssh2_knownhost_checkp(k.hosts_, k.name_.c_str(), -1, "AAAA", 4,
                                          LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_BASE64 | type,
                                          &found);
        if (rc == LIBSSH2_KNOWNHOST_CHECK_MISMATCH || rc == LIBSSH2_KNOWNHOST_CHECK_MATCH) k.recorded_.push_back(type);
    }
    return k;
}

void KnownHosts::read_line(std::string_view line) {
    // libssh2 looks one byte past the given length for a line feed (and then
    // drops the key's last character), so it gets its own terminated copy.
    std::string copy(line);
    (void)libssh2_knownhost_readline(hosts_, copy.c_str(), copy.size(), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
}

// The source gives up its libssh2 handle, so only one object ever frees it.
KnownHosts::KnownHosts(KnownHosts&& o) noexcept
    : hosts_(std::exchange(o.hosts_, nullptr)),
      file_(std::move(o.file_)),
      name_(std::move(o.name_)),
      ends_in_newline_(o.ends_in_newline_),
      recorded_(std::move(o.recorded_)) {}

KnownHosts::~KnownHosts() {
    if (hosts_) libssh2_knownhost_free(hosts_);
}

std::string KnownHosts::hostkey_preference(LIBSSH2_SESSION* session) const {
    // Returns empty when no type is recorded for this host.
    if (recorded_.empty()) return {};
    const char** algs = nullptr;
    // The list of supported host-key methods is allocated by libssh2 and freed with libssh2_free
    // once copied.
    int count = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &algs);
    std::vector<std::string> supported;
    for (int i = 0; i < count; ++i) supported.emplace_back(algs[i]);
    if (algs) libssh2_free(session, algs);
    std::vector<std::string> preferred;
    // Methods for recorded types come first, in kKeyTypes order and only when supported, followed
    // by every other supported method in libssh2's order; a recorded RSA entry therefore starts
    // the string with "rsa-sha2-512,rsa-sha2-256,ssh-rsa".
    for (int type : recorded_)
        for (auto& m : methods_for(type))
            if (std::find(supported.begin(), supported.end(), m) != supported.end()) preferred.push_back(m);
    for (auto& m : supported)
        if (std::find(preferred.begin(), preferred.end(), m) == preferred.end()) preferred.push_back(m);
    std::string out;
    for (auto& m : preferred) out += (out.empty() ? "" : ",") + m;
    return out;
}

std::expected<void, std::string> KnownHosts::verify(LIBSSH2_SESSION* session) {
    std::size_t len = 0;
    int type = 0;
    // The raw key blob and type of the host key negotiated in the handshake.
    const char* key = libssh2_session_hostkey(session, &len, &type);
    if (!key || len == 0) return std::unexpected("Host key check failed: " + last_error(session));
    int key_type = key_type_of(type);
    std::string type_name = blob_type(key, len);
    // Both the flag and the blob's type name are needed: the flag for the lookup, the name for
    // messages and for the recorded line.
    if (key_type == 0 || type_name.empty())
        return std::unexpected("Host key check failed: " + name_ + " offered a host key of an unsupported type");

    struct libssh2_knownhost* found = nullptr;
    // Raw encoding this time, since the blob is binary rather than base64.
    int rc = libssh2_knownhost_checkp(hosts_, name_.c_str(), -1, key, len,
                                      LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | key_type, &found);
    switch (rc) {
        case LIBSSH2_KNOWNHOST_CHECK_MATCH: return {};
        case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
            return std::unexpected("Host key verification failed: the " + type_name + " host key of " + name_ +
                                   " does not match the key recorded for it in " + file_.string() +
                                   ". The server may have been reinstalled, or someone may be intercepting the "
                                   "connection; remove the old entry only if you trust the new key.");
        // Not found falls through to trust-on-first-use, but only when no other key type is
        // recorded for this name.
        case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND: break;
        default: return std::unexpected("Host key check failed: " + last_error(session));
    }
    if (!recorded_.empty())
        return std::unexpected("Host key verification failed: " + name_ + " offered a " + type_name +
                               " host key, but " + file_.string() +
                               " records a key of another type for it. Refusing to trust a new key type.");
    // One OpenSSH-format line, "name type base64" with a trailing newline, which append relies on.
    std::string line = name_ + " " + type_name + " " + base64(key, len) + "\n";
    // A failed write is only logged: the key is accepted for this connection but not remembered.
    if (auto ok = append(line); !ok)
        qlog::warn(qlog::kCore, "known hosts: could not record " + name_ + ": " + ok.error());
    return {};
}

std::expected<void, std::string> KnownHosts::append(std::string_view line) {
    auto folder = file_.parent_path();
    // Creates only the last folder level, with mode 0700; an existing folder is fine, and a
    // missing parent makes the append fail.
    if (!folder.empty() && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(std::string("cannot create ") + folder.string() + ": " + std::strerror(errno));
    // O_APPEND writes at the end of the file; a newly created file gets mode 0600.
    int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    std::string text;
    // Adds a separator when the file's last line had no newline, so the new entry does not join
    // that line.
    if (!ends_in_newline_) text += '\n';
    text += line;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes also counts as failure, which ends the loop.
        if (n <= 0) {
            int e = errno;
            ::close(fd);
            return std::unexpected(std::string(std::strerror(e)));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
    // After a successful append the file ends in a newline, so later appends add no separator.
    ends_in_newline_ = true;
    // Later checks in this process see the host as recorded.
    read_line(line.substr(0, line.size() - 1));
    return {};
}

}  // namespace transfer
