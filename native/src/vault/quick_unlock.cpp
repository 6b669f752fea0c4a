/*
 * Keeps the master key openable without a password by sealing it under a random device key held in
 * the desktop keyring. quick_protect looks the device key up, creates and stores one if none
 * exists, then wraps the master key and returns nonce followed by ciphertext and tag; a 32-byte
 * master gives a 60-byte blob. quick_unprotect reverses this with the stored key.
 * forget_device_key removes the key, after which no earlier blob can be opened.
 */
#include "vault/quick_unlock.h"

#include <algorithm>

#include "lib/log.h"
#include "platform/keyring.h"
#include "vault/master_key.h"

namespace vault {

namespace {

constexpr const char* kUnreachable = "no system keyring (Secret Service) is reachable";

// An unreachable keyring gets one fixed wording; any other keyring failure passes its own message
// through.
std::string reason_of(const platform::KeyringError& e) {
    return e.kind == platform::KeyringFailure::Unavailable ? std::string(kUnreachable) : e.message;
}

}  // namespace

bool quick_unlock_available() { return platform::keyring_available(); }

std::string quick_unprotect_failure(std::string_view reason) {
    return "Keyring unprotect failed (" + std::string(reason) +
           "). The blob was created for a different login keyring or the keyring was reset.";
}

std::expected<std::vector<unsigned char>, std::string> quick_protect(const SecretBytes& master) {
    SecretBytes device(platform::kDeviceKeySize);
    std::span<unsigned char, platform::kDeviceKeySize> device_span(device.data(), platform::kDeviceKeySize);
    auto found = platform::keyring_lookup_device_key(device_span);
    if (!found) {
        if (found.error().kind == platform::KeyringFailure::Unavailable)
            return std::unexpected(std::string(kQuickUnlockUnavailable));
        return std::unexpected("Keyring protect failed (" + found.error().message + ")");
    }
    // A lookup that succeeded but found nothing; the buffer still holds zeros and is replaced
    // below.
    if (!*found) {
        // First use on this login: a fresh key, stored before anything is
        // sealed with it, so no blob ever depends on a key that was not kept.
        SecretBytes fresh = random_bytes(platform::kDeviceKeySize);
        std::span<const unsigned char, platform::kDeviceKeySize> fresh_span(fresh.data(), platform::kDeviceKeySize);
        if (auto stored = platform::keyring_store_device_key(fresh_span); !stored) {
            if (stored.error().kind == platform::KeyringFailure::Unavailable)
                return std::unexpected(std::string(kQuickUnlockUnavailable));
            return std::unexpected("Keyring protect failed (" + stored.error().message + ")");
        }
        device = std::move(fresh);
    }
    Wrap sealed = wrap_master_key(device, master);
    // The nonce vector becomes the blob's first 12 bytes, and the ciphertext with its tag follows.
    std::vector<unsigned char> blob = std::move(sealed.nonce);
    blob.insert(blob.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
    return blob;
}

std::expected<SecretBytes, std::string> quick_unprotect(std::span<const unsigned char> blob) {
    SecretBytes device(platform::kDeviceKeySize);
    std::span<unsigned char, platform::kDeviceKeySize> device_span(device.data(), platform::kDeviceKeySize);
    auto found = platform::keyring_lookup_device_key(device_span);
    if (!found) return std::unexpected(quick_unprotect_failure(reason_of(found.error())));
    if (!*found) return std::unexpected(quick_unprotect_failure("device key not found"));
    // A blob too short to hold a nonce fails like a wrong key: both mean this
    // keyring cannot open it.
    const std::size_t nonce_size = std::min(blob.size(), kNonceSize);
    // For a 5-byte blob the nonce is all 5 bytes and the rest is empty; unwrap refuses the short
    // nonce, and the caller sees the same text as for a wrong key.
    auto master = unwrap_master_key(device, blob.first(nonce_size), blob.subspan(nonce_size));
    if (!master) return std::unexpected(quick_unprotect_failure("device key does not open the blob"));
    return std::move(*master);
}

void forget_device_key() {
    if (auto cleared = platform::keyring_clear_device_key(); !cleared)
        qlog::warn(qlog::kCore, "vault: device key left in the keyring: " + reason_of(cleared.error()));
}

}  // namespace vault
