#include "transfer/sftp_errors.h"

#include <cstring>

namespace transfer {

std::string session_error(LIBSSH2_SESSION* session) {
    char* msg = nullptr;
    int len = 0;
    int code = session ? libssh2_session_last_error(session, &msg, &len, 0) : LIBSSH2_ERROR_ALLOC;
    std::string text = msg && len > 0 ? std::string(msg, static_cast<std::size_t>(len)) : std::string("unknown error");
    return "[Session(" + std::to_string(code) + ")] " + text;
}

std::string sftp_status_message(unsigned long status) {
    static constexpr const char* kMessages[] = {
        "ok", "end of file", "no such file", "permission denied", "failure", "bad message", "no connection",
        "connection lost", "operation unsupported", "invalid handle", "no such path", "file already exists",
        "file is write protected", "no media available", "no space on filesystem", "quota exceeded",
        "unknown principal", "lock conflict", "directory not empty", "not a directory", "invalid filename",
        "link loop"};
    if (status >= 1 && status < std::size(kMessages)) return kMessages[status];
    return "unknown error";
}

std::string sftp_error(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp) {
    if (session && sftp && libssh2_session_last_errno(session) == LIBSSH2_ERROR_SFTP_PROTOCOL) {
        unsigned long status = libssh2_sftp_last_error(sftp);
        return "[SFTP(" + std::to_string(status) + ")] " + sftp_status_message(status);
    }
    return session_error(session);
}

std::string system_error(int err) { return std::strerror(err); }

}  // namespace transfer
