/*
 * Checks the two text parsers against tables of inputs and expected results, and the live reader
 * against the machine it runs on. The live test cannot know the settings beforehand, so it asks
 * gethostname() itself and splits the answer with SplitHostName(), which the first test covers
 * separately.
 */
#include "platform/netinfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

TEST(NetInfoTest, SplitHostNameAtFirstDot) {
  struct Case {
    const char* full;
    const char* host;
    const char* domain;
  } cases[] = {
      {"web1.corp.test", "web1", "corp.test"},
      {"web1", "web1", ""},
      {"web1.", "web1", ""},
      {".corp", "", "corp"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // Both start as "x" so that a result that should be empty fails if the function leaves its
    // output untouched.
    std::string host = "x", domain = "x";
    SplitHostName(c.full, &host, &domain);
    EXPECT_EQ(c.host, host) << c.full;
    EXPECT_EQ(c.domain, domain) << c.full;
  }
}

TEST(NetInfoTest, ResolvConfDomainTakesTheLastDomainOrSearchLine) {
  struct Case {
    const char* text;
    const char* domain;
  } cases[] = {
      {"nameserver 10.0.0.1\n", ""},
      {"domain corp.test\nnameserver 10.0.0.1\n", "corp.test"},
      {"search a.test b.test\n", "a.test"},
      {"domain corp.test\nsearch a.test b.test\n", "a.test"},
      {"search a.test\ndomain corp.test\n", "corp.test"},
      {"  domain\tcorp.test  \n", "corp.test"},
      {"domain corp.test.\n", "corp.test"},
      {"# domain commented.test\n;search too.test\n", ""},
      {"domain corp.test # trailing comment\n", "corp.test"},
      {"domain\n", ""},
      {"domainx other.test\n", ""},
      {"search a.test", "a.test"},
      {"domain corp.test\r\n", "corp.test"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.domain, ResolvConfDomain(c.text)) << c.text;
  }
}

TEST(NetInfoTest, LiveSettingsMatchTheSystem) {
  NetInfo info = ReadNetInfo();
  char name[256] = {};
  // The buffer is zeroed and its last byte held back, so the name stays terminated even when cut.
  ASSERT_EQ(0, gethostname(name, sizeof name - 1));
  std::string host, domain;
  SplitHostName(name, &host, &domain);
  EXPECT_EQ(host, info.hostName);
  // Without a domain in the host name, ReadNetInfo() may take one from resolv.conf, so nothing is
  // compared.
  if (!domain.empty()) {
    EXPECT_EQ(domain, info.domain);
  }
  for (const NetInterface& i : info.interfaces) {
    EXPECT_FALSE(i.name.empty());
    EXPECT_FALSE(i.ipv4.empty()) << i.name;
  }
}
