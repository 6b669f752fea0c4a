/*
 * Releasing these records cleans up after a session: OwnedFile removes its path when dropped or
 * overwritten, SshSession raises its shared stop flag when destroyed, and next_generation hands
 * out numbers from one counter shared across the process.
 */
#include "terminal/session_records.h"

#include <system_error>

namespace terminal {

OwnedFile& OwnedFile::operator=(OwnedFile&& o) noexcept {
    if (this != &o) {
        // Moving the current path into a temporary deletes the previously owned file when this
        // block ends, before the other object's path is taken over.
        OwnedFile old(std::move(*this));
        path_ = std::exchange(o.path_, std::nullopt);
    }
    return *this;
}

OwnedFile::~OwnedFile() {
    if (!path_) return;
    std::error_code ec;  // already gone is fine
    std::filesystem::remove(*path_, ec);
}

SshSession::SshSession() = default;
SshSession::SshSession(SshSession&&) noexcept = default;
SshSession& SshSession::operator=(SshSession&&) noexcept = default;
SshSession::~SshSession() {
    if (stop) stop->store(true);
}

std::uint64_t next_generation() {
    static std::atomic<std::uint64_t> counter{0};
    // Pre-increment makes the first generation 1, distinct from the default 0 of an unregistered
    // record.
    return ++counter;
}

}  // namespace terminal
