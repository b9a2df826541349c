#include "cli/operation_output.h"

#include <cstdarg>
#include <cstdio>

namespace {

std::string* g_capture = nullptr;

}  // namespace

void OutputBytes(const char* text, size_t length) {
  if (g_capture != nullptr) {
    g_capture->append(text, length);
    return;
  }
  std::fwrite(text, 1, length, stdout);
}

void OutputFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (g_capture == nullptr) {
    std::vprintf(format, args);
    va_end(args);
    return;
  }
  char line[1024];
  va_list again;
  va_copy(again, args);
  int needed = std::vsnprintf(line, sizeof line, format, args);
  if (needed >= 0 && static_cast<size_t>(needed) < sizeof line) {
    g_capture->append(line, static_cast<size_t>(needed));
  } else if (needed >= 0) {
    std::string longer(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(&longer[0], longer.size(), format, again);
    g_capture->append(longer.data(), static_cast<size_t>(needed));
  }
  va_end(again);
  va_end(args);
}

void CaptureOperationOutput(std::string* capture) { g_capture = capture; }
