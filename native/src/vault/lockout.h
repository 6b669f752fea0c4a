#pragma once
// The failed-password counter that slows down guessing at the vault password.
// It lives in memory only: a restart clears it, which is acceptable because a
// restart costs the guesser far more than the lock times themselves.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace vault {

using LockoutClock = std::function<std::chrono::steady_clock::time_point()>;

struct LockoutState {
    std::uint32_t failures = 0;
    std::optional<std::chrono::steady_clock::time_point> locked_until;
};

// The lock time after the `failures`-th failure in a row (zero: no lock).
std::chrono::seconds lock_time_after(std::uint32_t failures);

// "Too many failed attempts — locked for {n}s." with n the whole seconds left, plus one.
std::string lockout_text(std::chrono::steady_clock::duration remaining);

class Lockout {
public:
    explicit Lockout(LockoutClock clock = [] { return std::chrono::steady_clock::now(); })
        : clock_(std::move(clock)) {}

    // The lock-out text while a lock is running; nothing when an attempt may go ahead.
    std::optional<std::string> check();
    void record_success();
    void record_failure();
    LockoutState snapshot();

    // Tests drive time by hand; the program keeps the monotonic clock.
    void set_clock(LockoutClock clock);
    void clear();

private:
    std::mutex mu_;
    LockoutState state_;
    LockoutClock clock_;
};

// The process-wide record the password unlock uses.
Lockout& vault_lockout();

}  // namespace vault
