// Helpers for the tests of external authentication libraries: where the
// built libraries are, private copies of them, scratch directories, and the
// event log of the test library (see auth_testlib.c).
#ifndef DOVRELIN_PLUGINS_TESTLIB_TEST_SUPPORT_H_
#define DOVRELIN_PLUGINS_TESTLIB_TEST_SUPPORT_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <string>

#include "dovrelin/auth_plugin.h"
#include "platform/system.h"

namespace authtest {

// The directory of the running test program, with a trailing separator.
inline std::string ProgramDirectory() {
  char path[kMaxPath * 4] = {};
  size_t length = GetProgramPath(path, sizeof path);
  while (length > 0 && !IsPathSeparator(path[length - 1])) --length;
  return std::string(path, length);
}

// A library built beside the test program.
inline std::string BuiltLibrary(const char* fileName) {
  return ProgramDirectory() + fileName;
}

// A new, empty directory of its own for one test; removed by the caller
// (or left in the system's temporary directory).
inline std::filesystem::path NewScratchDirectory(const char* purpose) {
  uint8_t random[8] = {};
  SecureRandomBytes(random, sizeof random);
  char suffix[2 * sizeof random + 1] = {};
  for (size_t i = 0; i < sizeof random; ++i) {
    std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
  }
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              (std::string("dovrelin-") + purpose + "-" + suffix);
  std::filesystem::create_directories(dir);
  return dir;
}

// Copies a built library under a new file name into `dir`, so that the
// test has a path no other test has loaded.
inline std::string PrivateCopy(const char* fileName,
                               const std::filesystem::path& dir,
                               const char* newName) {
  std::filesystem::path target = dir / newName;
  std::filesystem::copy_file(BuiltLibrary(fileName), target,
                             std::filesystem::copy_options::overwrite_existing);
  return target.string();
}

// Points the test library's event log at `path` (empty: no log).
inline void SetEventLog(const std::string& path) {
  // putenv keeps the text itself, so each text lives as long as the
  // program (a few bytes per test): in a list whose elements never move,
  // held from a static and never destroyed, so the environment never
  // points into freed memory, not even while the program ends.
  static std::list<std::string>* const texts = new std::list<std::string>;
  texts->push_back("DOVRELIN_AUTHTEST_LOG=" + path);
  putenv(const_cast<char*>(texts->back().c_str()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// An entry with the given values; texts cut to their fields, every other
// byte zero.
inline DovrelinUserEntry MakeEntry(const char* name, const char* password,
                                   const char* fullName, uint64_t maxSpace = 0,
                                   uint32_t maxFiles = 0, uint32_t flags = 0) {
  DovrelinUserEntry entry;
  std::memset(&entry, 0, sizeof entry);
  std::strncpy(entry.name, name, sizeof entry.name - 1);
  std::strncpy(entry.password, password, sizeof entry.password - 1);
  std::strncpy(entry.fullName, fullName, DOVRELIN_ENTRY_FULL_NAME_MAX);
  entry.maxSpace = maxSpace;
  entry.maxFiles = maxFiles;
  entry.flags = flags;
  return entry;
}

}  // namespace authtest

#endif  // DOVRELIN_PLUGINS_TESTLIB_TEST_SUPPORT_H_
