// The command interpreter: one command per line, from a file or from
// standard input. A line is either in the option form (options and words
// separated by single spaces) or in the record form (fields separated by the
// field separator, taken by position as user name, password, full name, max
// files and max size); options may stand among the fields of either form.
#include "cli/interpreter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/change_group.h"
#include "cli/command_stream.h"
#include "cli/operation_output.h"
#include "cli/option_words.h"
#include "cli/session.h"
#include "cli/strict_values.h"
#include "config/server_config.h"
#include "platform/binary_stdin.h"
#include "platform/error_line.h"
#include "platform/registry.h"
#include "platform/secrets.h"
#include "platform/system.h"
#include "platform/text.h"
#include "users/user_name.h"

namespace {

// State of one line; everything starts afresh with each line.
struct LineState {
  FlagMasks masks;
  int32_t maxFiles = -1;
  int64_t maxSize = -1;
  UserCommand operation = UserCommand::kAdd;
  bool allMode = false;
  CommandField field = CommandField::kUser;
  char separator = kInitialFieldSeparator;
};

// How the splitting goes on after one field.
enum class FieldOutcome {
  kNext,           // on with the next field
  kEndLine,        // the line yields `result` and does nothing else
};

// A "+" field: one of the four flag words, or an invalid option that is
// reported while the line goes on.
void DispatchPlusWord(FrontEnd& frontEnd, LineState& state,
                      const char* field) {
  if (!ApplyFlagWord(state.masks, field)) {
    ReportInvalidOption(frontEnd.session.output(), field);
  }
}

// An option field ("-" or "/" first), as the table of option words
// (option_words.h) reads it for the interpreter.
FieldOutcome DispatchOption(FrontEnd& frontEnd, LineState& state,
                            const char* field) {
  OperationOutput& out = frontEnd.session.output();
  const OptionMatch match =
      MatchOption(OptionReader::kLine, field, state.allMode, state.masks);
  if (match.verdict == OptionVerdict::kUnknown) {
    out.Format("ERR: Invalid argument \"%s\"\n", field);
    return FieldOutcome::kEndLine;
  }
  if (match.verdict == OptionVerdict::kInvalid) {
    ReportInvalidOption(out, field);
    return FieldOutcome::kEndLine;
  }
  switch (match.action) {
    case OptionAction::kFlagWord:
      return FieldOutcome::kNext;
    case OptionAction::kAll:
      state.allMode = true;
      state.operation = UserCommand::kAdd;
      return FieldOutcome::kNext;
    case OptionAction::kCommand:
      // An add ends all mode; the other commands are refused in it.
      if (match.command == UserCommand::kAdd) state.allMode = false;
      state.operation = match.command;
      state.field = CommandField::kUser;
      return FieldOutcome::kNext;
    case OptionAction::kField:
      state.field = match.field;
      return FieldOutcome::kNext;
    case OptionAction::kSeparator:
      frontEnd.fieldSeparator = field[2];
      state.separator = field[2];
      return FieldOutcome::kNext;
    case OptionAction::kUsage:
    case OptionAction::kRunFile:
      break;  // not words of a command line (the table says so)
  }
  ReportInvalidOption(out, field);
  return FieldOutcome::kEndLine;
}

// Strict mode (--strict): why a plain field would be cut or converted, or
// empty. The line is refused then.
std::string RefuseStrictField(CommandField target, const char* field) {
  switch (target) {
    case CommandField::kUser:
      return RefuseLongWord("-u", target, field);
    case CommandField::kPassword:
      return RefuseLongWord("-p", target, field);
    case CommandField::kFullName:
      return RefuseLongWord("-n", target, field);
    case CommandField::kMaxFiles:
    case CommandField::kMaxSize:
      return RefuseNumberText(target, field);
    case CommandField::kHost:
    case CommandField::kDone:
      break;
  }
  return std::string();
}

// A plain field, by the field state. A host that cannot be found stops the
// whole stream (*result = kLineStop).
FieldOutcome DispatchPlainField(FrontEnd& frontEnd, LineState& state,
                                const char* field, int* result) {
  OperationOutput& out = frontEnd.session.output();
  if (frontEnd.session.options().strict) {
    const std::string reason = RefuseStrictField(state.field, field);
    if (!reason.empty()) {
      out.Format("ERR: %s\n", reason.c_str());
      return FieldOutcome::kEndLine;
    }
  }
  switch (state.field) {
    case CommandField::kUser:
      CopyText(frontEnd.userName, sizeof frontEnd.userName, field);
      state.field = CommandField::kPassword;
      break;
    case CommandField::kPassword:
      CopyText(frontEnd.password, sizeof frontEnd.password, field);
      state.field = CommandField::kFullName;
      break;
    case CommandField::kFullName:
      CopyText(frontEnd.fullName, sizeof frontEnd.fullName, field);
      state.field = CommandField::kMaxFiles;
      break;
    case CommandField::kMaxFiles:
      state.maxFiles = ParseDecimal32(field);
      state.field = CommandField::kMaxSize;
      break;
    case CommandField::kMaxSize:
      // 64 bits, as on the command line, so limits above 4 GiB can be set.
      state.maxSize = ParseDecimal64(field);
      if (!state.allMode) state.field = CommandField::kDone;
      break;
    case CommandField::kDone:
      break;
    case CommandField::kHost: {
      char storedName[kCurrentHostSize] = {};
      if (!frontEnd.operations.FindHost(field, storedName,
                                        sizeof storedName)) {
        frontEnd.session.EndGroup();
        out.Format("ERR: no such host as %s\n", field);
        *result = kLineStop;
        return FieldOutcome::kEndLine;
      }
      // A switch to another host ends the group of changes before it; a
      // line that names the current host (as every line of a listing does)
      // goes on in the same group.
      if (std::strcmp(storedName, frontEnd.currentHost) != 0) {
        frontEnd.session.EndGroup();
      }
      CopyText(frontEnd.currentHost, sizeof frontEnd.currentHost, storedName);
      out.Format("INF: current host is %s\n", frontEnd.currentHost);
      state.field = state.allMode ? CommandField::kMaxFiles : CommandField::kUser;
      break;
    }
  }
  return FieldOutcome::kNext;
}

// Runs the command that the fields made up.
int DecideCommand(FrontEnd& frontEnd, const LineState& state) {
  OperationOutput& out = frontEnd.session.output();
  CommandOperations& operations = frontEnd.operations;
  if (state.allMode) {
    if (frontEnd.currentHost[0] == '\0') {
      out.Format("No hostname\n");
      return 0;
    }
    return operations.ModifyAll(frontEnd.currentHost, state.masks.setMask,
                                state.masks.clearMask, state.maxFiles,
                                state.maxSize);
  }
  if (frontEnd.userName[0] == '\0') return 0;
  switch (CheckCommandUser(frontEnd.userName)) {
    case CommandUserCheck::kFits:
      break;
    case CommandUserCheck::kBadLength:
      out.Format("User \"%s\" invalid length.\n", frontEnd.userName);
      return 0;
    case CommandUserCheck::kBadCharacters:
      out.Format("User \"%s\" contains invalid characters.\n",
                 frontEnd.userName);
      return 0;
  }
  // A list looks on the current host only, after every change before it
  // is stored and answered.
  if (state.operation == UserCommand::kList) frontEnd.session.EndGroup();
  return RunUserCommand(frontEnd, state.operation, state.masks,
                        state.maxFiles, state.maxSize, true);
}

bool IsCommentMark(char c) { return c == '#' || c == ';' || c == ':'; }

// Whether `line`, split as the option form splits it (at single spaces, a
// field that begins with a double quote running to the next one), holds
// `separator` outside its quoted fields. The whole line is looked at, also
// past an empty field. With a space or a double quote as the separator
// every occurrence counts.
bool HoldsSeparatorOutsideQuotes(const char* line, char separator) {
  if (separator == ' ' || separator == '"') {
    return std::strchr(line, separator) != nullptr;
  }
  const char* p = line;
  while (*p != '\0') {
    if (*p == '"') {
      const char* closing = std::strchr(p + 1, '"');
      if (closing == nullptr) return false;  // the rest is one quoted field
      p = closing + 1;
    } else {
      // An unquoted field runs to the next space, double quotes included.
      for (; *p != '\0' && *p != ' '; ++p) {
        if (*p == separator) return true;
      }
    }
    if (*p == ' ') ++p;
  }
  return false;
}

}  // namespace

int InterpretLine(FrontEnd& frontEnd, char* line) {
  if (IsCommentMark(line[0])) return kLineMarked;
  line[std::strcspn(line, "\r\n")] = '\0';
  if (EqualsNoCase(line, "quit") || EqualsNoCase(line, "exit")) {
    return kLineStop;
  }

  LineState state;
  // A line that begins with "-" and holds the field separator nowhere but
  // inside double quotes is in the option form, split at spaces; every
  // other line at the field separator. So a listing line, whose full name
  // may hold the separator, reads back in the form it was written in.
  state.separator =
      (line[0] != '-' ||
       HoldsSeparatorOutsideQuotes(line, frontEnd.fieldSeparator))
          ? frontEnd.fieldSeparator
          : ' ';
  frontEnd.userName[0] = '\0';
  frontEnd.password[0] = '\0';
  frontEnd.fullName[0] = '\0';

  // Each field is cut out of the line in place. `next` is where the field
  // after it begins, or null when it is the last.
  char* position = line;
  while (position != nullptr) {
    char* field;
    char* next = nullptr;
    if (*position == '"') {
      field = position + 1;
      char* closing = std::strchr(field, '"');
      if (closing != nullptr) {
        *closing = '\0';
        if (closing[1] == state.separator && closing[1] != '\0') {
          next = closing + 2;
        } else if (closing[1] != '\0') {
          next = closing + 1;
        }
      }
    } else {
      field = position;
      char* end = std::strchr(field, state.separator);
      if (end != nullptr) {
        *end = '\0';
        next = end + 1;
      }
      // An empty unquoted field ends the splitting.
      if (field[0] == '\0') break;
    }

    int result = 0;
    FieldOutcome outcome = FieldOutcome::kNext;
    if (field[0] == '+') {
      DispatchPlusWord(frontEnd, state, field);
    } else if (field[0] == '-' || field[0] == '/') {
      outcome = DispatchOption(frontEnd, state, field);
    } else {
      outcome = DispatchPlainField(frontEnd, state, field, &result);
    }
    if (outcome == FieldOutcome::kEndLine) return result;
    position = next;
  }

  return DecideCommand(frontEnd, state);
}

namespace {

// Runs the lines of `input` one by one (cli/command_stream.h). A line that
// is too long, holds a NUL byte or cannot be converted from the encoding
// its stream announced is refused with one line naming its number and runs
// nothing; it yields 0 like any other failed line. *sawLine tells whether
// there was any line at all. An interactive stream (typed on a terminal) has each change
// stored and each line answered before the next line is read; any other
// stream stores its changes in groups (cli/change_group.h), so a line's
// result line is printed once the group holding its change is stored. A
// group never waits for input beyond its time.
int RunLines(FrontEnd& frontEnd, std::FILE* input, bool interactive,
             bool* sawLine) {
  OperationOutput& out = frontEnd.session.output();
  // "--atomic": the whole stream is one group, stored only if every line
  // succeeded.
  const bool atomic = frontEnd.session.options().atomic;
  ChangeGroup group(frontEnd.session,
                    atomic        ? GroupPace::kAllOrNothing
                    : interactive ? GroupPace::kOneAtATime
                                  : GroupPace::kGrouped);
  CommandStream stream(input);
  int result = 0;
  unsigned long number = 0;
  *sawLine = false;
  for (;;) {
    if (group.open() && !WaitForInput(input, group.MillisecondsLeft())) {
      group.End();
    }
    // The stream is about to wait for its next line: what it printed
    // reaches a reader now (a program that drives it through pipes reads
    // each answer before it sends the next line).
    if (!group.open() && !WaitForInput(input, 0)) out.Flush();
    const LineRead read = stream.Next();
    if (read == LineRead::kEnd) break;
    *sawLine = true;
    ++number;
    int lineResult = 0;
    const size_t failedBefore = out.failedLines();
    if (read == LineRead::kTooLong) {
      out.Format("ERR: line %lu is longer than %u characters\n", number,
                 static_cast<unsigned>(kCommandLineSize - 1));
    } else if (read == LineRead::kHasNul) {
      out.Format("ERR: line %lu holds a NUL byte\n", number);
    } else if (read == LineRead::kBadText) {
      out.Format("ERR: line %lu %s\n", number,
                 DescribeTextFault(stream.fault()).c_str());
    } else {
      // Each line reads the store through its own snapshot (a read scope,
      // platform/registry.h), which never lasts while the stream waits
      // for its next line: the next line sees what others stored since.
      ReadScope scope(frontEnd.server.registry);
      lineResult = InterpretLine(frontEnd, stream.line());
      // The buffers the line's fields were copied into.
      WipeMemory(frontEnd.password, sizeof frontEnd.password);
    }
    if (atomic &&
        (out.failedLines() > failedBefore || group.failureNoted())) {
      group.NoteFailure("line " + std::to_string(number));
    }
    group.EndIfDue();
    if (interactive) std::fflush(stdout);
    if (lineResult == kLineStop) break;
    if (lineResult == kLineMarked) result = 1;
  }
  group.Finish();
  return result;
}

}  // namespace

int RunCommandFile(FrontEnd& frontEnd, const char* path) {
  // Binary: a UTF-16 file must reach the reader byte for byte (Windows'
  // text mode would fold bytes 0D 0A inside a character and stop at 1A);
  // the reader takes "\r\n" as a line end itself.
  std::FILE* file = std::fopen(path, "rb");
  const int openError = errno;
  std::error_code ignored;
  const bool directory = std::filesystem::is_directory(path, ignored);
  if (file == nullptr || directory) {
    // The classic line says only that it failed; the reason goes to
    // standard error. A directory that opens (as on Linux) reads as an
    // empty file always did; in strict mode it counts as not opened.
    if (path[0] == '\0') {
      WriteErrorLine("-f: no file name given");
    } else {
      WriteErrorLine(std::string("cannot open ") + path + ": " +
                     (directory ? std::string("it is a directory")
                                : DescribeOpenFault(openError)));
    }
    if (file == nullptr || frontEnd.session.options().strict) {
      frontEnd.session.output().Format("ERR: cannot open %s\n", path);
    }
    if (file != nullptr) std::fclose(file);
    return 0;
  }
  bool sawLine = false;
  const int result =
      RunLines(frontEnd, file, false, &sawLine);
  std::fclose(file);
  return result;
}

int RunInputStream(FrontEnd& frontEnd, std::FILE* input, bool flushEachLine) {
  if (flushEachLine) std::fflush(stdout);
  // Piped or redirected input is read as bytes, as a file is; a console
  // keeps its own line editing (and Ctrl-Z as the end of the input).
  if (input == stdin && !StdinIsTerminal()) SetStdinBinary();
  bool sawLine = false;
  const int result = RunLines(frontEnd, input, flushEachLine, &sawLine);
  if (!sawLine) {
    frontEnd.session.output().Format("no input\n");
    return 0;
  }
  return result;
}
