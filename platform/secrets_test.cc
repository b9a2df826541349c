// The guards of platform/secrets.h: the wipe really clears, and the process
// guards can be set (in a child process, so the test program itself stays
// as it was).
#include "platform/secrets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

TEST(Secrets, WipeClearsEveryByteAndNothingAround) {
  char buffer[32];
  std::memset(buffer, 'S', sizeof buffer);
  WipeMemory(buffer + 4, 20);
  for (size_t i = 0; i < sizeof buffer; ++i) {
    EXPECT_EQ(i >= 4 && i < 24 ? '\0' : 'S', buffer[i]) << i;
  }
  WipeMemory(nullptr, 5);  // nothing to do, no fault
}

TEST(Secrets, ProtectingTheProcessTakesEffect) {
  // In a child (a death-test process), so that this test program stays
  // dumpable for the tests after it.
  EXPECT_EXIT(
      {
        const bool set = ProtectProcessSecrets();
        std::exit(set && ProcessSecretsProtected() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
