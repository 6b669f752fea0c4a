// File transfer throughput on the loopback sshd fixture, in one run: a 1 GiB
// upload and download through the core's commands beside OpenSSH's sftp
// client (-B 32768 -R 64) moving the same file, and the listing of a folder
// with 10,000 entries. Prints MB/s and the core/OpenSSH ratios.
//
//   bench_sftp [--mib N]      (default 1024)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../tests/sshd_fixture.h"
#include "../tests/test_support.h"
#include "lib/dispatch.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lib::Json;

// CPU seconds (user + system) of this process, or of its waited-for children.
double cpu_seconds(int who) {
    // getrusage gives user and system times as timevals; the lambda turns each into seconds, so 2
    // s and 500000 µs give 2.5.
    rusage u{};
    ::getrusage(who, &u);
    auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A refused command comes back as an object holding a "rejected" text. The callers' success checks
// then fail on it, and its dump shows why.
Json run(testing_support::Core& core, std::string_view name, const Json& args) {
    auto a = testing_support::call(lib::program_commands(), core.app, name, args);
    bool ok = false;
    if (!a.ok) return Json{{"rejected", testing_support::error_text(a)}};
    return lib::parse_or_discard(a.json, ok);
}

// Writes pseudo-random data in 1 MiB blocks from a fixed seed, so every run moves the same
// content. The last block is cut to what remains: 2.5 MiB gives two whole blocks and half a third.
void make_file(const fs::path& p, std::size_t bytes) {
    std::vector<char> block(1 << 20);
    std::mt19937_64 rng(42);
    for (auto& c : block) c = static_cast<char>(rng());
    std::ofstream out(p, std::ios::binary);
    for (std::size_t done = 0; done < bytes; done += block.size()) {
        block[0] = static_cast<char>(done >> 20);  // no two blocks alike
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
    }
}

// Returns the wall time of one shell command. Any non-zero status ends the whole run, since a
// failed transfer would give a meaningless rate.
double timed_system(const std::string& cmd) {
    auto t = Clock::now();
    int rc = std::system(cmd.c_str());
    double s = seconds_since(t);
    if (rc != 0) {
        std::fprintf(stderr, "command failed (%d): %s\n", rc, cmd.c_str());
        std::exit(1);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mib = 1024;
    // The i + 1 < argc bound means a trailing "--mib" with no value is ignored and the default
    // stays.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--mib") == 0) mib = std::strtoull(argv[i + 1], nullptr, 10);
    // MiB to bytes: 1024 << 20 is 1 GiB. The rates below use decimal megabytes, so 1 GiB counts as
    // about 1073.7 MB.
    const std::size_t bytes = mib << 20;
    const double mb = static_cast<double>(bytes) / 1e6;

    testing_support::TempDir work;
    testing_support::ScopedEnv home("HOME", work.path().string());
    std::string why;
    auto server = testing_support::SshServer::start(why);
    if (!server) {
        std::fprintf(stderr, "sshd fixture: %s\n", why.c_str());
        return 1;
    }
    auto src = work.path() / "source.bin";
    auto remote = work.path() / "remote";
    auto back = work.path() / "back";
    fs::create_directories(remote);
    fs::create_directories(back);
    make_file(src, bytes);

    testing_support::Core core;
    Json host{{"hostname", "127.0.0.1"}, {"port", server->port()}, {"username", server->user()},
              {"privateKey", server->private_key()}};
    auto connected = run(core, "sftp_connect", Json{{"connectionId", "bench"}, {"host", host}});
    if (connected["success"] != true) {
        std::fprintf(stderr, "connect: %s\n", connected.dump().c_str());
        return 1;
    }

    // Process CPU readings bracket each phase: cpu1 - cpu0 is the upload's CPU and cpu2 - cpu1 the
    // download's. The connect that came before is in neither.
    double cpu0 = cpu_seconds(RUSAGE_SELF);
    auto t = Clock::now();
    auto up = run(core, "sftp_upload", Json{{"connectionId", "bench"}, {"localPath", src.string()},
                                            {"remotePath", (remote / "ours.bin").string()}});
    double ours_up = seconds_since(t);
    double cpu1 = cpu_seconds(RUSAGE_SELF);
    t = Clock::now();
    auto down = run(core, "sftp_download", Json{{"connectionId", "bench"}, {"remotePath", (remote / "ours.bin").string()},
                                                {"localPath", (back / "ours.bin").string()}});
    double ours_down = seconds_since(t);
    double cpu2 = cpu_seconds(RUSAGE_SELF);
    // The download's size is checked against the source, so a cut-short transfer that still
    // reports success fails the run.
    if (up["success"] != true || down["success"] != true || fs::file_size(back / "ours.bin") != bytes) {
        std::fprintf(stderr, "transfer failed: %s %s\n", up.dump().c_str(), down.dump().c_str());
        return 1;
    }
    fs::remove(remote / "ours.bin");
    fs::remove(back / "ours.bin");

    // OpenSSH's client through the fixture's wrapper (its own known_hosts,
    // no user configuration). A batch with no transfer measures the session
    // set-up, which is taken off the transfer times: the core's figures do
    // not include its connect either.
    std::string sftp = "sftp -q -B 32768 -R 64 -S " + (server->client_path_dir() / "ssh").string() +
                       " -o StrictHostKeyChecking=accept-new -o IdentitiesOnly=yes -i " +
                       server->private_key_path().string() + " -P " + std::to_string(server->port()) + " -b ";
    // Writes a batch file into the work folder and returns the full command line, with the
    // client's output discarded.
    auto batch = [&](const std::string& name, const std::string& text) {
        auto p = work.path() / name;
        std::ofstream(p) << text;
        return sftp + p.string() + " " + server->user() + "@127.0.0.1 >/dev/null";
    };
    std::string put = batch("put.batch", "put " + src.string() + " " + (remote / "openssh.bin").string() + "\n");
    std::string get = batch("get.batch", "get " + (remote / "openssh.bin").string() + " " + (back / "openssh.bin").string() + "\n");
    std::string idle = batch("idle.batch", "pwd\n");
    // The first connection is left out of the set-up timing because it is the one that adds the
    // host key (accept-new).
    timed_system(idle);  // records the host key
    std::vector<double> setups;
    for (int i = 0; i < 3; ++i) setups.push_back(timed_system(idle));
    std::sort(setups.begin(), setups.end());
    // Takes the median of three set-up runs after sorting: 120, 95 and 101 ms give 101 ms. That
    // figure is taken off each OpenSSH transfer.
    double setup = setups[1];
    // RUSAGE_CHILDREN counts only children already waited for. std::system waits, so child1 -
    // child0 is the CPU of the put batch's processes, set-up included.
    double child0 = cpu_seconds(RUSAGE_CHILDREN);
    double ssh_up = timed_system(put) - setup;
    double child1 = cpu_seconds(RUSAGE_CHILDREN);
    double ssh_down = timed_system(get) - setup;
    double child2 = cpu_seconds(RUSAGE_CHILDREN);
    if (fs::file_size(back / "openssh.bin") != bytes) {
        std::fprintf(stderr, "OpenSSH transfer incomplete\n");
        return 1;
    }
    fs::remove(remote / "openssh.bin");
    fs::remove(back / "openssh.bin");
    fs::remove(src);

    // 10,000 entries.
    auto many = work.path() / "many";
    fs::create_directories(many);
    // 10007 is prime and 7919 is not a multiple of it, so i * 7919 % 10007 gives 10,000 distinct
    // names in scrambled order. For example, i = 1 gives File-7919 and i = 2 gives File-5831. The
    // files are empty.
    for (int i = 0; i < 10000; ++i) std::ofstream(many / ("File-" + std::to_string(i * 7919 % 10007) + ".txt"));
    std::vector<double> lists;
    std::size_t listed = 0;
    for (int i = 0; i < 5; ++i) {
        t = Clock::now();
        auto list = run(core, "sftp_list", Json{{"connectionId", "bench"}, {"path", many.string()}});
        lists.push_back(seconds_since(t) * 1000);
        // Only the last run's count is kept; an answer that is not an array counts as 0 entries.
        listed = list.is_array() ? list.size() : 0;
    }
    // The five timings, in milliseconds, are sorted so that lists[2] is the median and lists[0]
    // and lists[4] are the extremes printed below.
    std::sort(lists.begin(), lists.end());
    run(core, "sftp_disconnect", Json{{"connectionId", "bench"}});

    std::printf("file: %zu MiB, loopback sshd (OpenSSH internal-sftp)\n", mib);
    // The ratio is core speed over OpenSSH speed, which equals OpenSSH time over core time. Core
    // at 4 s against OpenSSH at 5 s prints 125 %.
    std::printf("upload    core %8.1f MB/s   OpenSSH sftp %8.1f MB/s   ratio %5.1f %%\n", mb / ours_up,
                mb / ssh_up, 100.0 * ssh_up / ours_up);
    std::printf("download  core %8.1f MB/s   OpenSSH sftp %8.1f MB/s   ratio %5.1f %%\n", mb / ours_down,
                mb / ssh_down, 100.0 * ssh_down / ours_down);
    std::printf("OpenSSH session set-up taken off: %.0f ms\n", setup * 1000);
    // Client-side CPU is steadier than wall time on a shared machine (the
    // OpenSSH figures include its session set-up).
    std::printf("client CPU  upload core %.2f s, OpenSSH sftp+ssh %.2f s;  download core %.2f s, OpenSSH %.2f s\n",
                cpu1 - cpu0, child1 - child0, cpu2 - cpu1, child2 - child1);
    std::printf("sftp_list of %zu entries: median %.1f ms (min %.1f, max %.1f)\n", listed, lists[2], lists[0],
                lists[4]);
    return 0;
}
