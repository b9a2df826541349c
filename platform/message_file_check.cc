// The event log's message file, read back as the event viewer reads it: a
// small program of every Windows build (the 32-bit one included, which has
// no other tests) that loads dovrelin-messages.dll and formats each event
// with FormatMessage from sample insertion strings, and checks the text
// against the one expected and against SystemLogText (what syslog gets).
//   message_file_check DLL     exit status 0 when every text is right
// DLL is a file name in the program's own folder.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/system_log.h"
#include "platform/system_log_events.h"

namespace {

struct Case {
  SystemLogRecord record;
  std::string text;
};

// The samples: names as the program writes them (quoted, escaped), and
// insertion strings that look like insertions themselves ("%2"), which
// the file must keep as written.
std::vector<Case> Cases() {
  const std::string who = "\"Administrator\"";
  return {
      {{kEventEntry, {"removed user anna from host sales"}},
       "removed user anna from host sales"},
      {{kEventUserAdded,
        {"\"anna\"", "\"sales\"", who,
         "full name \"Anna 100%\", max files 5, +active"}},
       "added user \"anna\" to host \"sales\" by \"Administrator\": full "
       "name \"Anna 100%\", max files 5, +active"},
      {{kEventUserModified,
        {"\"bob\"", "\"ftp.example.com\"", who,
         "password changed, full name \"Bob\" -> \"Bob %2\", -sysadm -> "
         "+sysadm, max files 5 -> 10"}},
       "modified user \"bob\" on host \"ftp.example.com\" by "
       "\"Administrator\": password changed, full name \"Bob\" -> \"Bob %2\", "
       "-sysadm -> +sysadm, max files 5 -> 10"},
      {{kEventUserRemoved, {"\"anna\"", "\"sales\"", who}},
       "removed user \"anna\" from host \"sales\" by \"Administrator\""},
      {{kEventAllUsersModified, {"\"sales\"", who, "3 changed, -hostadm"}},
       "modified all users of host \"sales\" by \"Administrator\": 3 "
       "changed, -hostadm"},
      {{kEventRegistryImported,
        {"\"C:\\x5Chosts.reg\"", who,
         "created host \"ftp2\", changed user \"bob\" of host \"ftp1\""}},
       "imported \"C:\\x5Chosts.reg\" into the registry by "
       "\"Administrator\": created host \"ftp2\", changed user \"bob\" of "
       "host \"ftp1\""},
      {{kEventRegistryDeleted,
        {"\"HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Domains\\ftp1\"",
         who, "deleted host \"ftp1\", deleted user \"bob\" of host \"ftp1\""}},
       "deleted registry key "
       "\"HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Domains\\ftp1\" by "
       "\"Administrator\": deleted host \"ftp1\", deleted user \"bob\" of "
       "host \"ftp1\""},
  };
}

// The text of `record` formatted from the file; false when it fails.
bool Format(HMODULE messages, const SystemLogRecord& record,
            std::string* out) {
  std::vector<DWORD_PTR> arguments;
  for (const std::string& s : record.strings) {
    arguments.push_back(reinterpret_cast<DWORD_PTR>(s.c_str()));
  }
  arguments.push_back(0);
  char* text = nullptr;
  const DWORD size = FormatMessageA(
      FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
          FORMAT_MESSAGE_ARGUMENT_ARRAY,
      messages, record.event, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<char*>(&text), 0,
      reinterpret_cast<va_list*>(arguments.data()));
  if (size == 0) return false;
  out->assign(text, size);
  LocalFree(text);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: message_file_check DLL\n");
    return 2;
  }
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) {
    std::fprintf(stderr, "cannot find the program's folder\n");
    return 1;
  }
  std::string file(path, length);
  file = file.substr(0, file.find_last_of("\\/") + 1) + argv[1];
  HMODULE messages =
      LoadLibraryExA(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (messages == nullptr) {
    std::fprintf(stderr, "cannot load %s: error %lu\n", file.c_str(),
                 GetLastError());
    return 1;
  }
  int failures = 0;
  std::vector<Case> cases = Cases();
  // Every event the program writes is among the samples.
  for (size_t i = 0; i < kSystemLogMessageCount; ++i) {
    bool sampled = false;
    for (const Case& c : cases) {
      sampled = sampled || c.record.event == kSystemLogMessages[i].event;
    }
    if (!sampled) {
      std::fprintf(stderr, "event %lu has no sample\n",
                   static_cast<unsigned long>(kSystemLogMessages[i].event));
      ++failures;
    }
  }
  for (const Case& c : cases) {
    const unsigned long id = c.record.event;
    std::string text;
    if (!Format(messages, c.record, &text)) {
      std::fprintf(stderr, "event %lu: FormatMessage failed: error %lu\n", id,
                   GetLastError());
      ++failures;
      continue;
    }
    if (text != c.text) {
      std::fprintf(stderr, "event %lu: the file gives\n  %s\nexpected\n  %s\n",
                   id, text.c_str(), c.text.c_str());
      ++failures;
    }
    const std::string own = SystemLogText(c.record);
    if (own != c.text) {
      std::fprintf(stderr, "event %lu: SystemLogText gives\n  %s\nexpected\n  %s\n",
                   id, own.c_str(), c.text.c_str());
      ++failures;
    }
  }
  FreeLibrary(messages);
  std::printf("%zu events formatted, %d failures\n", cases.size(), failures);
  return failures == 0 ? 0 : 1;
}
