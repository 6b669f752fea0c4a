#pragma once
// Programs in a pseudo-terminal: start, resize, write without blocking the
// caller, end. The output is read from a duplicate of the master (read_fd);
// its end shows as a read failing with EIO once the program and everything it
// started have closed the terminal.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

struct PtySpawn {
    std::string program;  // a name looked up on PATH, or a path
    std::vector<std::string> args;
    std::filesystem::path cwd;
    std::vector<std::pair<std::string, std::string>> extra_env;  // laid over ours
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
};

class PtyProcess {
public:
    // "…" failures: the reason only; callers add their own context.
    static std::expected<std::unique_ptr<PtyProcess>, std::string> spawn(const PtySpawn& spec);
    ~PtyProcess();  // ends the program (see end())
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    pid_t pid() const { return pid_; }
    // A second descriptor of the master for the output reader, which owns it.
    std::expected<UniqueFd, std::string> read_fd() const;
    std::expected<void, std::string> resize(std::uint16_t rows, std::uint16_t cols);

    // Writes everything, in order. What the terminal cannot take at once is
    // queued and written by a helper thread, so the caller never blocks on a
    // program that stopped reading. Fails when the terminal is gone or the
    // queue passes its bound.
    std::expected<void, std::string> write(std::string_view data);

    // SIGHUP to the program's process group now; SIGKILL after a short grace
    // if it is still there; reaped in the background. Idempotent.
    void end();

private:
    PtyProcess(pid_t pid, UniqueFd master);
    struct Writer;

    pid_t pid_;
    UniqueFd master_;
    std::unique_ptr<Writer> writer_;
    bool ended_ = false;
};

// Looks `program` up on PATH as exec would (a name with "/" is taken as a path).
std::expected<std::string, std::string> find_program(const std::string& program);

}  // namespace platform
