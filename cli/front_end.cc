// Start-up and the argument scan.
#include "cli/front_end.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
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
#include "cli/strict_status.h"
#include "cli/strict_values.h"
#include "config/host_config.h"
#include "config/server_config.h"
#include "platform/error_line.h"
#include "platform/preview_registry.h"
#include "platform/registry.h"
#include "platform/registry_faults.h"
#include "platform/secrets.h"
#include "platform/system.h"
#include "platform/system_log.h"
#include "platform/text.h"
#include "platform/text_encoding.h"

namespace {

// Whether `registry` groups changes in transactions (the SQLite store).
bool HasTransactions(Registry& registry) {
  std::unique_ptr<RegTransaction> transaction;
  return registry.Begin(&transaction) == kRegSuccess && transaction != nullptr;
}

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
  // The option that chose `target`, and whether a plain word has filled it
  // since (strict mode takes one word per target).
  const char* targetOption = "-add";
  bool targetFilled = false;
  // A password was given on the command line ("-p WORD").
  bool passwordGiven = false;
};

// An option argument ("-" or "/" and at least its letter), as the table of
// option words (option_words.h) reads it for the scan.
OptionOutcome ScanOption(FrontEnd& frontEnd, ScanState& scan,
                         const char* arg) {
  const OptionMatch match =
      MatchOption(OptionReader::kArguments, arg, scan.allSeen, scan.masks);
  if (match.verdict == OptionVerdict::kUnknown) return OptionOutcome::kUnknown;
  if (match.verdict == OptionVerdict::kInvalid) return OptionOutcome::kInvalid;
  if (match.action == OptionAction::kAll ||
      match.action == OptionAction::kCommand ||
      match.action == OptionAction::kField) {
    scan.targetOption = arg;
    scan.targetFilled = false;
  }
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

// Strict mode: why the plain word `word` cannot go to the scan's target as
// it is (it would be cut, or replace the word before it), or empty.
std::string RefusePlainWord(const ScanState& scan, const char* word) {
  const std::string option(scan.targetOption);
  const bool secret = scan.target == CommandField::kPassword;
  const std::string shown = secret ? std::string("a password")
                                   : "\"" + std::string(word) + "\"";
  if (scan.targetFilled) {
    return option + ": a second word " + shown + " (one word per option)";
  }
  return RefuseLongWord(scan.targetOption, scan.target, word);
}

// Strict mode: why the number texts cannot be taken as they are, or empty.
std::string RefuseNumbers(const ScanState& scan) {
  const std::string files =
      RefuseNumberText(CommandField::kMaxFiles, scan.maxFilesText);
  if (!files.empty()) return files;
  return RefuseNumberText(CommandField::kMaxSize, scan.maxSizeText);
}

// Strict mode: a refused value ends the command with its reason on
// standard error and the usage status.
int RefuseValue(const std::string& reason) {
  WriteErrorLine(reason);
  return kStrictUsage;
}

// The prompt of --password-stdin on a terminal.
constexpr char kPasswordPrompt[] = "Password: ";

// --password-stdin: the password of the scanned add or modify comes from
// the first line of standard input. 0 when it is in frontEnd.password, else
// the usage status (the reason on standard error).
int TakePasswordFromStdin(FrontEnd& frontEnd, const ScanState& scan) {
  const bool change = !scan.allSeen && (scan.operation == UserCommand::kAdd ||
                                        scan.operation == UserCommand::kModify);
  if (!change) {
    return RefuseValue("--password-stdin: only with -add or -mod");
  }
  if (scan.passwordGiven) {
    return RefuseValue("--password-stdin: -p gives the password already");
  }
  if (frontEnd.userName[0] == '\0') return 0;  // answered as a missing user
  switch (ReadSecretLine(kPasswordPrompt, frontEnd.password,
                         sizeof frontEnd.password)) {
    case SecretRead::kRead:
      break;
    case SecretRead::kNoLine:
      return RefuseValue("--password-stdin: no password on standard input");
    case SecretRead::kTooLong:
      return RefuseValue("--password-stdin: the password is longer than " +
                         std::to_string(kCommandPasswordSize - 1) +
                         " characters");
  }
  if (frontEnd.password[0] == '\0') {
    return RefuseValue("--password-stdin: the password is empty");
  }
  return 0;
}

// Strict mode: the exit status of a command of the command line that ran
// and printed through `out`. `listed`: a listing's count (else -1).
int StrictCommandStatus(const OperationOutput& out, bool all, long listed) {
  const StrictStatus failure = out.firstFailure();
  if (listed >= 0) {
    // A user that is not there is what a listing reports as nothing found.
    if (out.failures() > 0 && failure != kStrictNoUser) return failure;
    return listed > 0 ? kStrictSuccess : kStrictNothingFound;
  }
  if (out.failures() == 0) return kStrictSuccess;
  // "--atomic": the last line says that nothing was stored.
  if (out.lastFailure() == kStrictNothingStored) return kStrictNothingStored;
  if (all && failure != kStrictNoHost && failure != kStrictUsage &&
      failure != kStrictRefusedByHost) {
    return kStrictPartial;
  }
  return failure;
}

}  // namespace

int StrictStreamStatus(const OperationOutput& out) {
  if (out.failures() == 0) return kStrictSuccess;
  if (out.firstFailure() == kStrictNoInput) return kStrictNoInput;
  // "--atomic": the last line says that nothing was stored.
  if (out.lastFailure() == kStrictNothingStored) return kStrictNothingStored;
  return kStrictPartial;
}

void PrintUsage(OperationOutput& out) { out.Text(kUsageText); }

void PrintHelp(OperationOutput& out) {
  PrintUsage(out);
  out.Text(kScriptUsageText);
  out.Format("%s\n", kDovrelinManualPointer);
}

void PrintVersion(OperationOutput& out) {
  out.Format("dovrelin %s\n", kDovrelinVersion);
}

int RunCommandLine(FrontEnd& frontEnd, int argc, char** argv) {
  OperationOutput& out = frontEnd.session.output();
  const bool strict = frontEnd.session.options().strict;
  // A refusal's status: the classic 0, or strict mode's usage status.
  const int refused = strict ? kStrictUsage : 0;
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
      if (!ApplyFlagWord(scan.masks, arg)) {
        ReportInvalidOption(out, arg);
        return refused;
      }
      continue;
    }
    if (arg[0] != '-' && arg[0] != '/') {
      if (strict) {
        const std::string reason = RefusePlainWord(scan, arg);
        if (!reason.empty()) {
          if (scan.target == CommandField::kPassword) {
            WipeMemory(argv[i], std::strlen(argv[i]));
          }
          WipeMemory(frontEnd.password, sizeof frontEnd.password);
          return RefuseValue(reason);
        }
        scan.targetFilled = true;
      }
      StorePlainWord(frontEnd, scan, arg);
      if (scan.target == CommandField::kPassword) scan.passwordGiven = true;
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
        ReportInvalidOption(out, arg);
        return refused;
      case OptionOutcome::kUnknown:
        out.Format("unknown option %s\n", arg);
        return refused;
      case OptionOutcome::kUsage:
        PrintUsage(out);
        return 0;
      case OptionOutcome::kRunFile:
        if (frontEnd.session.options().passwordStdin) {
          return RefuseValue("--password-stdin: only with -add or -mod");
        }
        // Without a file name this is a file that cannot be opened.
        out.Format("current host is %s\n", frontEnd.currentHost);
        {
          const int result =
              RunCommandFile(frontEnd, i + 1 < argc ? argv[i + 1] : "");
          return strict ? StrictStreamStatus(out) : result;
        }
    }
  }
  if (strict) {
    const std::string reason = RefuseNumbers(scan);
    if (!reason.empty()) {
      WipeMemory(frontEnd.password, sizeof frontEnd.password);
      return RefuseValue(reason);
    }
  }
  if (frontEnd.session.options().passwordStdin) {
    const int status = TakePasswordFromStdin(frontEnd, scan);
    if (status != 0) {
      WipeMemory(frontEnd.password, sizeof frontEnd.password);
      return status;
    }
  }

  // The command reads the store through one snapshot (a read scope,
  // platform/registry.h): a listing's walk checks for other processes'
  // changes once, not at every call.
  ReadScope scope(frontEnd.server.registry);
  if (strict && scan.operation == UserCommand::kList && !scan.allSeen &&
      frontEnd.hostGiven) {
    // The classic listing of a host that does not exist prints nothing, as
    // if it had no users: strict mode says which it is.
    char storedName[kCurrentHostSize] = {};
    if (!frontEnd.operations.FindHost(frontEnd.currentHost, storedName,
                                      sizeof storedName)) {
      out.Format("ERR: host %s does not exist\n", frontEnd.currentHost);
      return kStrictNoHost;
    }
  }
  if (frontEnd.userName[0] == '\0' && !scan.allSeen) {
    if (scan.operation == UserCommand::kList) {
      const int listed = frontEnd.operations.ListUsers(frontEnd.currentHost,
                                                       frontEnd.hostGiven);
      return strict ? StrictCommandStatus(out, false, listed) : listed;
    }
    out.Format("ERR: required option missing!\n");
    // In strict mode the usage goes with its error, to standard error.
    if (strict) {
      std::fputs(kUsageText, stderr);
    } else {
      PrintUsage(out);
    }
    return refused;
  }

  const int32_t maxFiles = ParseDecimal32(scan.maxFilesText);
  const int64_t maxSize = ParseDecimal64(scan.maxSizeText);
  if (scan.allSeen) {
    frontEnd.operations.ModifyAll(frontEnd.currentHost, scan.masks.setMask,
                                  scan.masks.clearMask, maxFiles, maxSize);
    return strict ? StrictCommandStatus(out, true, -1) : 0;
  }
  const int result =
      RunUserCommand(frontEnd, scan.operation, scan.masks, maxFiles, maxSize,
                     frontEnd.hostGiven);
  WipeMemory(frontEnd.password, sizeof frontEnd.password);
  const bool list = scan.operation == UserCommand::kList;
  if (strict) return StrictCommandStatus(out, false, list ? result : -1);
  // Only a listing carries its result into the exit status.
  return list ? result : 0;
}

int RunFrontEnd(FrontEnd& frontEnd, int argc, char** argv, std::FILE* input) {
  OperationOutput& out = frontEnd.session.output();
  // The options for scripts come out first, wherever they stand.
  frontEnd.session.SetOptions(TakeScriptOptions(&argc, argv));
  if (frontEnd.session.options().json) out.UseJson();
  out.SetStrict(frontEnd.session.options().strict);
  if (frontEnd.session.options().strict && frontEnd.convertedArgument > 0) {
    // The classic scan takes the converted text ("?" and look-alikes) and
    // would store it as if it had been given.
    return RefuseValue("argument " +
                       std::to_string(frontEnd.convertedArgument) +
                       " holds a character the ANSI code page lacks (it "
                       "would be stored as \"?\" or a look-alike)");
  }
  frontEnd.server.GetDefaultHostName(frontEnd.currentHost,
                                     sizeof frontEnd.currentHost);
  if (argc < 2) {
    if (frontEnd.session.options().passwordStdin) {
      // Standard input holds the password, so it is not a command stream.
      return RefuseValue("--password-stdin: only with -add or -mod");
    }
    out.Format("INF: current host is %s\n", frontEnd.currentHost);
    const int result = RunInputStream(frontEnd, input, StdinIsTerminal());
    return frontEnd.session.options().strict ? StrictStreamStatus(out)
                                             : result;
  }
  return RunCommandLine(frontEnd, argc, argv);
}

int DovrelinMain(int argc, char** argv) {
  // The first registry fault of the process (a store that cannot be read, is
  // damaged or locked; access refused) is named on standard error, once;
  // everything else goes on as it would.
  bool storeFault = false;
  ReportingRegistry registry(Registry::Machine(),
                             [&storeFault](const std::string& why) {
                               storeFault = true;
                               WriteErrorLine("registry: " + why);
                             });
  // A dry run works through a preview of the registry that holds every
  // write (platform/preview_registry.h); so does an all-or-nothing stream
  // where the registry has no transactions (Windows), which applies it
  // once every line succeeded.
  const ScriptOptions options = ReadScriptOptions(argc, argv);
  std::unique_ptr<PreviewRegistry> preview;
  if (options.dryRun || (options.atomic && !HasTransactions(registry))) {
    preview.reset(new PreviewRegistry(registry));
  }
  // The one ServerConfig of the process; it reads the global settings and
  // cannot fail (whatever is missing keeps its default).
  ServerConfig server(preview ? static_cast<Registry&>(*preview) : registry);
  // Every stored change is recorded in the system's log; a dry run stores
  // none and opens no log.
  std::unique_ptr<SystemLog> log =
      options.dryRun ? nullptr : OpenSystemLog(kChangeLogProgram);
  // The one session of the process: its operations print on standard
  // output and log to the system's log.
  Session session(server, log.get());
  session.SetPreview(preview.get());
  // Where both registry views hold the server, the line that says which
  // one is used comes with the first command that reaches the server's
  // configuration; never with the usage, the version or a refused option.
  ServerOperations operations(session, [&server, &storeFault] {
    Registry::ReportMachineView();
    // A store without a single host answers every command with "does not
    // exist" or nothing: say which store was read and what to do. (A store
    // that could not be read has said so already.)
    int32_t cursor = 0;
    if (!server.FirstHost(&cursor) && !storeFault) {
      WriteErrorLine("registry " + Registry::MachineStoreName() +
                     ": no host yet: import one with dovrelin-reg (see "
                     "\"A first host\" in the guide)");
    }
  });
  FrontEnd frontEnd(session, operations);
  frontEnd.convertedArgument = FirstConvertedArgument();
  const int status = RunFrontEnd(frontEnd, argc, argv, stdin);
  if (options.dryRun) WriteErrorLine("dry run: nothing was stored");
  return status;
}
