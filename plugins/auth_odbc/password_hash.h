/*
 * Password hashes of the ODBC library in the modular text form
 *
 *   $pbkdf2-sha256$ITERATIONS$SALT$KEY
 *
 * (PBKDF2-HMAC-SHA-256; SALT and KEY in base64 with '.' for '+' and no
 * padding), the form other tools of this kind read and write, so that any
 * server on either platform can check a hash made on the other.
 */
#ifndef DOVRELIN_PLUGINS_AUTH_ODBC_PASSWORD_HASH_H_
#define DOVRELIN_PLUGINS_AUTH_ODBC_PASSWORD_HASH_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How every hash text of this form begins. */
#define PASSWORD_HASH_PREFIX "$pbkdf2-sha256$"
/* Iterations of every new hash. */
#define PASSWORD_HASH_ITERATIONS 600000u
/* The most iterations a stored hash may ask for (a bound on the work a
 * stored text can cause). */
#define PASSWORD_HASH_ITERATIONS_MAX 10000000u
#define PASSWORD_HASH_SALT_SIZE 16
#define PASSWORD_HASH_KEY_SIZE 32
/* Room for a hash text with the largest salt and key it accepts. */
#define PASSWORD_HASH_TEXT_SIZE 256

/* Hashes the password with a fresh random salt into `hash`; 1 on success. */
int MakePasswordHash(const char* password, char hash[PASSWORD_HASH_TEXT_SIZE]);

/* As MakePasswordHash with the given salt and iterations (for tests). */
int MakePasswordHashWith(const char* password, const unsigned char* salt,
                         size_t saltLength, unsigned iterations,
                         char hash[PASSWORD_HASH_TEXT_SIZE]);

/* 1 when `password` matches the stored hash text; 0 when it does not or the
 * text is no hash of this form. */
int CheckPasswordHash(const char* password, const char* stored);

#ifdef __cplusplus
}
#endif

#endif /* DOVRELIN_PLUGINS_AUTH_ODBC_PASSWORD_HASH_H_ */
