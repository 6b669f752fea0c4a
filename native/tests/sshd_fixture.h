#pragma once
// A real OpenSSH server on a free loopback port, for tests of everything that
// speaks SSH (terminals, file transfer, group runs). It has its own host key,
// a throwaway client key pair authorised for the current user, and — when the
// tests run as root, as CI does — a throwaway password user.
//
// client_path_dir() holds an `ssh` wrapper that keeps the client away from the
// user's own configuration and known_hosts; put it first on PATH.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class SshServer {
public:
    struct Options {
        std::string banner;
        bool sftp = true;  // false: no SFTP subsystem at all
        // Host key types in the order sshd offers them ("ed25519", "rsa",
        // "ecdsa"); the first ed25519 key is the one known_hosts() records.
        std::vector<std::string> host_key_types{"ed25519"};
    };

    // nullptr (and the reason in `why`) when sshd cannot be started here.
    static std::unique_ptr<SshServer> start(std::string& why, const std::string& banner = "");
    static std::unique_ptr<SshServer> start(std::string& why, const Options& options);
    ~SshServer();

    // The server's public host key of `type` as "type base64 comment".
    std::string host_key_line(const std::string& type = "ed25519") const;
    std::filesystem::path private_key_path() const { return dir_ / "id_ed25519"; }
    // Lets another public key (one authorized_keys line) log in.
    void authorize(const std::string& public_key_line) const;
    // Ends every session the server is serving now (by process id), as a
    // dropped network would; the server keeps listening.
    void kill_sessions() const;

    int port() const { return port_; }
    const std::string& user() const { return user_; }  // the current user (key login)
    std::string private_key() const;                    // the authorised key's text
    std::filesystem::path client_path_dir() const { return dir_ / "bin"; }
    std::filesystem::path known_hosts() const { return dir_ / "known_hosts"; }
    // The password user, when one could be made.
    std::optional<std::pair<std::string, std::string>> password_user() const { return password_user_; }

private:
    std::filesystem::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
    std::string user_;
    std::optional<std::pair<std::string, std::string>> password_user_;
};

}  // namespace testing_support
