// What opening the vault costs: a password unlock (one Argon2id derivation,
// 64 MiB, three passes, four lanes) and a recovery-phrase unlock (2048 rounds
// of PBKDF2-HMAC-SHA512 and one HKDF), each through the command the page
// calls, vault file read and all. The bare derivations run beside them so the
// file and dispatch share can be told apart; last, the keyring probe that the
// status answer pays.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include "lib/dispatch.h"
#include "platform/keyring.h"
#include "vault/master_key.h"

namespace {

struct Fixture {
    lib::QueueLoop loop;
    lib::Runtime runtime{1, 1};
    lib::App app{loop, runtime, {}};
    std::filesystem::path dir;
    std::string phrase;

    // A vault with a password wrap in a throw-away data folder, away from
    // any keyring.
    Fixture() {
        char tmpl[] = "/tmp/quorvel-bench-vault-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
        lib::Answer init = call("vault_init", {{"password", "correct horse battery staple"}, {"enableQuickUnlock", false}});
        if (!init.ok) {
            std::fprintf(stderr, "vault_init failed: %s\n", init.json.c_str());
            std::abort();
        }
        phrase = lib::Json::parse(init.json)["recovery_seed"];
    }
    ~Fixture() { std::filesystem::remove_all(dir); }

    lib::Answer call(std::string_view name, const lib::Json& args) {
        std::promise<lib::Answer> done;
        auto answer = done.get_future();
        lib::Reply reply([&](lib::Answer a) { done.set_value(std::move(a)); });
        lib::invoke_handler(lib::program_commands(), app, name, args, reply);
        return answer.get();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void expect_ok(const lib::Answer& a, benchmark::State& state) {
    if (!a.ok) state.SkipWithError(a.json.c_str());
}

void BM_vault_unlock_password(benchmark::State& state) {
    Fixture& f = fixture();
    const lib::Json args = {{"password", "correct horse battery staple"}};
    for (auto _ : state) expect_ok(f.call("vault_unlock_password", args), state);
}
BENCHMARK(BM_vault_unlock_password)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_vault_unlock_seed(benchmark::State& state) {
    Fixture& f = fixture();
    const lib::Json args = {{"seed", f.phrase}};
    for (auto _ : state) expect_ok(f.call("vault_unlock_seed", args), state);
}
BENCHMARK(BM_vault_unlock_seed)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_argon2id_derive(benchmark::State& state) {
    const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (auto _ : state) {
        auto key = vault::derive_password_key("correct horse battery staple", salt);
        benchmark::DoNotOptimize(key->data());
    }
}
BENCHMARK(BM_argon2id_derive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_phrase_key(benchmark::State& state) {
    auto phrase = vault::parse_recovery_phrase(fixture().phrase);
    for (auto _ : state) {
        auto key = vault::seed_to_master_key(*phrase);
        benchmark::DoNotOptimize(key.data());
    }
}
BENCHMARK(BM_phrase_key)->Unit(benchmark::kMillisecond)->UseRealTime();

// What `vault_status` adds to answer quick_unlock_available where no session
// bus is configured (the fixture leaves none): it must stay far below what
// a user could notice.
void BM_keyring_probe_without_bus(benchmark::State& state) {
    fixture();
    bool available = true;
    for (auto _ : state) available = platform::keyring_available();
    if (available) state.SkipWithError("a keyring answered; the figure would not be the one wanted");
}
BENCHMARK(BM_keyring_probe_without_bus)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A configured bus whose socket is gone (a stale session): the connection
// attempt is refused at once, behind the probe's watchdog.
void BM_keyring_probe_dead_socket(benchmark::State& state) {
    fixture();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-bench-bus", 1);
    bool available = true;
    for (auto _ : state) available = platform::keyring_available();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (available) state.SkipWithError("a keyring answered; the figure would not be the one wanted");
}
BENCHMARK(BM_keyring_probe_dead_socket)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
