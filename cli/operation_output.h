// Where the operations of one session (cli/session.h) print their lines. In
// the program that is standard output; tests point it at a text instead, so
// they can read exactly what an operation printed. While a group of changes
// is open (cli/change_group.h) the group holds the lines back and prints
// them, in order, once its changes are stored.
//
// The form of a line: classic, or, in the JSON output (cli/json_lines.h),
// each line given to Format or Text becomes a result object naming the
// subject set last (SetSubject). Bytes are written as they are: the
// listing's lines and what the group held back are already in their form.
//
// Strict mode ("--strict") is the one hook on where a line goes: a line
// that reports a failure (cli/strict_status.h) goes to standard error
// instead of standard output, and the first failure's status is kept for
// the exit status. In the JSON output the line is a JSON object, and the
// object's outcome judges it (StrictStatusOfObject): a failure's object
// goes to standard error, whole, so every line of standard output stays an
// object of the output and the statuses are those of the classic lines. Lines are judged when they are finally written, so a
// group's held lines count once, after its changes are stored or not.
#ifndef DOVRELIN_CLI_OPERATION_OUTPUT_H_
#define DOVRELIN_CLI_OPERATION_OUTPUT_H_

#include <cstddef>
#include <string>
#include <utility>

#include "cli/json_lines.h"

#include "cli/strict_status.h"

class OperationOutput {
 public:
  // `capture`: the text every line is appended to instead of standard
  // output (null: standard output). Not owned.
  explicit OperationOutput(std::string* capture = nullptr)
      : capture_(capture) {}
  OperationOutput(const OperationOutput&) = delete;
  OperationOutput& operator=(const OperationOutput&) = delete;

  // Writes `length` bytes of `text` as they are.
  void Bytes(const char* text, size_t length);
  // Writes lines of text in the output's form.
  void Text(const std::string& text);

  // Writes a formatted line (printf conventions) in the output's form.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // `text`'s lines in the output's form (as Text would write them).
  std::string Formed(const std::string& text) const;

  // Every line in the JSON output's form from now on.
  void UseJson() { json_ = true; }
  bool json() const { return json_; }
  // What the lines written from now on belong to (JSON output).
  void SetSubject(ResultSubject subject) { subject_ = std::move(subject); }

  // Sends what was written so far on its way: standard output is flushed (a
  // pipe's reader gets the lines now, not when the buffer fills), unless
  // the lines are held or captured.
  void Flush();

  // From now on every line is appended to `*hold` instead of being written;
  // null writes again. Not owned. (The group of changes that holds the
  // lines writes them out with Bytes after it has ended the hold.)
  void Hold(std::string* hold) { hold_ = hold; }

  // How many lines given to Text or Format so far report a failure
  // (cli/strict_status.h), in any mode, held or not: an all-or-nothing
  // stream tells a line that failed by it.
  size_t failedLines() const { return failedLines_; }

  // Strict mode on or off (off: every line on standard output).
  void SetStrict(bool strict) { strict_ = strict; }
  // In strict mode: the status of the first and of the last failure line
  // written, and how many failure lines were written.
  StrictStatus firstFailure() const { return firstFailure_; }
  StrictStatus lastFailure() const { return lastFailure_; }
  size_t failures() const { return failures_; }

 private:
  // Writes finished text: to the capture, or line by line to standard
  // output or (a failure line in strict mode) standard error.
  void Write(const char* text, size_t length);
  void WriteLine(const char* text, size_t length);
  // Counts the failure lines of classic `text` (failedLines()).
  void Judge(const char* text, size_t length);

  std::string* capture_;
  std::string* hold_ = nullptr;
  bool json_ = false;
  ResultSubject subject_;
  bool strict_ = false;
  StrictStatus firstFailure_ = kStrictSuccess;
  StrictStatus lastFailure_ = kStrictSuccess;
  size_t failures_ = 0;
  size_t failedLines_ = 0;
};

// A formatted text (printf conventions), for a line written later.
std::string FormatText(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

#endif  // DOVRELIN_CLI_OPERATION_OUTPUT_H_
