// What both readers of commands do with their shared record.
#include "cli/front_end_state.h"

#include "cli/operation_output.h"
#include "cli/session.h"

FrontEnd::FrontEnd(Session& runSession, CommandOperations& commandOperations)
    : session(runSession),
      server(runSession.server()),
      operations(commandOperations) {}

int RunUserCommand(FrontEnd& frontEnd, UserCommand command,
                   const FlagMasks& masks, int32_t maxFiles, int64_t maxSize,
                   bool hostGiven) {
  CommandOperations& operations = frontEnd.operations;
  switch (command) {
    case UserCommand::kList:
      return operations.ListUser(frontEnd.currentHost, frontEnd.userName,
                                 hostGiven);
    case UserCommand::kModify:
      return operations.ModifyUser(frontEnd.currentHost, frontEnd.userName,
                                   frontEnd.password, frontEnd.fullName,
                                   masks.setMask, masks.clearMask, maxFiles,
                                   maxSize);
    case UserCommand::kDelete:
      return operations.DeleteUser(frontEnd.currentHost, frontEnd.userName);
    case UserCommand::kAdd:
      return operations.AddUser(frontEnd.currentHost, frontEnd.userName,
                                frontEnd.password, frontEnd.fullName,
                                masks.setMask, maxFiles, maxSize);
  }
  return 0;
}

int ReportInvalidOption(OperationOutput& out, const char* word) {
  out.Format("ERR invalid option \"%s\"\n", word);
  return 0;
}
