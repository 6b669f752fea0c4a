#pragma once
// Handing a saved password to ssh without it ever touching the terminal, a
// command line, an environment block or a log: ssh asks an askpass helper
// (this program, started by ssh in helper mode), and the helper asks the
// session's private channel. The channel gives the password once, to the
// first password prompt; every other prompt the helper puts to the user in
// the session's own terminal.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

inline constexpr const char* kAskpassSocketEnv = "QUORVEL_ASKPASS_SOCKET";

class AskpassServer {
public:
    // Listens on a fresh socket in `folder` (which must be private).
    static std::expected<std::unique_ptr<AskpassServer>, std::string> start(const std::filesystem::path& folder,
                                                                           std::string password);
    ~AskpassServer();  // stops, removes the socket, wipes the password

    // What ssh's environment needs: SSH_ASKPASS, SSH_ASKPASS_REQUIRE, the socket.
    std::vector<std::pair<std::string, std::string>> environment() const;
    const std::filesystem::path& socket_path() const { return path_; }

private:
    AskpassServer() = default;
    void serve();

    std::filesystem::path path_;
    std::string password_;
    bool given_ = false;
    UniqueFd listen_;
    UniqueFd wake_read_, wake_write_;
    std::thread thread_;
};

// The helper side: run when this program is started by ssh as its askpass
// program. Prints the answer for `prompt` on standard output; returns the
// process exit code.
int run_askpass_helper(const char* prompt);

// This program's own executable, for ssh to start as the helper.
std::string own_executable();

}  // namespace platform
