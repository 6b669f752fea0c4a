#pragma once
// A live SFTP connection kept in AppState under its connection id: the SSH
// session (which owns the connected socket) and the SFTP channel on it.
// Releasing the record shuts the channel down, frees the session and closes
// the socket, so every way a connection leaves its registry cleans up the same.
#include <utility>

#include "platform/unique_fd.h"

struct _LIBSSH2_SESSION;
struct _LIBSSH2_SFTP;

namespace transfer {

class SftpConnection {
public:
    SftpConnection() = default;
    SftpConnection(platform::UniqueFd socket, _LIBSSH2_SESSION* session, _LIBSSH2_SFTP* sftp)
        : socket_(std::move(socket)), session_(session), sftp_(sftp) {}
    SftpConnection(SftpConnection&& o) noexcept
        : socket_(std::move(o.socket_)),
          session_(std::exchange(o.session_, nullptr)),
          sftp_(std::exchange(o.sftp_, nullptr)) {}
    SftpConnection& operator=(SftpConnection&& o) noexcept {
        if (this != &o) {
            release();
            socket_ = std::move(o.socket_);
            session_ = std::exchange(o.session_, nullptr);
            sftp_ = std::exchange(o.sftp_, nullptr);
        }
        return *this;
    }
    SftpConnection(const SftpConnection&) = delete;
    SftpConnection& operator=(const SftpConnection&) = delete;
    ~SftpConnection() { release(); }

    _LIBSSH2_SESSION* session() const { return session_; }
    _LIBSSH2_SFTP* sftp() const { return sftp_; }
    void attach_sftp(_LIBSSH2_SFTP* sftp) { sftp_ = sftp; }

private:
    void release();  // channel, then session, then socket

    platform::UniqueFd socket_;
    _LIBSSH2_SESSION* session_ = nullptr;
    _LIBSSH2_SFTP* sftp_ = nullptr;
};

}  // namespace transfer
