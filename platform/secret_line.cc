// Reading one secret line from standard input (platform/secrets.h); the
// echo is turned off and on by the system's own file.
#include <cstdio>

#include "platform/secrets.h"
#include "platform/system.h"

SecretRead ReadSecretLine(const char* prompt, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return SecretRead::kNoLine;
  buffer[0] = '\0';
  // Before any other use of stdin: no buffer of its own holds the line.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  const bool terminal = StdinIsTerminal();
  if (terminal && prompt != nullptr) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
  }
  const bool hidden = terminal && HideInputEcho();
  size_t length = 0;
  bool sawAny = false;
  bool tooLong = false;
  for (;;) {
    const int c = std::fgetc(stdin);
    if (c == EOF) break;
    sawAny = true;
    if (c == '\n') break;
    if (length + 1 < size) {
      buffer[length++] = static_cast<char>(c);
    } else {
      tooLong = true;  // read on to the line's end, keep nothing more
    }
  }
  if (hidden) {
    RestoreInputEcho();
    // The Enter that ended the line was not echoed either.
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  if (length > 0 && buffer[length - 1] == '\r') --length;
  buffer[length] = '\0';
  if (tooLong) {
    WipeMemory(buffer, size);
    return SecretRead::kTooLong;
  }
  return sawAny ? SecretRead::kRead : SecretRead::kNoLine;
}
