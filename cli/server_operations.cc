// The real command operations: each call goes on to cli/operations.h.
#include "cli/server_operations.h"

#include <functional>
#include <memory>
#include <utility>

#include "cli/operations.h"
#include "cli/session.h"
#include "config/host_config.h"
#include "config/server_config.h"
#include "platform/text.h"

int ServerOperations::AddUser(const char* hostName, const char* userName,
                              const char* password, const char* fullName,
                              int32_t setMask, int32_t maxFiles,
                              int64_t maxSize) {
  Reached();
  return AddUserCmd(session_, hostName, userName, password, fullName, setMask,
                    maxFiles, maxSize);
}

int ServerOperations::ModifyUser(const char* hostName, const char* userName,
                                 const char* password, const char* fullName,
                                 int32_t setMask, int32_t clearMask,
                                 int32_t maxFiles, int64_t maxSize) {
  Reached();
  return ModifyUserCmd(session_, hostName, userName, password, fullName,
                       setMask, clearMask, maxFiles, maxSize);
}

int ServerOperations::DeleteUser(const char* hostName, const char* userName) {
  Reached();
  return DeleteUserCmd(session_, hostName, userName);
}

int ServerOperations::ModifyAll(const char* hostName, int32_t setMask,
                                int32_t clearMask, int32_t maxFiles,
                                int64_t maxSize) {
  Reached();
  return ModifyAllCmd(session_, hostName, setMask, clearMask, maxFiles,
                      maxSize);
}

int ServerOperations::ListUser(const char* hostName, const char* userName,
                               bool hostGiven) {
  Reached();
  return ListUserCmd(session_, hostName, userName, hostGiven);
}

int ServerOperations::ListUsers(const char* hostName, bool hostGiven) {
  Reached();
  return ListUsersCmd(session_, hostName, hostGiven);
}

bool ServerOperations::FindHost(const char* name, char* storedName,
                                size_t size) {
  Reached();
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
