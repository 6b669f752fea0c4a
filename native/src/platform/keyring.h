#pragma once
// The user's desktop keyring (the Secret Service on the session bus), reduced
// to the one thing the vault needs from it: a 32-byte device key kept under a
// fixed label and attributes of this application. Nothing here ever shows a
// dialog: a locked keyring, a missing default keyring or a bus that does not
// answer is reported, never prompted for, and every call ends within a short
// deadline so no caller can hang on it.
#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace platform {

inline constexpr std::size_t kDeviceKeySize = 32;

enum class KeyringFailure {
    Unavailable,  // no session bus, or nothing owns or can start the Secret Service
    Locked,       // the keyring holding (or meant to hold) the key is locked
    TimedOut,     // the bus or the service did not answer before the deadline
    Failed,       // any other refusal; the message says which
};

struct KeyringError {
    KeyringFailure kind;
    std::string message;  // short, lower-case, fit to sit inside a sentence
};

// How long a reachability probe and a keyring operation may take at most.
inline constexpr std::chrono::milliseconds kKeyringProbeDeadline{500};
inline constexpr std::chrono::milliseconds kKeyringCallDeadline{5000};

// True when a session bus is reachable and the Secret Service's bus name has
// an owner or can be started on it. Never starts the service itself.
bool keyring_available();

// Reads the device key into `out`. Answers false when the keyring holds none.
std::expected<bool, KeyringError> keyring_lookup_device_key(std::span<unsigned char, kDeviceKeySize> out);

// Stores (or replaces) the device key in the default keyring, which must
// exist and be unlocked.
std::expected<void, KeyringError> keyring_store_device_key(std::span<const unsigned char, kDeviceKeySize> key);

// Removes every stored device key of this application; none is not an error.
std::expected<void, KeyringError> keyring_clear_device_key();

}  // namespace platform
