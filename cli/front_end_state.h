// The record the two readers of commands share, the argument scan
// (front_end.cc) and the line interpreter (interpreter.cc): the current
// host, the user name, password and full-name buffers and the field
// separator; and what both readers do with it: run the user command it
// holds, and report an option that no word matches.
#ifndef DOVRELIN_CLI_FRONT_END_STATE_H_
#define DOVRELIN_CLI_FRONT_END_STATE_H_

#include <cstdint>

#include "cli/commands.h"

class OperationOutput;
class ServerConfig;
class Session;

// The process-wide front-end state, shared by the argument scan and the
// interpreter.
struct FrontEnd {
  FrontEnd(Session& runSession, CommandOperations& commandOperations);

  // The session the commands run in (cli/session.h): its output, its group
  // of changes; its server is `server`.
  Session& session;
  ServerConfig& server;
  CommandOperations& operations;
  // The host commands work on. The scan takes it as typed; the interpreter
  // puts the stored name of a host it found.
  char currentHost[kCurrentHostSize] = {};
  char userName[kCommandUserSize] = {};
  char password[kCommandPasswordSize] = {};
  char fullName[kCommandFullNameSize] = {};
  // Where the interpreter splits a line; "-c" changes it for good.
  char fieldSeparator = kInitialFieldSeparator;
  // "-h" was given on the command line.
  bool hostGiven = false;
  // The program's own command line: the position of its first argument
  // that reached argv converted (platform/text_encoding.h,
  // FirstConvertedArgument), or 0. Strict mode refuses such a line.
  int convertedArgument = 0;
};

// Calls the operation of `command` on the current host with the user name,
// password and full name of `frontEnd` and the given masks and limits, and
// returns its result. An add takes no clear mask; a list looks on the current
// host only when `hostGiven` is set, otherwise on every host.
int RunUserCommand(FrontEnd& frontEnd, UserCommand command,
                   const FlagMasks& masks, int32_t maxFiles, int64_t maxSize,
                   bool hostGiven);

// Prints "ERR invalid option" for `word` on `out`; yields 0.
int ReportInvalidOption(OperationOutput& out, const char* word);

#endif  // DOVRELIN_CLI_FRONT_END_STATE_H_
