/* PBKDF2-HMAC-SHA-256 and secure random bytes from OpenSSL's libcrypto
 * (see pbkdf2.h). */
#include "pbkdf2.h"

#include <limits.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

int AuthPbkdf2Sha256(const char* password, size_t passwordLength,
                     const uint8_t* salt, size_t saltLength,
                     uint32_t iterations, uint8_t* key, size_t keyLength) {
  /* libcrypto takes int lengths and an int iteration count; a larger value would not survive the
     casts below, so it is refused first. */
  if (passwordLength > INT_MAX || saltLength > INT_MAX ||
      keyLength > INT_MAX || iterations == 0 || iterations > INT_MAX) {
    return 0;
  }
  return PKCS5_PBKDF2_HMAC(password, (int)passwordLength, salt,
                           (int)saltLength, (int)iterations, EVP_sha256(),
                           (int)keyLength, key) == 1;
}

int AuthRandomBytes(uint8_t* bytes, size_t count) {
  if (count > INT_MAX) return 0;
  /* RAND_bytes can return 0 or -1 on failure; comparing with 1 turns both into 0. */
  return RAND_bytes(bytes, (int)count) == 1;
}
