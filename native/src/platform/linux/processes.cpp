/*
 * Finds the processes that hold a listening TCP socket on a port, and lets callers check and kill
 * them. pids_listening_on_port collects the socket inodes of LISTEN rows in /proc/net/tcp and
 * tcp6. It then searches the fd links of each numeric /proc entry for a "socket:[inode]" match.
 * is_own_program checks that a candidate runs this same executable file, judged by device and
 * inode, under the same user. kill_process sends SIGKILL.
 */
#include "platform/processes.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace platform {

namespace {

// Socket inodes of LISTEN sockets on `port` from one /proc/net table.
void listening_inodes(const char* table, std::uint16_t port, std::set<unsigned long>& out) {
    std::ifstream in(table);
    std::string line;
    // The first line of each table holds column titles, not a socket.
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
        if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode))
            continue;
        if (state != "0A") continue;  // TCP_LISTEN
        auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        unsigned p = 0;
        // The local address is hex "ADDR:PORT", so the text after the last colon is parsed in base
        // 16; "00000000:1F90" is port 8080.
        auto port_hex = std::string_view(local).substr(colon + 1);
        auto [end, ec] = std::from_chars(port_hex.data(), port_hex.data() + port_hex.size(), p, 16);
        if (ec != std::errc() || p != port) continue;
        unsigned long ino = 0;
        auto [e2, ec2] = std::from_chars(inode.data(), inode.data() + inode.size(), ino);
        if (ec2 == std::errc() && ino != 0) out.insert(ino);
    }
}

bool parse_pid(const char* name, pid_t& pid) {
    int v = 0;
    auto len = std::char_traits<char>::length(name);
    auto [end, ec] = std::from_chars(name, name + len, v);
    // Only all-digit positive names are pids, so entries such as "self" or "net" are skipped.
    if (ec != std::errc() || end != name + len || v <= 0) return false;
    pid = v;
    return true;
}

bool holds_any(pid_t pid, const std::set<unsigned long>& inodes) {
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        char target[64];
        std::string link = dir + "/" + e->d_name;
        // One byte of the 64 is kept back. A target longer than the buffer is cut short, which
        // usually makes it fail the "]" check below.
        ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        std::string_view t(target, static_cast<std::size_t>(n));
        if (!t.starts_with("socket:[") || !t.ends_with("]")) continue;
        unsigned long ino = 0;
        // Drops the 8-character "socket:[" prefix and the closing bracket, so "socket:[12345]"
        // yields "12345".
        auto num = t.substr(8, t.size() - 9);
        auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), ino);
        if (ec == std::errc() && inodes.count(ino)) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace

std::vector<pid_t> pids_listening_on_port(std::uint16_t port) {
    std::set<unsigned long> inodes;
    listening_inodes("/proc/net/tcp", port, inodes);
    listening_inodes("/proc/net/tcp6", port, inodes);
    std::vector<pid_t> pids;
    if (inodes.empty()) return pids;
    DIR* proc = ::opendir("/proc");
    // If /proc cannot be opened, the result is an empty list.
    if (!proc) return pids;
    while (dirent* e = ::readdir(proc)) {
        pid_t pid = 0;
        if (parse_pid(e->d_name, pid) && holds_any(pid, inodes)) pids.push_back(pid);
    }
    ::closedir(proc);
    // Returned in ascending pid order, whatever order readdir produced.
    std::sort(pids.begin(), pids.end());
    return pids;
}

bool is_own_program(pid_t pid) {
    // Same file (device and inode) rather than same name: a renamed or foreign
    // binary called like ours is never ended.
    struct stat mine {}, theirs {}, owner {};
    std::string base = "/proc/" + std::to_string(pid);
    // Any failed stat, such as for a process that has exited or one not readable by us, counts as
    // not ours. The user check compares the owner of /proc/<pid> with our real uid.
    if (::stat("/proc/self/exe", &mine) != 0) return false;
    if (::stat((base + "/exe").c_str(), &theirs) != 0) return false;
    if (::stat(base.c_str(), &owner) != 0) return false;
    return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino && owner.st_uid == ::getuid();
}

// SIGKILL cannot be caught or ignored; the result is false if the pid no longer exists or may not
// be signalled.
bool kill_process(pid_t pid) { return ::kill(pid, SIGKILL) == 0; }

}  // namespace platform
