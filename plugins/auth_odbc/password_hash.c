/*
 * Making and checking PBKDF2-HMAC-SHA-256 password hashes in their modular
 * text form (see password_hash.h). The derivation itself is the system's
 * (pbkdf2.h); this file only writes and reads the text.
 */
#include "password_hash.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "auth_common.h"
#include "pbkdf2.h"

/* The longest salt and key a stored hash may carry. */
#define BYTES_MAX 64
_Static_assert(PASSWORD_HASH_ITERATIONS_MAX <= (UINT32_MAX - 9) / 10,
               "an iteration count is checked before it can wrap");

static const char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789./";

/* Writes `length` bytes as unpadded base64 text at `out` (room for
 * 4 * length / 3 + 2 characters and the NUL); returns the text's length. */
static size_t Encode(const uint8_t* bytes, size_t length, char* out) {
  size_t o = 0;
  for (size_t i = 0; i < length; i += 3) {
    uint32_t group = (uint32_t)bytes[i] << 16;
    size_t left = length - i;
    if (left > 1) group |= (uint32_t)bytes[i + 1] << 8;
    if (left > 2) group |= bytes[i + 2];
    out[o++] = kAlphabet[(group >> 18) & 63];
    out[o++] = kAlphabet[(group >> 12) & 63];
    if (left > 1) out[o++] = kAlphabet[(group >> 6) & 63];
    if (left > 2) out[o++] = kAlphabet[group & 63];
  }
  out[o] = '\0';
  return o;
}

static int DigitValue(char c) {
  const char* at = c != '\0' ? strchr(kAlphabet, c) : NULL;
  return at != NULL ? (int)(at - kAlphabet) : -1;
}

/* Reads `length` characters of unpadded base64 into at most BYTES_MAX
 * bytes; the number of bytes, or 0 for a text that is not such base64. */
static size_t Decode(const char* text, size_t length, uint8_t* bytes) {
  size_t count = 0;
  uint32_t group = 0;
  int bits = 0;
  if (length % 4 == 1 || length * 3 / 4 > BYTES_MAX) return 0;
  for (size_t i = 0; i < length; ++i) {
    int value = DigitValue(text[i]);
    if (value < 0) return 0;
    group = (group << 6) | (uint32_t)value;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes[count++] = (uint8_t)(group >> bits);
    }
  }
  return count;
}

int MakePasswordHashWith(const char* password, const unsigned char* salt,
                         size_t saltLength, unsigned iterations,
                         char hash[PASSWORD_HASH_TEXT_SIZE]) {
  uint8_t key[PASSWORD_HASH_KEY_SIZE];
  size_t length;
  int ok;
  if (saltLength == 0 || saltLength > BYTES_MAX || iterations == 0 ||
      iterations > PASSWORD_HASH_ITERATIONS_MAX) {
    return 0;
  }
  ok = AuthPbkdf2Sha256(password, strlen(password), salt, saltLength,
                        iterations, key, sizeof key);
  if (ok) {
    length = (size_t)snprintf(hash, PASSWORD_HASH_TEXT_SIZE, PASSWORD_HASH_PREFIX "%u$",
                              iterations);
    length += Encode(salt, saltLength, hash + length);
    hash[length++] = '$';
    Encode(key, sizeof key, hash + length);
  }
  AuthWipe(key, sizeof key);
  return ok;
}

int MakePasswordHash(const char* password,
                     char hash[PASSWORD_HASH_TEXT_SIZE]) {
  uint8_t salt[PASSWORD_HASH_SALT_SIZE];
  if (!AuthRandomBytes(salt, sizeof salt)) return 0;
  return MakePasswordHashWith(password, salt, sizeof salt,
                              PASSWORD_HASH_ITERATIONS, hash);
}

int CheckPasswordHash(const char* password, const char* stored) {
  uint8_t salt[BYTES_MAX];
  uint8_t expected[BYTES_MAX];
  uint8_t key[BYTES_MAX];
  const char* at;
  const char* end;
  size_t saltLength;
  size_t keyLength;
  uint32_t iterations = 0;
  unsigned char difference = 0;
  int ok;
  if (strncmp(stored, PASSWORD_HASH_PREFIX, strlen(PASSWORD_HASH_PREFIX)) != 0) return 0;
  at = stored + strlen(PASSWORD_HASH_PREFIX);
  /* Iterations: decimal digits without a sign or a leading zero, 1 to
   * PASSWORD_HASH_ITERATIONS_MAX. The count is refused as soon as it passes
   * the bound, so it never wraps: the bound times 10 plus 9 fits 32 bits. */
  for (end = at; *end >= '0' && *end <= '9'; ++end) {
    iterations = iterations * 10 + (uint32_t)(*end - '0');
    if (iterations > PASSWORD_HASH_ITERATIONS_MAX) return 0;
  }
  if (end == at || *at == '0' || *end != '$' || iterations == 0) return 0;
  at = end + 1;
  end = strchr(at, '$');
  if (end == NULL) return 0;
  saltLength = Decode(at, (size_t)(end - at), salt);
  at = end + 1;
  keyLength = Decode(at, strlen(at), expected);
  if (saltLength == 0 || keyLength < PASSWORD_HASH_KEY_SIZE / 2) return 0;
  ok = AuthPbkdf2Sha256(password, strlen(password), salt, saltLength,
                        iterations, key, keyLength);
  for (size_t i = 0; i < keyLength; ++i) {
    difference |= (unsigned char)(key[i] ^ expected[i]);
  }
  AuthWipe(key, sizeof key);
  return ok && difference == 0;
}
