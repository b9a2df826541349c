// A CommandOperations fake for the front-end tests: it records every call as
// one line of text and knows a few hosts by name.
#ifndef DOVRELIN_CLI_RECORDING_OPERATIONS_TEST_H_
#define DOVRELIN_CLI_RECORDING_OPERATIONS_TEST_H_

#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/front_end.h"
#include "platform/system.h"
#include "platform/text.h"
#include "tests/unique_temp_path.h"

// Each operation adds one line to `calls` and changes nothing else, so a test can compare the
// whole text to check which calls were made, with which arguments and in what order. Results are
// fixed or set by the test beforehand.
class RecordingOperations : public CommandOperations {
 public:
  int AddUser(const char* hostName, const char* userName,
              const char* password, const char* fullName, int32_t setMask,
              int32_t maxFiles, int64_t maxSize) override {
    Record("add(%s|%s|%s|%s|%" PRId32 "|%" PRId32 "|%" PRId64 ")", hostName,
           userName, password, fullName, setMask, maxFiles, maxSize);
    return 0;
  }
  int ModifyUser(const char* hostName, const char* userName,
                 const char* password, const char* fullName, int32_t setMask,
                 int32_t clearMask, int32_t maxFiles,
                 int64_t maxSize) override {
    // The set mask comes before the clear mask, both in decimal, so swapped masks show up as a
    // different line.
    Record("modify(%s|%s|%s|%s|%" PRId32 "|%" PRId32 "|%" PRId32 "|%" PRId64
           ")",
           hostName, userName, password, fullName, setMask, clearMask,
           maxFiles, maxSize);
    return 0;
  }
  int DeleteUser(const char* hostName, const char* userName) override {
    Record("delete(%s|%s)", hostName, userName);
    return 0;
  }
  int ModifyAll(const char* hostName, int32_t setMask, int32_t clearMask,
                int32_t maxFiles, int64_t maxSize) override {
    Record("all(%s|%" PRId32 "|%" PRId32 "|%" PRId32 "|%" PRId64 ")",
           hostName, setMask, clearMask, maxFiles, maxSize);
    return 0;
  }
  int ListUser(const char* hostName, const char* userName,
               bool hostGiven) override {
    // The flag is written as 1 or 0, giving for example "list(h|u|1)".
    Record("list(%s|%s|%d)", hostName, userName, hostGiven ? 1 : 0);
    return listUserResult;
  }
  int ListUsers(const char* hostName, bool hostGiven) override {
    Record("listall(%s|%d)", hostName, hostGiven ? 1 : 0);
    return listUsersResult;
  }
  // Lookups leave no line in `calls`. The name must equal a key of `hosts` exactly, case included;
  // on a miss `storedName` is left untouched.
  bool FindHost(const char* name, char* storedName, size_t size) override {
    auto found = hosts.find(name);
    if (found == hosts.end()) return false;
    CopyText(storedName, size, found->second.c_str());
    return true;
  }

  // Every call so far, one per line.
  std::string calls;
  // What ListUser returns; it starts at 1 while ListUsers starts at 0, so a test that needs
  // another result sets it first.
  int listUserResult = 1;
  int listUsersResult = 0;
  // Host name as looked up -> stored name.
  std::map<std::string, std::string> hosts;

 private:

  // The arguments go to snprintf unconverted, so each must have the type its format names; hence
  // the PRId macros for the fixed-width integers.
  template <typename... Args>
  void Record(const char* format, Args... args) {
    // A call longer than 1199 characters is cut here, but still gets its line end because that is
    // added separately.
    char line[1200];
    std::snprintf(line, sizeof line, format, args...);
    calls += line;
    calls += '\n';
  }
};

#endif  // DOVRELIN_CLI_RECORDING_OPERATIONS_TEST_H_
