// Where the operations' lines go: standard output, a test's capture, or the
// hold of an open group of changes.
#include "cli/operation_output.h"

#include <cstdarg>
#include <cstdio>

#include "platform/system.h"

namespace {

std::string* g_capture = nullptr;
std::string* g_hold = nullptr;

// Appends the formatted text to `out`.
void AppendFormat(std::string* out, const char* format, va_list args) {
  char line[1024];
  va_list again;
  va_copy(again, args);
  int needed = std::vsnprintf(line, sizeof line, format, args);
  if (needed >= 0 && static_cast<size_t>(needed) < sizeof line) {
    out->append(line, static_cast<size_t>(needed));
  } else if (needed >= 0) {
    std::string longer(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(&longer[0], longer.size(), format, again);
    out->append(longer.data(), static_cast<size_t>(needed));
  }
  va_end(again);
}

}  // namespace

void OutputBytes(const char* text, size_t length) {
  if (g_hold != nullptr) {
    g_hold->append(text, length);
    return;
  }
  if (g_capture != nullptr) {
    g_capture->append(text, length);
    return;
  }
  WriteStandardOutput(text, length);
}

void FlushOperationOutput() {
  if (g_hold == nullptr && g_capture == nullptr) std::fflush(stdout);
}

void OutputFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string* into = g_hold != nullptr ? g_hold : g_capture;
  if (into == nullptr) {
    std::string line;
    AppendFormat(&line, format, args);
    WriteStandardOutput(line.data(), line.size());
  } else {
    AppendFormat(into, format, args);
  }
  va_end(args);
}

std::string FormatText(const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  AppendFormat(&text, format, args);
  va_end(args);
  return text;
}

void CaptureOperationOutput(std::string* capture) { g_capture = capture; }

void HoldOperationOutput(std::string* hold) { g_hold = hold; }
