// FormatText: a format of texts alone is filled without vsnprintf, so its
// result is held against vsnprintf's own for the texts that make the
// gathering of pieces pass its buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/operation_output.h"

namespace {

std::string Snprintf2(const char* format, const char* a, const char* b) {
  char text[8192];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

TEST(FormatTextTest, TextsAloneReadAsVsnprintfWritesThem) {
  const std::string kb(1024, 'k');
  const std::string more(3000, 'm');
  const std::string nearly(1020, 'n');
  struct Case {
    const char* format;
    std::string a;
    std::string b;
  };
  const Case cases[] = {
      {"OK: user %s added in %s\n", "anna", "sales"},
      {"%s%s", "", ""},
      {"100%% of %s, %s", "x", "y"},
      {"ERR: %s on %s\n", kb, kb},          // each piece fills the buffer
      {"[%s|%s]", more, "tail"},            // a piece longer than it
      {"%s and %s end here\n", nearly, "over the edge"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Snprintf2(c.format, c.a.c_str(), c.b.c_str()),
              FormatText(c.format, c.a.c_str(), c.b.c_str()))
        << c.format;
  }
  // A conversion that is not a text takes the general way.
  EXPECT_EQ("limit 42 of anna", FormatText("limit %d of %s", 42, "anna"));
}

}  // namespace
