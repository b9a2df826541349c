// dovrelin-scenario-exec STATUSFILE PROGRAM [ARGUMENTS...]
//
// Runs PROGRAM with the rest of this program's own command line, unchanged,
// on the same standard handles, waits for it, and writes its exit status as
// decimal text to STATUSFILE. The scenario runner needs it under Wine, which
// gives the Linux side only the low 8 bits of a Windows exit status.
// STATUSFILE is made (empty) before PROGRAM starts, so the runner can tell
// a start of this helper that Wine failed (no file: nothing ran) from one
// that ran. Built for Windows only.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr int kStartAttempts = 5;
constexpr DWORD kRetryPauseMs = 200;

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Skips the program name at the start of a command line (quoted up to the
// next quote, otherwise up to a blank) and the blanks after it.
const wchar_t* SkipProgramName(const wchar_t* p) {
  if (*p == L'"') {
    ++p;
    while (*p != L'\0' && *p != L'"') ++p;
    if (*p == L'"') ++p;
  }
  while (*p != L'\0' && !IsBlank(*p)) ++p;
  while (IsBlank(*p)) ++p;
  return p;
}

// Reads one argument as the C runtime splits them (backslashes escape
// quotes only before a quote; quotes group blanks). Returns the position
// after it and its blanks.
const wchar_t* ReadArgument(const wchar_t* p, std::wstring* out) {
  bool quoted = false;
  while (*p != L'\0' && (quoted || !IsBlank(*p))) {
    if (*p == L'\\') {
      size_t count = 0;
      while (*p == L'\\') {
        ++count;
        ++p;
      }
      if (*p == L'"') {
        out->append(count / 2, L'\\');
        if (count % 2 == 1) {
          out->push_back(L'"');
          ++p;
        }
      } else {
        out->append(count, L'\\');
      }
      continue;
    }
    if (*p == L'"') {
      if (quoted && p[1] == L'"') {
        out->push_back(L'"');
        p += 2;
        continue;
      }
      quoted = !quoted;
      ++p;
      continue;
    }
    out->push_back(*p++);
  }
  while (IsBlank(*p)) ++p;
  return p;
}

HANDLE Inheritable(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return handle;
}

}  // namespace

int main() {
  const wchar_t* rest = SkipProgramName(GetCommandLineW());
  std::wstring statusFile;
  rest = ReadArgument(rest, &statusFile);
  if (statusFile.empty() || *rest == L'\0') {
    std::fputs("usage: dovrelin-scenario-exec STATUSFILE PROGRAM [ARGUMENTS...]\n",
               stderr);
    return 2;
  }
  // The status file exists from here on: the runner tells by it that this
  // helper ran (and may have started the program).
  FILE* file = _wfopen(statusFile.c_str(), L"w");
  if (file == nullptr) return 127;
  std::fclose(file);

  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = Inheritable(STD_INPUT_HANDLE);
  startup.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
  startup.hStdError = Inheritable(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof process);
  // Under a busy Wine a start now and then fails with ERROR_INTERNAL_ERROR
  // before the program runs at all (its loader could not set up the new
  // process); such a start is tried again, any other failure is reported.
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    std::wstring commandLine(rest);  // CreateProcessW may write to it
    if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0,
                       nullptr, nullptr, &startup, &process)) {
      error = ERROR_SUCCESS;
      break;
    }
    error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR) break;
    Sleep(kRetryPauseMs);
  }
  if (error != ERROR_SUCCESS) {
    std::fprintf(stderr, "dovrelin-scenario-exec: cannot start the program (error %lu)\n",
                 static_cast<unsigned long>(error));
    return 127;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  file = _wfopen(statusFile.c_str(), L"w");
  if (file == nullptr) return 127;
  std::fprintf(file, "%lu\n", static_cast<unsigned long>(status));
  std::fclose(file);
  return static_cast<int>(status & 0xFF);
}
