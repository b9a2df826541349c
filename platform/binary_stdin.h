// Standard input as raw bytes.
//
// On Windows the C runtime reads standard input in text mode: it folds CRLF
// and stops at a Ctrl-Z byte, which would damage binary or UTF-16 input.
// Elsewhere there is no difference between the modes.
#ifndef DOVRELIN_PLATFORM_BINARY_STDIN_H_
#define DOVRELIN_PLATFORM_BINARY_STDIN_H_

// Switches stdin to binary mode before anything is read from it. True on
// success (always on platforms without a text mode).
bool SetStdinBinary();

#endif  // DOVRELIN_PLATFORM_BINARY_STDIN_H_
