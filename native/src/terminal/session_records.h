#pragma once
// Live session records kept in AppState under their connection ids. Their
// members (pseudo-terminal handles, child process, stop channel, key file)
// arrive with the session code that fills them.

namespace terminal {

struct SshSession {};
struct LocalTerminal {};

}  // namespace terminal
