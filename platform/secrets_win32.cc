// The Windows guards of platform/secrets.h: no error box and no error
// report (with its dump) of a crash, and SecureZeroMemory for wiping.
#include "platform/secrets.h"

#include <windows.h>

namespace {

bool g_protected = false;

// An exception nothing handled: end the process at once, with the
// exception's code as its status, before Windows Error Reporting can
// collect a dump of its memory.
LONG WINAPI EndWithoutReport(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(),
                   exception != nullptr && exception->ExceptionRecord != nullptr
                       ? exception->ExceptionRecord->ExceptionCode
                       : 1);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

bool ProtectProcessSecrets() {
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(EndWithoutReport);
  g_protected = true;
  return true;
}

bool ProcessSecretsProtected() {
  return g_protected && (GetErrorMode() & SEM_NOGPFAULTERRORBOX) != 0;
}

namespace {

// The console's input mode while its echo is off.
DWORD savedConsoleMode = 0;

}  // namespace

bool HideInputEcho() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &savedConsoleMode)) {
    return false;
  }
  return SetConsoleMode(input, savedConsoleMode & ~ENABLE_ECHO_INPUT) != 0;
}

void RestoreInputEcho() {
  SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), savedConsoleMode);
}

void WipeMemory(void* data, size_t size) {
  if (data != nullptr && size > 0) SecureZeroMemory(data, size);
}
