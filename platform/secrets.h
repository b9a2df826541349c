// Keeping passwords out of reach while the program holds them, as passwd
// and ssh do: the process leaves no core dump and cannot be read by another
// process of the same user, and every buffer that held a password is wiped
// once it is no longer needed.
//
// Linux: prctl(PR_SET_DUMPABLE, 0) and a core size limit of 0. Windows has
// no core dumps of its own kind; a crash would hand the process to Windows
// Error Reporting, which may write a dump: the program asks for no error
// box (SetErrorMode) and ends itself at once on an unhandled exception, so
// no report (and no dump) is made of it. A debugger an administrator
// attaches is beyond any program's reach, on either system.
#ifndef DOVRELIN_PLATFORM_SECRETS_H_
#define DOVRELIN_PLATFORM_SECRETS_H_

#include <cstddef>

// Called once, early in main, before any password is read. True when every
// guard could be set.
bool ProtectProcessSecrets();

// True when the process can leave no core dump and is not dumpable (Linux);
// on Windows true once ProtectProcessSecrets has run.
bool ProcessSecretsProtected();

// Overwrites `size` bytes at `data` with zeros in a way the compiler cannot
// leave out (explicit_bzero, SecureZeroMemory).
void WipeMemory(void* data, size_t size);

// How ReadSecretLine ended.
enum class SecretRead {
  kRead,     // the line is in the buffer
  kNoLine,   // standard input ended (or failed) before a line
  kTooLong,  // the line does not fit the buffer; the buffer is wiped
};

// Reads the first line of standard input (without its "\n" or "\r\n")
// into `buffer` (`size` bytes, terminated) and nothing more. When standard
// input is a terminal, `prompt` is written on standard error and the typed
// characters are not echoed (termios on Linux, SetConsoleMode on Windows);
// the echo is back when it returns. Standard input is read unbuffered, so no
// stdio buffer keeps a copy of the line; the caller wipes `buffer`.
SecretRead ReadSecretLine(const char* prompt, char* buffer, size_t size);

// Used by ReadSecretLine: turns the echo of a terminal on standard input
// off (true when standard input is a terminal and it was turned off), and
// back on.
bool HideInputEcho();
void RestoreInputEcho();

#endif  // DOVRELIN_PLATFORM_SECRETS_H_
