// Where the operations of one session (cli/session.h) print their lines. In
// the program that is standard output; tests point it at a text instead, so
// they can read exactly what an operation printed. While a group of changes
// is open (cli/change_group.h) the group holds the lines back and prints
// them, in order, once its changes are stored.
//
// Strict mode ("--strict") is the one hook on where a line goes: a line
// that reports a failure (cli/strict_status.h) goes to standard error
// instead of standard output, and the first failure's status is kept for
// the exit status. Lines are judged when they are finally written, so a
// group's held lines count once, after its changes are stored or not.
#ifndef DOVRELIN_CLI_OPERATION_OUTPUT_H_
#define DOVRELIN_CLI_OPERATION_OUTPUT_H_

#include <cstddef>
#include <string>

#include "cli/strict_status.h"

class OperationOutput {
 public:
  // `capture`: the text every line is appended to instead of standard
  // output (null: standard output). Not owned.
  explicit OperationOutput(std::string* capture = nullptr)
      : capture_(capture) {}
  OperationOutput(const OperationOutput&) = delete;
  OperationOutput& operator=(const OperationOutput&) = delete;

  // Writes `length` bytes of `text`.
  void Bytes(const char* text, size_t length);
  void Text(const std::string& text) { Bytes(text.data(), text.size()); }

  // Writes a formatted line (printf conventions).
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Sends what was written so far on its way: standard output is flushed (a
  // pipe's reader gets the lines now, not when the buffer fills), unless
  // the lines are held or captured.
  void Flush();

  // From now on every line is appended to `*hold` instead of being written;
  // null writes again. Not owned. (The group of changes that holds the
  // lines writes them out with Bytes after it has ended the hold.)
  void Hold(std::string* hold) { hold_ = hold; }

  // Strict mode on or off (off: every line on standard output).
  void SetStrict(bool strict) { strict_ = strict; }
  // In strict mode: the status of the first failure line written, and how
  // many failure lines were written.
  StrictStatus firstFailure() const { return firstFailure_; }
  size_t failures() const { return failures_; }

 private:
  // Writes finished text: to the capture, or line by line to standard
  // output or (a failure line in strict mode) standard error.
  void Write(const char* text, size_t length);
  void WriteLine(const char* text, size_t length);

  std::string* capture_;
  std::string* hold_ = nullptr;
  bool strict_ = false;
  StrictStatus firstFailure_ = kStrictSuccess;
  size_t failures_ = 0;
};

// A formatted text (printf conventions), for a line written later.
std::string FormatText(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

#endif  // DOVRELIN_CLI_OPERATION_OUTPUT_H_
