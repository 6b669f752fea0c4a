// Dispatch of a small synchronous command, in-process: name lookup, argument
// reading, the work and the compact JSON answer.
#include <benchmark/benchmark.h>

#include "lib/dispatch.h"

namespace {

// Holds the loop, runtime and App that every handler call below runs against. It is built once per
// benchmark, outside the timed loop.
struct Fixture {
    lib::QueueLoop loop;
    lib::Runtime runtime{1, 1};
    lib::App app{loop, runtime, {}};
};

void BM_dispatch_save_group(benchmark::State& state) {
    Fixture f;
    const auto& table = lib::program_commands();
    // The arguments are parsed once, so only dispatch and the handler's work are timed, not
    // parsing of the input.
    const lib::Json args = lib::Json::parse(R"({"group":{"id":"g_1","name":"Prod","color":"#22d3ee"}})");
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A fresh Reply is made each iteration. Its callback sums the answer sizes, so each answer
        // has a use, and DoNotOptimize after the loop keeps the sum alive.
        lib::Reply reply([&](lib::Answer a) { bytes += a.json.size(); });
        lib::invoke_handler(table, f.app, "save_group", args, reply);
    }
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_dispatch_save_group);

void BM_dispatch_generate_uuid(benchmark::State& state) {
    Fixture f;
    const auto& table = lib::program_commands();
    std::size_t bytes = 0;
    for (auto _ : state) {
        lib::Reply reply([&](lib::Answer a) { bytes += a.json.size(); });
        lib::invoke_handler(table, f.app, "generate_uuid", lib::Json::object(), reply);
    }
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_dispatch_generate_uuid);

void BM_unknown_command(benchmark::State& state) {
    Fixture f;
    const auto& table = lib::program_commands();
    for (auto _ : state) {
        // Uses a default-constructed Reply and a name the benchmark treats as unknown, so this
        // times the failed-lookup path. The call's result is kept from being optimized away.
        lib::Reply reply;
        benchmark::DoNotOptimize(lib::invoke_handler(table, f.app, "ssh_connectx", lib::Json(), reply));
    }
}
BENCHMARK(BM_unknown_command);

}  // namespace

BENCHMARK_MAIN();
