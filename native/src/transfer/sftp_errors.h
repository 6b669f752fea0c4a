#pragma once
// How library failures read in the answers: "[Session(-18)] Authentication
// failed…" for libssh2's own errors, "[SFTP(2)] no such file" when the server
// answered with an SFTP status.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <string>
#include <string_view>

namespace transfer {

std::string session_error(LIBSSH2_SESSION* session);
// The last failure on the channel: an SFTP status when the server sent one.
std::string sftp_error(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp);
std::string sftp_status_message(unsigned long status);

// The error a remote path with a NUL byte gets: it cannot be sent as it is.
inline constexpr std::string_view kNulPathError = "[Session(-34)] path provided contains a 0 byte";

// errno as the system words it.
std::string system_error(int err);

}  // namespace transfer
