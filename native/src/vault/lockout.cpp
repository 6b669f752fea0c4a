/*
 * Counts consecutive failed password attempts and turns the count into a lock deadline taken from
 * an injectable clock. A check reports the remaining time as text, and a success clears
 * everything. Each method holds the mutex, so threads can share the one record.
 */
#include "vault/lockout.h"

#include <limits>

namespace vault {

std::chrono::seconds lock_time_after(std::uint32_t failures) {
    if (failures < 5) return std::chrono::seconds(0);
    // Failures 5 to 9 lock for 5 to 25 seconds; the 7th gives (7-4)*5=15.
    if (failures < 10) return std::chrono::seconds((failures - 4) * 5);
    return std::chrono::seconds(300);
}

std::string lockout_text(std::chrono::steady_clock::duration remaining) {
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
    if (whole < 0) whole = 0;
    // Adding one makes 2.4s left read as 3s, so a lock about to expire never reads 0s.
    return "Too many failed attempts — locked for " + std::to_string(whole + 1) + "s.";
}

std::optional<std::string> Lockout::check() {
    std::lock_guard lock(mu_);
    if (!state_.locked_until) return std::nullopt;
    auto now = clock_();
    if (*state_.locked_until <= now) return std::nullopt;
    return lockout_text(*state_.locked_until - now);
}

void Lockout::record_success() {
    std::lock_guard lock(mu_);
    state_ = {};
}

void Lockout::record_failure() {
    std::lock_guard lock(mu_);
    if (state_.failures < std::numeric_limits<std::uint32_t>::max()) ++state_.failures;
    auto wait = lock_time_after(state_.failures);
    // The count outlives an expired lock, so the next failure locks for longer.
    if (wait.count() > 0) state_.locked_until = clock_() + wait;
}

LockoutState Lockout::snapshot() {
    std::lock_guard lock(mu_);
    return state_;
}

void Lockout::set_clock(LockoutClock clock) {
    std::lock_guard lock(mu_);
    clock_ = std::move(clock);
}

void Lockout::clear() {
    std::lock_guard lock(mu_);
    state_ = {};
}

Lockout& vault_lockout() {
    static Lockout record;
    return record;
}

}  // namespace vault
