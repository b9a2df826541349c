// One line on standard error for a fault that the program's normal output
// does not carry (a registry view that cannot be told apart, a library of
// the other bitness): "PROGRAM: TEXT", where PROGRAM is the running
// program's file name without its directory and ".exe".
#ifndef DOVRELIN_PLATFORM_ERROR_LINE_H_
#define DOVRELIN_PLATFORM_ERROR_LINE_H_

#include <string>

// The running program's name as the line gives it ("dovrelin",
// "dovrelin-reg"); "dovrelin" when the program's path cannot be had.
std::string ProgramName();

void WriteErrorLine(const std::string& text);

#endif  // DOVRELIN_PLATFORM_ERROR_LINE_H_
