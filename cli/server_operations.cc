// The real command operations: each call goes on to cli/operations.h.
#include "cli/server_operations.h"

#include <functional>
#include <memory>
#include <utility>

#include "cli/change_group.h"
#include "cli/json_lines.h"
#include "cli/operation_output.h"
#include "cli/operations.h"
#include "cli/session.h"
#include "config/host_config.h"
#include "config/server_config.h"
#include "platform/text.h"

namespace {

// The operation's lines belong to it and to the host and user it was
// given (JSON output); lines after it belong to no operation.
class Subject {
 public:
  Subject(Session& session, const char* operation, const char* host,
          const char* user)
      : output_(session.output()) {
    if (!output_.json()) return;  // classic lines name no subject
    output_.SetSubject(
        {operation, host != nullptr ? host : "", user != nullptr ? user : ""});
  }
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;
  ~Subject() {
    if (output_.json()) output_.SetSubject(ResultSubject());
  }

 private:
  OperationOutput& output_;
};

}  // namespace

int ServerOperations::AddUser(const char* hostName, const char* userName,
                              const char* password, const char* fullName,
                              int32_t setMask, int32_t maxFiles,
                              int64_t maxSize) {
  Reached();
  Subject subject(session_, "add", hostName, userName);
  return AddUserCmd(session_, hostName, userName, password, fullName, setMask,
                    maxFiles, maxSize);
}

int ServerOperations::ModifyUser(const char* hostName, const char* userName,
                                 const char* password, const char* fullName,
                                 int32_t setMask, int32_t clearMask,
                                 int32_t maxFiles, int64_t maxSize) {
  Reached();
  Subject subject(session_, "modify", hostName, userName);
  return ModifyUserCmd(session_, hostName, userName, password, fullName,
                       setMask, clearMask, maxFiles, maxSize);
}

int ServerOperations::DeleteUser(const char* hostName, const char* userName) {
  Reached();
  Subject subject(session_, "delete", hostName, userName);
  return DeleteUserCmd(session_, hostName, userName);
}

int ServerOperations::ModifyAll(const char* hostName, int32_t setMask,
                                int32_t clearMask, int32_t maxFiles,
                                int64_t maxSize) {
  Reached();
  Subject subject(session_, "modify-all", hostName, nullptr);
  return ModifyAllCmd(session_, hostName, setMask, clearMask, maxFiles,
                      maxSize);
}

int ServerOperations::ListUser(const char* hostName, const char* userName,
                               bool hostGiven) {
  Reached();
  Subject subject(session_, "list", hostGiven ? hostName : nullptr, userName);
  return ListUserCmd(session_, hostName, userName, hostGiven);
}

int ServerOperations::ListUsers(const char* hostName, bool hostGiven) {
  Reached();
  Subject subject(session_, "list", hostGiven ? hostName : nullptr, nullptr);
  return ListUsersCmd(session_, hostName, hostGiven);
}

bool ServerOperations::FindHost(const char* name, char* storedName,
                                size_t size) {
  Reached();
  // A line naming the host that the group keeps (every line of a restored
  // listing) finds it there, read under the group's lock: 15% of the
  // instructions of a restored listing (callgrind, 10,000 lines).
  const ChangeGroup* group = session_.group();
  const HostConfig* kept = group != nullptr ? group->KeptHost(name) : nullptr;
  if (kept != nullptr) {
    CopyText(storedName, size, kept->name);
    return true;
  }
  std::unique_ptr<HostConfig> host = session_.server().OpenHost(name);
  if (!host) return false;
  CopyText(storedName, size, host->name);
  return true;
}

void ServerOperations::Reached() {
  if (!firstUse_) return;
  std::function<void()> first = std::move(firstUse_);
  firstUse_ = nullptr;
  first();
}
