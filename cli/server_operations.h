// The real command operations (CommandOperations, commands.h) on one
// server's configuration. Each call goes on to the operation of
// cli/operations.h; what this class adds is the seam itself, which lets the
// readers of commands be run against a recording fake, and the first-use
// call: the one place that knows when a command first reaches the server's
// configuration (where the line that names the registry view is due).
#ifndef DOVRELIN_CLI_SERVER_OPERATIONS_H_
#define DOVRELIN_CLI_SERVER_OPERATIONS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "cli/commands.h"

class Session;

// The real operations, in `session`. `firstUse`, when given, is called
// once, before the first operation (a host lookup included) reaches the
// server's configuration.
class ServerOperations final : public CommandOperations {
 public:
  explicit ServerOperations(Session& session,
                            std::function<void()> firstUse = nullptr)
      : session_(session), firstUse_(std::move(firstUse)) {}

  int AddUser(const char* hostName, const char* userName,
              const char* password, const char* fullName, int32_t setMask,
              int32_t maxFiles, int64_t maxSize) override;
  int ModifyUser(const char* hostName, const char* userName,
                 const char* password, const char* fullName, int32_t setMask,
                 int32_t clearMask, int32_t maxFiles,
                 int64_t maxSize) override;
  int DeleteUser(const char* hostName, const char* userName) override;
  int ModifyAll(const char* hostName, int32_t setMask, int32_t clearMask,
                int32_t maxFiles, int64_t maxSize) override;
  int ListUser(const char* hostName, const char* userName,
               bool hostGiven) override;
  int ListUsers(const char* hostName, bool hostGiven) override;
  bool FindHost(const char* name, char* storedName, size_t size) override;

 private:
  void Reached();

  Session& session_;
  std::function<void()> firstUse_;
};

#endif  // DOVRELIN_CLI_SERVER_OPERATIONS_H_
