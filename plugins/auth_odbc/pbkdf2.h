/*
 * The two cryptographic services the ODBC library takes from the system:
 * PBKDF2-HMAC-SHA-256 and secure random bytes. pbkdf2_openssl.c provides
 * them with OpenSSL's libcrypto, pbkdf2_cng.c with Windows CNG (bcrypt);
 * the build takes the one of its platform.
 */
#ifndef DOVRELIN_PLUGINS_AUTH_ODBC_PBKDF2_H_
#define DOVRELIN_PLUGINS_AUTH_ODBC_PBKDF2_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Derives `keyLength` bytes from the password and salt; 1 on success. */
int AuthPbkdf2Sha256(const char* password, size_t passwordLength,
                     const uint8_t* salt, size_t saltLength,
                     uint32_t iterations, uint8_t* key, size_t keyLength);

/* Fills `bytes` from the system's secure random source; 1 on success. */
int AuthRandomBytes(uint8_t* bytes, size_t count);

#ifdef __cplusplus
}
#endif

#endif /* DOVRELIN_PLUGINS_AUTH_ODBC_PBKDF2_H_ */
