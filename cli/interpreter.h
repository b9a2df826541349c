// The command interpreter: runs command lines, one command per line, from a
// file or from standard input, on the record the argument scan shares
// (front_end_state.h).
#ifndef DOVRELIN_CLI_INTERPRETER_H_
#define DOVRELIN_CLI_INTERPRETER_H_

#include <cstdio>

#include "cli/front_end_state.h"

// InterpretLine results besides the operations' own.
constexpr int kLineStop = -1;   // stop the stream
constexpr int kLineMarked = 1;  // a comment, or a list that found its user

// Runs one command line (modified in place; its line end may be present).
// Yields kLineStop, kLineMarked, or the result of the operation it called
// (or 0).
int InterpretLine(FrontEnd& frontEnd, char* line);

// Runs every line of the file at `path`; yields 1 if some line yielded 1,
// else 0. A file that cannot be opened is reported and yields 0.
int RunCommandFile(FrontEnd& frontEnd, const char* path);

// Runs every line of `input` (standard input); yields as RunCommandFile.
// Prints "no input" when the input is empty from the start. When
// `flushEachLine` is set, the output of each line is flushed before the next
// line is read.
int RunInputStream(FrontEnd& frontEnd, std::FILE* input, bool flushEachLine);

#endif  // DOVRELIN_CLI_INTERPRETER_H_
