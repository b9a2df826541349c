// A path in the test temporary directory that no other run shares: the test
// program of another build directory may be running at the same time.
#ifndef DOVRELIN_TESTS_UNIQUE_TEMP_PATH_H_
#define DOVRELIN_TESTS_UNIQUE_TEMP_PATH_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/system.h"

inline std::string UniqueTempPath(const std::string& name) {
  unsigned char random[8] = {};
  SecureRandomBytes(random, sizeof random);
  std::string path = ::testing::TempDir() + "dovrelin_" + name + "_";
  for (unsigned char byte : random) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    path += hex;
  }
  return path;
}

#endif  // DOVRELIN_TESTS_UNIQUE_TEMP_PATH_H_
