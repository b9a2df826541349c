// The system's log on Windows, against the machine's real Application event
// log: an entry written through OpenSystemLog must be found there, from its
// event source, with its text and the process's user. Skipped where the event log cannot be read
// back (Wine accepts events but keeps none). The message file that the
// event viewer formats those events with is checked by
// message_file_check.cc.
#include "platform/system_log.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char kSource[] = "dovrelin-logtest";
// Records read back, newest first, before giving up.
constexpr int kRecordsToSearch = 2000;
constexpr DWORD kReadBufferSize = 64 * 1024;

TEST(SystemLogWin32, EntryReachesTheApplicationEventLog) {
  const std::string marker =
      "dovrelin log test " + std::to_string(GetCurrentProcessId()) + "-" +
      std::to_string(GetTickCount());
  {
    std::unique_ptr<SystemLog> log = OpenSystemLog(kSource);
    log->Write(SystemLogRecord{1, {marker}});
  }
  HANDLE events = OpenEventLogA(nullptr, "Application");
  if (events == nullptr) GTEST_SKIP() << "the event log cannot be opened";
  std::vector<char> buffer(kReadBufferSize);
  int searched = 0;
  bool readAny = false;
  bool found = false;
  while (!found && searched < kRecordsToSearch) {
    DWORD read = 0;
    DWORD needed = 0;
    if (!ReadEventLogA(events, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ,
                       0, buffer.data(), static_cast<DWORD>(buffer.size()),
                       &read, &needed)) {
      break;
    }
    readAny = true;
    for (DWORD offset = 0; offset < read && !found;) {
      const EVENTLOGRECORD* record =
          reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + offset);
      const char* source =
          reinterpret_cast<const char*>(record) + sizeof(EVENTLOGRECORD);
      if (std::string(source) == kSource && record->NumStrings >= 1) {
        const char* text =
            reinterpret_cast<const char*>(record) + record->StringOffset;
        found = marker == text;
        if (found) {
          // The event names the process's user.
          ASSERT_GT(record->UserSidLength, 0u) << "the event names no user";
          HANDLE token = nullptr;
          ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
          alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
          DWORD size = 0;
          const BOOL ok = GetTokenInformation(token, TokenUser, user, sizeof user, &size);
          CloseHandle(token);
          ASSERT_TRUE(ok);
          PSID recorded = const_cast<char*>(reinterpret_cast<const char*>(record) +
                                            record->UserSidOffset);
          EXPECT_TRUE(EqualSid(recorded, reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
        }
      }
      offset += record->Length;
      ++searched;
    }
  }
  CloseEventLog(events);
  if (!readAny) GTEST_SKIP() << "the event log cannot be read back";
  EXPECT_TRUE(found) << "no event from " << kSource << " with " << marker;
}

}  // namespace
