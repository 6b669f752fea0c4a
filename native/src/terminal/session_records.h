#pragma once
// Live session records kept in AppState under their connection ids. Releasing
// a record ends its session: the reader is told to stop, the program in the
// pseudo-terminal is ended, and an SSH session's key file and password channel
// are removed — so every way a session leaves its registry cleans up the same.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/askpass.h"
#include "platform/pty.h"

namespace terminal {



// A file deleted when its owner is released.
class OwnedFile {
public:
    OwnedFile() = default;
    explicit OwnedFile(std::filesystem::path p) : path_(std::move(p)) {}
    OwnedFile(OwnedFile&& o) noexcept : path_(std::exchange(o.path_, std::nullopt)) {}
    OwnedFile& operator=(OwnedFile&& o) noexcept;
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;
    ~OwnedFile();
    const std::optional<std::filesystem::path>& path() const { return path_; }

private:
    std::optional<std::filesystem::path> path_;
};

struct SshSession {
    std::uint64_t generation = 0;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    OwnedFile key_file;
    std::unique_ptr<platform::AskpassServer> askpass;
    std::unique_ptr<platform::PtyProcess> pty;  // released first: the program ends before its files go

    SshSession();
    SshSession(SshSession&&) noexcept;
    SshSession& operator=(SshSession&&) noexcept;
    ~SshSession();
};

struct LocalTerminal {
    std::uint64_t generation = 0;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<platform::PtyProcess> pty;

    LocalTerminal() = default;
    LocalTerminal(LocalTerminal&&) noexcept = default;
    LocalTerminal& operator=(LocalTerminal&&) noexcept = default;
    ~LocalTerminal() {
        if (stop) stop->store(true);
    }
};

// A fresh generation for each session, so a reader can tell its own session
// from a successor registered under the same id.
std::uint64_t next_generation();

}  // namespace terminal
