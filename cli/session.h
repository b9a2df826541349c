// Session: what every operation of one run of the program works with, handed
// to it explicitly: the server's configuration (and through it the
// registry), where its lines go (OperationOutput), the change log, and the
// group of changes that stores its change (ChangeGroup). The program makes
// one session (DovrelinMain); a test makes its own, with a registry, a
// capture of the output and a log of its choice.
//
// A command stream opens a group of changes in the session; the operations
// of its lines join it (group()), and an operation without one stores its
// change in a group of its own (cli/operations.cc). One group at a time is
// the session's: a group made while another is open takes over until it is
// destroyed.
#ifndef DOVRELIN_CLI_SESSION_H_
#define DOVRELIN_CLI_SESSION_H_

#include <string>

#include "cli/change_log.h"
#include "cli/operation_output.h"
#include "cli/script_options.h"

class ChangeGroup;
class PreviewRegistry;
class Registry;
class ServerConfig;
class SystemLog;

class Session {
 public:
  // `log`: the system's log for the change log (null: none). `capture`: the
  // text the output goes to instead of standard output (null: standard
  // output). Neither is owned.
  explicit Session(ServerConfig& server, SystemLog* log = nullptr,
                   std::string* capture = nullptr)
      : server_(server), output_(capture), log_(log) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  ServerConfig& server() const { return server_; }
  Registry& registry() const;
  OperationOutput& output() { return output_; }
  ChangeLog& log() { return log_; }
  // The script options of the command line (cli/script_options.h).
  const ScriptOptions& options() const { return options_; }
  void SetOptions(const ScriptOptions& options) { options_ = options; }

  // The preview the session's registry is (platform/preview_registry.h),
  // or null: with "--dry-run" its held writes are what each change lists
  // and are never applied; under "--atomic" over a registry without
  // transactions they are applied when the whole stream succeeded
  // (cli/change_group.h). Not owned.
  PreviewRegistry* preview() const { return preview_; }
  void SetPreview(PreviewRegistry* preview) { preview_ = preview; }

  // The open group of changes of the session, or null.
  ChangeGroup* group() const { return group_; }
  // Ends the session's group, if there is one (cli/change_group.h).
  void EndGroup();

 private:
  friend class ChangeGroup;  // makes itself the session's group and back

  ServerConfig& server_;
  OperationOutput output_;
  ChangeLog log_;
  ChangeGroup* group_ = nullptr;
  ScriptOptions options_;
  PreviewRegistry* preview_ = nullptr;
};

#endif  // DOVRELIN_CLI_SESSION_H_
