#pragma once
// The user's OpenSSH known-hosts file, shared with the terminal's ssh client.
// It is read line by line (lines libssh2 cannot parse — @cert-authority,
// @revoked, unknown key types — are skipped, never dropped from the file) and
// a new host is appended as one line: the file is never rewritten.
#include <libssh2.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace transfer {

class KnownHosts {
public:
    // The entry name OpenSSH uses: the host lower-cased, as "[host]:port"
    // when the port is not 22.
    static std::string entry_name(std::string_view hostname, int port);

    // Reads `file` (a missing file reads as empty). Fails when the file exists
    // but cannot be read.
    static std::expected<KnownHosts, std::string> load(LIBSSH2_SESSION* session, std::filesystem::path file,
                                                       std::string name);
    KnownHosts(KnownHosts&& o) noexcept;
    KnownHosts& operator=(KnownHosts&&) = delete;
    KnownHosts(const KnownHosts&) = delete;
    ~KnownHosts();

    // The host-key methods to offer, the types already recorded for this host
    // first, so a server (or someone in between) cannot get a key of another
    // type trusted on first use. Empty when nothing is recorded.
    std::string hostkey_preference(LIBSSH2_SESSION* session) const;

    // After the handshake: a recorded key must match; a host not recorded at
    // all is appended and accepted; anything else is refused.
    std::expected<void, std::string> verify(LIBSSH2_SESSION* session);

    const std::vector<int>& recorded_types() const { return recorded_; }

private:
    KnownHosts() = default;
    std::expected<void, std::string> append(std::string_view line);
    void read_line(std::string_view line);

    LIBSSH2_KNOWNHOSTS* hosts_ = nullptr;
    std::filesystem::path file_;
    std::string name_;
    bool ends_in_newline_ = true;  // an empty or missing file counts as ending in one
    std::vector<int> recorded_;    // LIBSSH2_KNOWNHOST_KEY_* recorded for name_
};

}  // namespace transfer
