#pragma once
// Quick unlock: the master key sealed under a random device key that lives in
// the user's desktop keyring, which the login unlocks. The vault file's
// `dpapi` wrap holds the sealed key (the name is kept: stored files rely on
// it); the device key never touches the disk.
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "vault/secret_bytes.h"

namespace vault {

// Why quick unlock cannot be turned on: no keyring to keep the device key in.
inline constexpr const char* kQuickUnlockUnavailable =
    "Quick unlock is unavailable: no system keyring (Secret Service) is reachable";

// True when the keyring can be reached (bounded, well under a second).
bool quick_unlock_available();

// The `dpapi` blob: a 12-byte nonce, then the master key and its GCM tag
// under the device key. The device key is made on first use and reused.
// Errors: kQuickUnlockUnavailable, or "Keyring protect failed ({reason})".
std::expected<std::vector<unsigned char>, std::string> quick_protect(const SecretBytes& master);

// The master key back from a blob. Error: "Keyring unprotect failed
// ({reason}). The blob was created for a different login keyring or the
// keyring was reset."
std::expected<SecretBytes, std::string> quick_unprotect(std::span<const unsigned char> blob);

// The full unprotect text for a reason.
std::string quick_unprotect_failure(std::string_view reason);

// Removes the device key from the keyring; a keyring that cannot be reached
// or refuses is logged and otherwise ignored.
void forget_device_key();

}  // namespace vault
