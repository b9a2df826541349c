// The two stored forms of a user's password.
//
// Mail-server form (accounts of mail hosts): each password character, added
// to the matching character of the lower-cased user name (used cyclically),
// is written as two upper-case hexadecimal digits. No salt.
//
// Native form (every other registry account): two salt letters, then the
// password (padded to 12 characters from kPasswordPadding when shorter than
// 10) with each character shifted by the first salt letter at even positions
// and by the second at odd ones.
#include <cstdio>
#include <cstring>

#include "platform/secrets.h"
#include "platform/ascii.h"
#include "platform/system.h"
#include "platform/text.h"
#include "users/user_account.h"

namespace {

// The native working copy: at most 255 characters of the password are read,
// and at most 29 of them are encoded.
constexpr size_t kNativeReadMax = 255;
constexpr size_t kNativeWorkSize = kNativeReadMax + 1;
constexpr size_t kNativeEncodeMax = 29;
// Salt letters, encoded characters, terminator.
constexpr size_t kNativeOutputSize = 2 + kNativeEncodeMax + 1;
// Two hexadecimal digits and their terminator.
constexpr size_t kHexPairSize = 3;

char LowerKeyByte(char c) { return LowerAscii(c); }

void EncodeMail(char* output, const char* text, size_t size, const char* key) {
  if (size == 0) return;
  output[0] = '\0';
  size_t keyLength = std::strlen(key);
  size_t written = 0;
  for (size_t i = 0; text[i] != '\0' && written + 2 < size; ++i) {
    // A user without a name has no key: its characters count as 0.
    unsigned keyByte =
        keyLength ? static_cast<unsigned char>(LowerKeyByte(key[i % keyLength]))
                  : 0u;
    int sum = static_cast<int>(keyByte) + static_cast<signed char>(text[i]);
    // Bytes of 128 and above can take the sum below 0 or above 255: only its
    // low 8 bits are written, so every character stays two digits.
    char pair[kHexPairSize];
    std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(sum) & 0xFFu);
    output[written] = pair[0];
    output[written + 1] = pair[1];
    WipeMemory(pair, sizeof pair);
    written += 2;
    output[written] = '\0';
  }
}

char Shift(char c, char salt) {
  unsigned s = static_cast<unsigned char>(c) + static_cast<unsigned char>(salt);
  if (s >= 128) s = s % 128 + 32;
  return static_cast<char>(s);
}

void EncodeNative(char* output, const char* text, size_t size, char salt1,
                  char salt2) {
  char work[kNativeWorkSize];
  size_t length = CopyTextMax(work, sizeof work, text, kNativeReadMax);
  if (length < 10) {
    AppendText(work, sizeof work, kPasswordPadding + length);
    length = kPasswordPaddingLength;
  }
  if (length > kNativeEncodeMax) {
    length = kNativeEncodeMax;
    work[length] = '\0';
  }

  char encoded[kNativeOutputSize];
  encoded[0] = salt1;
  encoded[1] = salt2;
  size_t produced = 0;
  while (produced < length && 4 + produced < size) {
    encoded[2 + produced] = Shift(work[produced], salt1);
    ++produced;
    if (produced < length) {
      encoded[2 + produced] = Shift(work[produced], salt2);
      ++produced;
    }
  }
  encoded[2 + produced] = '\0';
  CopyText(output, size, encoded);
  // The password's working copies.
  WipeMemory(work, sizeof work);
  WipeMemory(encoded, sizeof encoded);
}

}  // namespace

size_t UserAccount::PasswordLengthKept() const {
  if (flags & UF_EXT_AUTH) return kPasswordSize - 1;
  // EncodeMail writes two digits a character and keeps the terminator.
  if (flags & UF_MAIL_ACCOUNT) return (kPasswordSize - 1) / 2;
  return kNativeEncodeMax;
}

int UserAccount::EncodePassword(char* output, const char* text, size_t size,
                                char salt1, char salt2) {
  if (output == nullptr) return 0;
  if (text == nullptr) text = "";
  if (flags & UF_MAIL_ACCOUNT) {
    EncodeMail(output, text, size, name);
    return 1;
  }
  if (std::strcmp(text, kPasswordPlaceholder) == 0) return 0;
  if (salt1 == 0) {
    uint32_t ticks = GetTickCountMs();
    salt1 = static_cast<char>('A' + ticks % 26);
    salt2 = static_cast<char>('A' + (ticks / 100) % 26);
  }
  EncodeNative(output, text, size, salt1, salt2);
  return 1;
}
