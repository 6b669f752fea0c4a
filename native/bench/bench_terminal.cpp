// Output throughput of a local shell: the core's whole path (pseudo-terminal
// reader, UTF-8 decoder, event hand-off) beside a plain read loop over the
// same pseudo-terminal, in the same run.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "lib/dispatch.h"
#include "platform/pty.h"

namespace {

// 64 << 20 is 64 MiB.
constexpr std::size_t kFileBytes = 64 << 20;

// The file is written once per process, on first use, by the static's initialiser. Whole lines are
// written until the size reaches 64 MiB, so the file ends on a line break and may pass the mark by
// up to one line. Each line carries a three-byte UTF-8 character for the decoder.
const std::string& big_file() {
    static const std::string path = [] {
        std::string p = "/tmp/quorvel-bench-output.txt";
        std::ofstream out(p, std::ios::binary);
        std::string line = "The quick brown fox jumps over the lazy dog \xE2\x82\xAC 0123456789 abcdefghij\n";
        for (std::size_t n = 0; n < kFileBytes; n += line.size()) out << line;
        return p;
    }();
    return path;
}

// Opening at the end makes tellg the file's actual size, which the core benchmark uses instead of
// kFileBytes.
std::size_t file_size() {
    std::ifstream in(big_file(), std::ios::binary | std::ios::ate);
    return static_cast<std::size_t>(in.tellg());
}

void BM_raw_pty_read(benchmark::State& state) {
    std::vector<char> buf(32768);
    std::size_t total = 0;
    for (auto _ : state) {
        platform::PtySpawn spec{"cat", {big_file()}, "/", {}, 24, 80};
        auto pty = platform::PtyProcess::spawn(spec);
        auto fd = (*pty)->read_fd();
        for (;;) {
            pollfd p{fd->get(), POLLIN, 0};
            // A second with no output, or a poll error, ends the read. EAGAIN is retried, while
            // end of file or any other read error also ends it. Bytes add up over all iterations
            // to give the rate.
            if (::poll(&p, 1, 1000) <= 0) break;
            ssize_t n = ::read(fd->get(), buf.data(), buf.size());
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_raw_pty_read)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_core_local_shell_output(benchmark::State& state) {
    static lib::QueueLoop loop;
    static lib::Runtime runtime(2, 4);
    // The App is created once on the heap and never destroyed. Together with the static loop and
    // runtime, it lives for the whole process.
    static lib::App& app = *new lib::App(loop, runtime, {});
    std::mutex mu;
    std::condition_variable cv;
    std::size_t bytes = 0;
    bool done = false;
    // An event whose name starts with terminal-exit- marks the run done; any other event adds its
    // payload size. Each update wakes the waiter.
    app.events().set_sink([&](std::string name, std::string payload) {
        std::lock_guard lk(mu);
        if (name.starts_with("terminal-exit-")) done = true;
        else bytes += payload.size();
        cv.notify_all();
    });
    int run = 0;
    for (auto _ : state) {
        // Each iteration gets a new connection id: bench-0, bench-1 and so on.
        std::string id = "bench-" + std::to_string(run++);
        {
            // done is cleared under the lock before the spawn, so an exit from the previous
            // iteration cannot end this one's wait.
            std::lock_guard lk(mu);
            done = false;
        }
        lib::Reply reply([](lib::Answer) {});
        lib::invoke_handler(lib::program_commands(), app, "local_terminal_spawn",
                            lib::Json{{"connectionId", id}, {"shell", "cat"}, {"args", {big_file()}}}, reply);
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return done; });
        lk.unlock();
        lib::Reply kill([](lib::Answer) {});
        // The kill is sent only after the exit event has been seen.
        lib::invoke_handler(lib::program_commands(), app, "local_terminal_kill", lib::Json{{"connectionId", id}}, kill);
    }
    // The sink captures this frame's locals by reference, so it is removed before they go out of
    // scope.
    app.events().set_sink(nullptr);
    // Bytes of the file through the pipeline (payload bytes include JSON quoting).
    state.SetBytesProcessed(static_cast<int64_t>(file_size() * static_cast<std::size_t>(run)));
    state.counters["payload_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_core_local_shell_output)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
