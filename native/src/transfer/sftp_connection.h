#pragma once
// A live SFTP connection kept in AppState under its connection id. Its members
// arrive with the file-transfer code that fills them.

namespace transfer {

struct SftpConnection {};

}  // namespace transfer
