// The command-line front end: start-up, the argument scan and the usage
// text. Without arguments it hands standard input to the command
// interpreter (interpreter.h); the scan and the interpreter share one
// FrontEnd record (front_end_state.h) and reach the user-administration
// operations through a CommandOperations table (commands.h), so that they
// can be run against a recording fake.
// Everything is printed on standard output, through the session's output
// (cli/operation_output.h), which gives each line its form; standard error
// carries what the classic lines leave unexplained (a registry fault, the
// registry view in use, a command file that cannot be opened, a store
// without hosts), the messages of the options for scripts, and in strict
// mode the failure lines.
#ifndef DOVRELIN_CLI_FRONT_END_H_
#define DOVRELIN_CLI_FRONT_END_H_

#include <cstdio>

#include "cli/front_end_state.h"

class OperationOutput;

// The program: creates the ServerConfig and the front end, runs the command
// of `argv` or the lines of standard input, and returns the result that
// becomes the exit status (see ExitStatusFor).
int DovrelinMain(int argc, char** argv);

// Everything DovrelinMain does after creating the server: fixes the current
// host from the server's default host name, then runs the arguments, or,
// without any, the lines of `input`.
int RunFrontEnd(FrontEnd& frontEnd, int argc, char** argv, std::FILE* input);

// Scans argv[1..argc-1] into one command and runs it; returns its result.
int RunCommandLine(FrontEnd& frontEnd, int argc, char** argv);

// Strict mode: the exit status of a stream or command file that printed
// through `out` (cli/strict_status.h).
int StrictStreamStatus(const OperationOutput& out);

// Prints the usage text.
void PrintUsage(OperationOutput& out);

// "--help": the usage text and a line that says where the manual is.
void PrintHelp(OperationOutput& out);

// "--version": "dovrelin" and the project version, one line.
void PrintVersion(OperationOutput& out);

#endif  // DOVRELIN_CLI_FRONT_END_H_
