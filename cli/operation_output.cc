// Where the operations' lines go: standard output, a test's capture, or the
// hold of an open group of changes.
#include "cli/operation_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/system.h"

namespace {

// Most lines fit this buffer; a longer one is formatted again at its size.
constexpr size_t kLineBufferSize = 1024;

// Whether `format` converts nothing but texts: every '%' is "%s" or "%%".
bool TextsOnly(const char* format) {
  for (const char* c = std::strchr(format, '%'); c != nullptr;
       c = std::strchr(c + 2, '%')) {
    if (c[1] != 's' && c[1] != '%') return false;
  }
  return true;
}

const char* TextOf(const char* text) { return text != nullptr ? text : "(null)"; }

// A piece of a line, gathered in `line` (kLineBufferSize bytes, `*used` of
// them filled) and passed to `out` when the next piece would not fit.
void Gather(std::string* out, char* line, size_t* used, const char* piece,
            size_t length) {
  if (*used + length > kLineBufferSize) {
    if (*used > 0) out->append(line, *used);
    *used = 0;
    if (length > kLineBufferSize) {
      out->append(piece, length);
      return;
    }
  }
  std::memcpy(line + *used, piece, length);
  *used += length;
}

// AppendFormat for a format of texts only: each "%s" its text as it stands
// (a null one as "(null)", as the C libraries print it), gathered on the
// stack and appended at once, with no pass through vsnprintf. Most result
// lines are such ("OK: user %s added in %s\n").
void AppendTexts(std::string* out, const char* format, va_list args) {
  char line[kLineBufferSize];
  size_t used = 0;
  const char* run = format;
  for (const char* c = std::strchr(format, '%'); c != nullptr;
       c = std::strchr(run, '%')) {
    Gather(out, line, &used, run, static_cast<size_t>(c - run));
    if (c[1] == '%') {
      Gather(out, line, &used, "%", 1);
    } else {
      const char* text = TextOf(va_arg(args, const char*));
      Gather(out, line, &used, text, std::strlen(text));
    }
    run = c + 2;
  }
  Gather(out, line, &used, run, std::strlen(run));
  out->append(line, used);
}

// Appends the formatted text to `out`.
void AppendFormat(std::string* out, const char* format, va_list args) {
  if (TextsOnly(format)) {
    AppendTexts(out, format, args);
    return;
  }
  char line[kLineBufferSize];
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

void OperationOutput::Bytes(const char* text, size_t length) {
  if (hold_ != nullptr) {
    hold_->append(text, length);
    return;
  }
  Write(text, length);
}

void OperationOutput::Write(const char* text, size_t length) {
  if (!strict_) {
    if (capture_ != nullptr) {
      capture_->append(text, length);
    } else {
      WriteStandardOutput(text, length);
    }
    return;
  }
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != '\n') continue;
    WriteLine(text + start, i + 1 - start);
    start = i + 1;
  }
  if (start < length) WriteLine(text + start, length - start);
}

void OperationOutput::WriteLine(const char* text, size_t length) {
  const StrictStatus status = json_ ? StrictStatusOfObject(text, length)
                                    : StrictStatusOfLine(text, length);
  if (status != kStrictSuccess) {
    if (failures_++ == 0) firstFailure_ = status;
    lastFailure_ = status;
  }
  if (capture_ != nullptr) {
    capture_->append(text, length);
  } else if (status != kStrictSuccess) {
    // Standard output first, so that where both reach one place (2>&1) the
    // lines stay in their order.
    std::fflush(stdout);
    std::fwrite(text, 1, length, stderr);
    std::fflush(stderr);
  } else {
    WriteStandardOutput(text, length);
  }
}

void OperationOutput::Judge(const char* text, size_t length) {
  size_t start = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && text[i] != '\n') continue;
    if (i > start && StrictStatusOfLine(text + start, i - start) !=
                         kStrictSuccess) {
      ++failedLines_;
    }
    start = i + 1;
  }
}

void OperationOutput::Text(const std::string& text) {
  Judge(text.data(), text.size());
  if (!json_) {
    Bytes(text.data(), text.size());
    return;
  }
  const std::string formed = Formed(text);
  Bytes(formed.data(), formed.size());
}

std::string OperationOutput::Formed(const std::string& text) const {
  return json_ ? ResultObjects(subject_, text) : text;
}

void OperationOutput::Flush() {
  if (hold_ == nullptr && capture_ == nullptr) std::fflush(stdout);
}

void OperationOutput::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (json_) {
    std::string line;
    AppendFormat(&line, format, args);
    Text(line);
  } else if (hold_ != nullptr) {
    const size_t from = hold_->size();
    AppendFormat(hold_, format, args);
    Judge(hold_->data() + from, hold_->size() - from);
  } else {
    std::string line;
    AppendFormat(&line, format, args);
    Judge(line.data(), line.size());
    Write(line.data(), line.size());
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
