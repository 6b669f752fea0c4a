/*
 * Wipes a SecretBytes buffer across its whole capacity before emptying it.
 */
#include "vault/secret_bytes.h"

#include <openssl/crypto.h>

namespace vault {

void SecretBytes::wipe() {
    if (bytes_.capacity() != 0) OPENSSL_cleanse(bytes_.data(), bytes_.capacity());
    bytes_.clear();
}

}  // namespace vault
