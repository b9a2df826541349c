/* PBKDF2-HMAC-SHA-256 and secure random bytes from Windows CNG
 * (BCryptDeriveKeyPBKDF2, BCryptGenRandom; see pbkdf2.h). */
#include "pbkdf2.h"

#include <windows.h>

#include <bcrypt.h>
#include <stdint.h>

#define STATUS_OK ((NTSTATUS)0)

int AuthPbkdf2Sha256(const char* password, size_t passwordLength,
                     const uint8_t* salt, size_t saltLength,
                     uint32_t iterations, uint8_t* key, size_t keyLength) {
  BCRYPT_ALG_HANDLE algorithm = NULL;
  NTSTATUS status;
  /* The CNG calls take 32-bit ULONG lengths; without this test the casts below would cut a length
     of 4294967301 down to 5 and derive a key from the wrong input. */
  if (passwordLength > UINT32_MAX || saltLength > UINT32_MAX ||
      keyLength > UINT32_MAX || iterations == 0) {
    return 0;
  }
  /* The HMAC flag is needed: PBKDF2 uses the hash as a keyed function. */
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, NULL,
                                  BCRYPT_ALG_HANDLE_HMAC_FLAG) != STATUS_OK) {
    return 0;
  }
  status = BCryptDeriveKeyPBKDF2(
      algorithm, (PUCHAR)password, (ULONG)passwordLength, (PUCHAR)salt,
      (ULONG)saltLength, iterations, key, (ULONG)keyLength, 0);
  /* The status is kept aside so that the handle is closed on failure too. */
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return status == STATUS_OK;
}

int AuthRandomBytes(uint8_t* bytes, size_t count) {
  if (count > UINT32_MAX) return 0;
  /* The preferred-RNG flag requires a null algorithm handle. */
  return BCryptGenRandom(NULL, bytes, (ULONG)count,
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == STATUS_OK;
}
