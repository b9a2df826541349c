// Where the user-administration operations print their lines. In the program
// that is standard output (buffered as the front end set it up); tests point
// it at a text instead, so they can read exactly what an operation printed.
#ifndef DOVRELIN_CLI_OPERATION_OUTPUT_H_
#define DOVRELIN_CLI_OPERATION_OUTPUT_H_

#include <cstddef>
#include <string>

// Writes `length` bytes of `text`.
void OutputBytes(const char* text, size_t length);

// Writes a formatted line (printf conventions).
void OutputFormat(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// From now on the operations append to `*capture` instead of writing to
// standard output; null goes back to standard output. Not owned.
void CaptureOperationOutput(std::string* capture);

#endif  // DOVRELIN_CLI_OPERATION_OUTPUT_H_
