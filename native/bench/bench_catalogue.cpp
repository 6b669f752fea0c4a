// Listing recorded sessions through the command, as the history view does
// each time it is shown: 1,000 logs spread over 50 host folders.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <string>

#include "catalogue/session_log.h"
#include "lib/dispatch.h"

namespace {

namespace fs = std::filesystem;

// Gives each benchmark run its own temporary data folder. Commands are answered synchronously
// through the same dispatch table the program uses.
struct Fixture {
    lib::QueueLoop loop;
    lib::Runtime runtime{2, 4};
    lib::App app{loop, runtime, {}};
    fs::path home;

    // mkdtemp fills in the XXXXXX in place, so tmpl must be a mutable copy. XDG_DATA_HOME is then
    // pointed at the new folder, with overwrite on, for every command run afterwards.
    Fixture() {
        std::string tmpl = (fs::temp_directory_path() / "quorvel-bench-XXXXXX").string();
        home = ::mkdtemp(tmpl.data());
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(home, ec);
    }

    lib::Answer run(std::string_view name, const lib::Json& args) {
        // The promise is shared by copy into the Reply's callback, so it stays alive however long
        // that callback is kept. future.get() blocks until the handler answers, on whatever thread
        // that happens.
        auto promise = std::make_shared<std::promise<lib::Answer>>();
        auto future = promise->get_future();
        lib::Reply reply([promise](lib::Answer a) { promise->set_value(std::move(a)); });
        lib::invoke_handler(lib::program_commands(), app, name, args, reply);
        return future.get();
    }
};

void BM_session_log_list(benchmark::State& state) {
    Fixture f;
    const auto logs = static_cast<int>(state.range(0));
    // This setup runs outside the timed loop. i % 50 spreads the logs over 50 hosts, 20 each for
    // 1000 logs. Only the start answer is checked; the append and end answers are ignored.
    for (int i = 0; i < logs; ++i) {
        auto a = f.run("session_log_start", lib::Json{{"hostId", "h_" + std::to_string(i % 50)},
                                                      {"sessionId", "s-" + std::to_string(i)},
                                                      {"hostName", "web " + std::to_string(i % 50)},
                                                      {"hostAddress", "10.0.0." + std::to_string(i % 50) + ":22"},
                                                      {"username", "root"}});
        if (!a.ok) return state.SkipWithError(a.json.c_str());
        auto path = lib::Json::parse(a.json)["path"];
        f.run("session_log_append", lib::Json{{"logPath", path}, {"dir", "out"}, {"data", "$ uptime\r\n"}});
        f.run("session_log_end", lib::Json{{"logPath", path}, {"bytes", 10}});
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto a = f.run("session_log_list", lib::Json::object());
        if (!a.ok) return state.SkipWithError(a.json.c_str());
        bytes += a.json.size();
    }
    // The average answer size per listing, so a change in what the list returns shows beside the
    // timing.
    state.counters["answer_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_session_log_list)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
