// Where the user-administration operations print their lines. In the program
// that is standard output (buffered as the front end set it up); tests point
// it at a text instead, so they can read exactly what an operation printed.
// While a group of changes is open (cli/change_group.h) the lines are held
// back in the group and printed, in order, once its changes are stored.
#ifndef DOVRELIN_CLI_OPERATION_OUTPUT_H_
#define DOVRELIN_CLI_OPERATION_OUTPUT_H_

#include <cstddef>
#include <string>

// Writes `length` bytes of `text`.
void OutputBytes(const char* text, size_t length);

// Writes a formatted line (printf conventions).
void OutputFormat(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// Sends what was written so far on its way: standard output is flushed (a
// pipe's reader gets the lines now, not when the buffer fills), unless the
// lines are held or captured.
void FlushOperationOutput();

// A formatted text (printf conventions), for a line written later.
std::string FormatText(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// From now on the operations append to `*capture` instead of writing to
// standard output; null goes back to standard output. Not owned.
void CaptureOperationOutput(std::string* capture);

// From now on every line is appended to `*hold` instead of being written;
// null writes again. Not owned. (The group of changes that holds the lines
// writes them out with OutputBytes after it has ended the hold.)
void HoldOperationOutput(std::string* hold);

#endif  // DOVRELIN_CLI_OPERATION_OUTPUT_H_
