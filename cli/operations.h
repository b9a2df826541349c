// The user-administration operations: each works on one host's users, prints
// its result lines on standard output and yields its result. They are called
// by the command line and by the command interpreter with the values a
// command gave: texts empty and numbers -1 when not given.
#ifndef DOVRELIN_CLI_OPERATIONS_H_
#define DOVRELIN_CLI_OPERATIONS_H_

#include <cstdint>

class Session;

// Environment variable holding the default password of an add.
constexpr char kDefaultPasswordVariable[] = "DOVRELIN_DEFAULT_PASSWORD";

// Each yields 0.
int AddUserCmd(Session& session, const char* hostName,
               const char* userName, const char* password,
               const char* fullName, int32_t setMask, int32_t maxFiles,
               int64_t maxSize);
int ModifyUserCmd(Session& session, const char* hostName,
                  const char* userName, const char* password,
                  const char* fullName, int32_t setMask, int32_t clearMask,
                  int32_t maxFiles, int64_t maxSize);
int DeleteUserCmd(Session& session, const char* hostName,
                  const char* userName);
int ModifyAllCmd(Session& session, const char* hostName, int32_t setMask,
                 int32_t clearMask, int32_t maxFiles, int64_t maxSize);

// Yield the number of hosts on which the user was found / of users listed.
int ListUserCmd(Session& session, const char* hostName,
                const char* userName, bool hostGiven);
int ListUsersCmd(Session& session, const char* hostName, bool hostGiven);

#endif  // DOVRELIN_CLI_OPERATIONS_H_
