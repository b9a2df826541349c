// Start-up and the argument scan.
#include "cli/front_end.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "build_info.h"
#include "usage_text.h"
#include "cli/change_log.h"
#include "cli/interpreter.h"
#include "cli/operation_output.h"
#include "cli/option_words.h"
#include "cli/script_options.h"
#include "cli/server_operations.h"
#include "cli/session.h"
#include "config/server_config.h"
#include "platform/error_line.h"
#include "platform/registry.h"
#include "platform/registry_faults.h"
#include "platform/secrets.h"
#include "platform/system.h"
#include "platform/system_log.h"
#include "platform/text.h"

namespace {

// What one option argument asks of the scan.
enum class OptionOutcome {
  kNext,            // go on with the next argument
  kInvalid,         // "ERR invalid option"; end with 0
  kUnknown,         // "unknown option"; end with 0
  kUsage,           // print the usage; end with 0
  kRunFile,         // run the file named by the next argument
};

struct ScanState {
  FlagMasks masks;
  char maxFilesText[kNumberTextSize] = "-1";
  char maxSizeText[kNumberTextSize] = "-1";
  UserCommand operation = UserCommand::kAdd;
  CommandField target = CommandField::kUser;
  // "-all" was given: the operation is modify-all, and every option that
  // could choose another one is refused from here on.
  bool allSeen = false;
};

// An option argument ("-" or "/" and at least its letter), as the table of
// option words (option_words.h) reads it for the scan.
OptionOutcome ScanOption(FrontEnd& frontEnd, ScanState& scan,
                         const char* arg) {
  const OptionMatch match =
      MatchOption(OptionReader::kArguments, arg, scan.allSeen, scan.masks);
  if (match.verdict == OptionVerdict::kUnknown) return OptionOutcome::kUnknown;
  if (match.verdict == OptionVerdict::kInvalid) return OptionOutcome::kInvalid;
  switch (match.action) {
    case OptionAction::kUsage:
      return OptionOutcome::kUsage;
    case OptionAction::kFlagWord:
      return OptionOutcome::kNext;
    case OptionAction::kAll:
      scan.allSeen = true;
      scan.target = CommandField::kHost;
      return OptionOutcome::kNext;
    case OptionAction::kCommand:
      scan.operation = match.command;
      scan.target = CommandField::kUser;
      return OptionOutcome::kNext;
    case OptionAction::kField:
      if (match.field == CommandField::kHost) frontEnd.hostGiven = true;
      scan.target = match.field;
      return OptionOutcome::kNext;
    case OptionAction::kSeparator:
      frontEnd.fieldSeparator = arg[2];
      return OptionOutcome::kNext;
    case OptionAction::kRunFile:
      return OptionOutcome::kRunFile;
  }
  return OptionOutcome::kInvalid;
}

// A plain word replaces what its target held, cut to the target's buffer.
void StorePlainWord(FrontEnd& frontEnd, ScanState& scan, const char* word) {
  switch (scan.target) {
    case CommandField::kUser:
      CopyText(frontEnd.userName, sizeof frontEnd.userName, word);
      break;
    case CommandField::kPassword:
      CopyText(frontEnd.password, sizeof frontEnd.password, word);
      break;
    case CommandField::kFullName:
      CopyText(frontEnd.fullName, sizeof frontEnd.fullName, word);
      break;
    case CommandField::kHost:
      CopyText(frontEnd.currentHost, sizeof frontEnd.currentHost, word);
      break;
    case CommandField::kMaxFiles:
      CopyText(scan.maxFilesText, sizeof scan.maxFilesText, word);
      break;
    case CommandField::kMaxSize:
      CopyText(scan.maxSizeText, sizeof scan.maxSizeText, word);
      break;
    case CommandField::kDone:  // only the interpreter moves to kDone
      break;
  }
}

}  // namespace

void PrintUsage(OperationOutput& out) { out.Text(kUsageText); }

void PrintHelp(OperationOutput& out) {
  PrintUsage(out);
  out.Format("%s\n", kDovrelinManualPointer);
}

void PrintVersion(OperationOutput& out) {
  out.Format("dovrelin %s\n", kDovrelinVersion);
}

int RunCommandLine(FrontEnd& frontEnd, int argc, char** argv) {
  OperationOutput& out = frontEnd.session.output();
  ScanState scan;
  frontEnd.userName[0] = '\0';
  frontEnd.hostGiven = false;

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // The two long words, as whole arguments; like "-?", each ends the scan.
    if (std::strcmp(arg, "--help") == 0) {
      PrintHelp(out);
      return 0;
    }
    if (std::strcmp(arg, "--version") == 0) {
      PrintVersion(out);
      return 0;
    }
    if (arg[0] == '+') {
      if (!ApplyFlagWord(scan.masks, arg)) return ReportInvalidOption(out, arg);
      continue;
    }
    if (arg[0] != '-' && arg[0] != '/') {
      StorePlainWord(frontEnd, scan, arg);
      // A password leaves no copy in the argument it came from (which
      // /proc/PID/cmdline also shows).
      if (scan.target == CommandField::kPassword) {
        WipeMemory(argv[i], std::strlen(argv[i]));
      }
      continue;
    }
    switch (ScanOption(frontEnd, scan, arg)) {
      case OptionOutcome::kNext:
        break;
      case OptionOutcome::kInvalid:
        return ReportInvalidOption(out, arg);
      case OptionOutcome::kUnknown:
        out.Format("unknown option %s\n", arg);
        return 0;
      case OptionOutcome::kUsage:
        PrintUsage(out);
        return 0;
      case OptionOutcome::kRunFile:
        // Without a file name this is a file that cannot be opened.
        out.Format("current host is %s\n", frontEnd.currentHost);
        return RunCommandFile(frontEnd, i + 1 < argc ? argv[i + 1] : "");
    }
  }

  // The command reads the store through one snapshot (a read scope,
  // platform/registry.h): a listing's walk checks for other processes'
  // changes once, not at every call.
  ReadScope scope(frontEnd.server.registry);
  if (frontEnd.userName[0] == '\0' && !scan.allSeen) {
    if (scan.operation == UserCommand::kList) {
      return frontEnd.operations.ListUsers(frontEnd.currentHost,
                                           frontEnd.hostGiven);
    }
    out.Format("ERR: required option missing!\n");
    PrintUsage(out);
    return 0;
  }

  const int32_t maxFiles = ParseDecimal32(scan.maxFilesText);
  const int64_t maxSize = ParseDecimal64(scan.maxSizeText);
  if (scan.allSeen) {
    frontEnd.operations.ModifyAll(frontEnd.currentHost, scan.masks.setMask,
                                  scan.masks.clearMask, maxFiles, maxSize);
    return 0;
  }
  const int result =
      RunUserCommand(frontEnd, scan.operation, scan.masks, maxFiles, maxSize,
                     frontEnd.hostGiven);
  WipeMemory(frontEnd.password, sizeof frontEnd.password);
  // Only a listing carries its result into the exit status.
  return scan.operation == UserCommand::kList ? result : 0;
}

int RunFrontEnd(FrontEnd& frontEnd, int argc, char** argv, std::FILE* input) {
  OperationOutput& out = frontEnd.session.output();
  // The options for scripts come out first, wherever they stand.
  frontEnd.session.SetOptions(TakeScriptOptions(&argc, argv));
  if (frontEnd.session.options().json) out.UseJson();
  if (const char* word = UnbuiltScriptOption(frontEnd.session.options())) {
    // Never run a command with an option it would ignore (a dry run that
    // writes): the word is refused until its behaviour is built.
    WriteErrorLine(std::string(word) + " is not available in this version");
    return kUnbuiltOptionStatus;
  }
  frontEnd.server.GetDefaultHostName(frontEnd.currentHost,
                                     sizeof frontEnd.currentHost);
  if (argc < 2) {
    out.Format("INF: current host is %s\n", frontEnd.currentHost);
    return RunInputStream(frontEnd, input, StdinIsTerminal());
  }
  return RunCommandLine(frontEnd, argc, argv);
}

int DovrelinMain(int argc, char** argv) {
  // The first registry fault of the process (a store that cannot be read, is
  // damaged or locked; access refused) is named on standard error, once;
  // everything else goes on as it would.
  ReportingRegistry registry(Registry::Machine(), [](const std::string& why) {
    WriteErrorLine("registry: " + why);
  });
  // The one ServerConfig of the process; it reads the global settings and
  // cannot fail (whatever is missing keeps its default).
  ServerConfig server(registry);
  // Every stored change is recorded in the system's log.
  std::unique_ptr<SystemLog> log = OpenSystemLog(kChangeLogProgram);
  // The one session of the process: its operations print on standard
  // output and log to the system's log.
  Session session(server, log.get());
  // Where both registry views hold the server, the line that says which
  // one is used comes with the first command that reaches the server's
  // configuration; never with the usage, the version or a refused option.
  ServerOperations operations(session,
                              [] { Registry::ReportMachineView(); });
  FrontEnd frontEnd(session, operations);
  return RunFrontEnd(frontEnd, argc, argv, stdin);
}
