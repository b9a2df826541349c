/*
 * Checks how ServerConfig gets its settings and forms the default host name, along with the name
 * and reference handling of its base ConfigItem. The constructor reads the global key once, so
 * each test fills a MemoryRegistry first and constructs the server afterwards; a later registry
 * change needs a new server to be seen in its settings. The TCP/IP keys, by contrast, are read
 * when GetDefaultHostName is called. Tables hold the range limits and the order in which sources
 * of the host name are tried, and guard bytes show that the caller's buffer is not overrun.
 */
#include "config/server_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config/registry_fixture.h"
#include "platform/system.h"
#include "platform/testing/memory_registry.h"

namespace {

using fixture::SetNumber;
using fixture::SetText;

// --- ConfigItem ---

TEST(ConfigItemTest, SetNameKeepsAtMost255Characters) {
  ConfigItem item;
  item.SetName(std::string(300, 'n').c_str());
  EXPECT_EQ(std::string(255, 'n'), item.name);
  // Setting a shorter name over the long one would reveal leftover characters; the null that
  // follows must keep "short".
  item.SetName("short");
  EXPECT_STREQ("short", item.name);
  item.SetName(nullptr);
  EXPECT_STREQ("short", item.name);
}

// Reports its destruction through a flag owned by the test, because the object itself can no
// longer be read by then.
struct Tracked : ConfigItem {
  explicit Tracked(bool* gone) : gone_(gone) {}
  ~Tracked() override { *gone_ = true; }
  bool* gone_;
};

TEST(ConfigItemTest, ReleaseOfTheLastReferenceDestroys) {
  bool gone = false;
  // Allocated with new and never deleted here, since the last Release destroys it.
  Tracked* item = new Tracked(&gone);
  // Two references, so the first Release must leave the object alive and the second must end it.
  item->referenceCount = 2;
  item->Release();
  EXPECT_FALSE(gone);
  item->Release();
  EXPECT_TRUE(gone);
}

// --- defaults and global settings ---

TEST(ServerConfigTest, DefaultsWithoutGlobalKey) {
  MemoryRegistry reg;
  // Without a global key LoadGlobalSettings returns before its first read, which leaves the member
  // initializers and the values the constructor set itself.
  ServerConfig server(reg);
  EXPECT_EQ(kKindServerConfig, server.kindTag);
  EXPECT_EQ(nullptr, server.parent);
  EXPECT_STREQ("Local System", server.name);
  EXPECT_EQ(reg.Root(), server.registryRoot);
  EXPECT_STREQ("LOCALHOST", server.hostName);
  EXPECT_EQ(21u, server.port);
  EXPECT_EQ(16384u, server.dataSendSize);
  EXPECT_EQ(1460u, server.dataPacketSize);
  EXPECT_EQ(0u, server.dataPacketInterval);
  EXPECT_EQ(0u, server.GetFlags());

  // The program file's directory, cut at its last separator.
  char program[kMaxPath];
  ASSERT_GT(GetProgramPath(program, sizeof program), 0u);
  std::string path(program);
  // Repeats the constructor's search for the last separator. For "/opt/srv/prog" cut ends at 9:
  // the top and install directories are "/opt/srv", while the log directory keeps the separator as
  // "/opt/srv/".
  size_t cut = path.size();
  while (cut > 0 && !IsPathSeparator(path[cut - 1])) --cut;
  ASSERT_GT(cut, 0u);
  EXPECT_EQ(path.substr(0, cut - 1), server.topDirectory);
  EXPECT_EQ(path.substr(0, cut - 1), server.installDirectory);
  EXPECT_EQ(path.substr(0, cut), server.logDirectory);
  EXPECT_TRUE(IsPathSeparator(server.logDirectory[cut - 1]));
}

// Every row states all four results, so a value that wrongly changed another setting would show.
struct NumberCase {
  const char* label;
  std::vector<std::pair<const char*, uint32_t>> values;
  uint32_t packetSize;
  uint32_t sendSize;
  uint32_t interval;
  uint32_t flags;
};

// Rows sit on and just beyond each limit, and a refused number leaves the default. 0x80000040 has
// 64 in its low bits and 0xFFFFFFFF would be -1 if signed; both are refused because the whole
// value is compared unsigned. Flags are read before TCPNoDelay, which adds its bit: 0x1 becomes
// 0x801. 0xFFFF07FF lacks the 0x800 bit, so it shows that the stored flags are taken unchanged.
TEST(ServerConfigTest, GlobalNumbersAndTheirRanges) {
  const NumberCase cases[] = {
      {"packet 63", {{"DataPacketSize", 63}}, 1460, 16384, 0, 0},
      {"packet 64", {{"DataPacketSize", 64}}, 64, 16384, 0, 0},
      {"packet 5840", {{"DataPacketSize", 5840}}, 5840, 16384, 0, 0},
      {"packet 5841", {{"DataPacketSize", 5841}}, 1460, 16384, 0, 0},
      {"packet top bit", {{"DataPacketSize", 0x80000040}}, 1460, 16384, 0, 0},
      {"send 1023", {{"DataSendSize", 1023}}, 1460, 16384, 0, 0},
      {"send 1024", {{"DataSendSize", 1024}}, 1460, 1024, 0, 0},
      {"send 65536", {{"DataSendSize", 65536}}, 1460, 65536, 0, 0},
      {"send 65537", {{"DataSendSize", 65537}}, 1460, 16384, 0, 0},
      {"interval 2000", {{"DataPacketInterval", 2000}}, 1460, 16384, 2000, 0},
      {"interval 2001", {{"DataPacketInterval", 2001}}, 1460, 16384, 0, 0},
      {"interval all ones", {{"DataPacketInterval", 0xFFFFFFFF}}, 1460, 16384,
       0, 0},
      {"flags and no-delay", {{"Flags", 0x1}, {"TCPNoDelay", 1}}, 1460, 16384,
       0, 0x801},
      {"no-delay 0 never clears", {{"Flags", 0x801}, {"TCPNoDelay", 0}}, 1460,
       16384, 0, 0x801},
      {"no-delay alone", {{"TCPNoDelay", 1}}, 1460, 16384, 0, 0x800},
      {"no-delay any non-zero", {{"TCPNoDelay", 0x80000000}}, 1460, 16384, 0,
       0x800},
      {"flags replaced whole", {{"Flags", 0xFFFF07FF}}, 1460, 16384, 0,
       0xFFFF07FF},
  };
  for (const NumberCase& c : cases) {
    MemoryRegistry reg;
    for (const auto& v : c.values) SetNumber(reg, fixture::kGlobal, v.first, v.second);
    // Constructed only after the values are written, because the constructor is what reads them.
    ServerConfig server(reg);
    EXPECT_EQ(c.packetSize, server.dataPacketSize) << c.label;
    EXPECT_EQ(c.sendSize, server.dataSendSize) << c.label;
    EXPECT_EQ(c.interval, server.dataPacketInterval) << c.label;
    EXPECT_EQ(c.flags, server.GetFlags()) << c.label;
  }
}

TEST(ServerConfigTest, GlobalValuesThatDoNotFitAreNotTaken) {
  MemoryRegistry reg;
  // Built while the registry is still empty, to supply the directories that refused values must
  // leave in place.
  ServerConfig defaults(reg);

  SetText(reg, fixture::kGlobal, "TopDirectory", std::string(300, 't'));
  // 260 characters and the NUL need 261 bytes, one more than the field has; the 259 of
  // "LogDirectory" fit exactly. "HostName" has 256 bytes, so 256 characters are one too many.
  SetText(reg, fixture::kGlobal, "InstallDirectory", std::string(260, 'i'));
  SetText(reg, fixture::kGlobal, "LogDirectory", std::string(259, 'l'));
  SetText(reg, fixture::kGlobal, "HostName", std::string(256, 'h'));
  // A number of 8 bytes does not fit 32 bits; the type is not looked at, so
  // 4 bytes of text are taken as a number.
  const unsigned char eight[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  fixture::SetBytes(reg, fixture::kGlobal, "Port", kRegQword, eight, 8);
  // The literal's own NUL is the fourth byte: 'A', 'B', 0, 0 read in little-endian order give
  // 0x4241.
  fixture::SetBytes(reg, fixture::kGlobal, "Flags", kRegSz, "AB\0", 4);
  ServerConfig server(reg);
  EXPECT_STREQ(defaults.topDirectory, server.topDirectory);
  EXPECT_STREQ(defaults.installDirectory, server.installDirectory);
  EXPECT_EQ(std::string(259, 'l'), server.logDirectory);
  EXPECT_STREQ("LOCALHOST", server.hostName);
  EXPECT_EQ(21u, server.port);
  EXPECT_EQ(0x4241u, server.GetFlags());

  // The longest texts that fit now replace the refused ones, so both sides of the limit are
  // covered for these two fields.
  SetText(reg, fixture::kGlobal, "TopDirectory", std::string(259, 't'));
  SetText(reg, fixture::kGlobal, "HostName", std::string(255, 'h'));
  SetNumber(reg, fixture::kGlobal, "Port", 2121);
  // A new server is needed, as the earlier one keeps what it read when it was constructed.
  ServerConfig taken(reg);
  EXPECT_EQ(std::string(259, 't'), taken.topDirectory);
  EXPECT_EQ(std::string(255, 'h'), taken.hostName);
  EXPECT_EQ(2121u, taken.port);
}

// --- default host name ---

struct Interface {
  const char* subkey;
  std::vector<const char*> addresses;
  const char* domain;  // null: no value
};

// A null pointer means the value is not written, while "" writes an empty one; the code reaches
// the same fallback by different paths. The pointers are borrowed and must outlive the table.
struct HostNameCase {
  const char* label;
  const char* configured;  // global "HostName"; null: no value
  const char* hostname;    // TCP/IP "Hostname"; null: no value
  const char* domain;      // TCP/IP "Domain"; null: no value
  std::vector<Interface> interfaces;
  size_t bufferSize;
  std::string expected;
};

// With the dot this takes 251 of the 256 bytes shared with the TCP/IP key's domain, leaving 5:
// "abcd" and its NUL fit, "abcde" does not. It lives at namespace scope, so rows can hold its
// c_str().
const std::string k250(250, 'm');

void SetUpTcpip(MemoryRegistry& reg, const HostNameCase& c) {
  if (c.configured) SetText(reg, fixture::kGlobal, "HostName", c.configured);
  // Made even when a row has no TCP/IP values. GetDefaultHostName opens this path unless the
  // platform is Windows 9x, for which it uses the MSTCP key.
  fixture::MakeKey(reg, fixture::kTcpip);
  if (c.hostname) SetText(reg, fixture::kTcpip, "Hostname", c.hostname);
  if (c.domain) SetText(reg, fixture::kTcpip, "Domain", c.domain);
  for (const Interface& i : c.interfaces) {
    std::string path = fixture::InterfacePath(i.subkey);
    fixture::MakeKey(reg, path);
    // Built by hand in the layout of fixture::SetTextList, which takes an initializer list and
    // cannot accept this vector.
    std::string list;
    for (const char* a : i.addresses) list.append(a).append(1, '\0');
    list.append(1, '\0');
    fixture::SetBytes(reg, path, "IPAddress", kRegMultiSz, list.data(),
                      list.size());
    if (i.domain) SetText(reg, path, "Domain", i.domain);
  }
}

TEST(ServerConfigTest, DefaultHostName) {
  const Interface lan = {"{A}", {"10.1.2.3"}, "lan.test"};
  // The sources are tried in order: the configured name, then "Hostname" with the TCP/IP key's
  // domain, then the domain of an interface with a usable address. An interface domain is read
  // with its own limit, not the 5 bytes left after k250, so ".lan.test" makes 259 characters and
  // is cut to 255, ending in ".lan."; the 512-byte buffer ensures that the cut is not the
  // caller's. With a buffer of 8, "myhost." and the NUL are all that fits.
  const HostNameCase cases[] = {
      {"configured wins", "ftp.example.test", "myhost", "corp.test", {}, 256,
       "ftp.example.test"},
      {"lower-case localhost is configured", "localhost", "myhost",
       "corp.test", {}, 256, "localhost"},
      {"LOCALHOST means none", "LOCALHOST", "myhost", "corp.test", {}, 256,
       "myhost.corp.test"},
      {"empty configured means none", "", "myhost", "corp.test", {}, 256,
       "myhost.corp.test"},
      {"no global key", nullptr, "myhost", "corp.test", {lan}, 256,
       "myhost.corp.test"},
      {"empty domain: interface domain", nullptr, "myhost", "", {lan}, 256,
       "myhost.lan.test"},
      {"no domain value: interface domain", nullptr, "myhost", nullptr, {lan},
       256, "myhost.lan.test"},
      {"no domain anywhere", nullptr, "myhost", "", {}, 256, "myhost"},
      {"0.0.0.0 interface skipped",
       nullptr,
       "myhost",
       "",
       {{"{A}", {"0.0.0.0"}, "zero.test"}, {"{B}", {"10.0.0.7"}, "good.test"}},
       256,
       "myhost.good.test"},
      {"short entry skipped, later entry of same interface used",
       nullptr,
       "myhost",
       "",
       {{"{A}", {"1.2.34", "0.0.0.0", "1.2.3.4"}, "one.test"}},
       256,
       "myhost.one.test"},
      {"only unusable entries",
       nullptr,
       "myhost",
       "",
       {{"{A}", {"1.2.34", "0.0.0.0"}, "one.test"}},
       256,
       "myhost"},
      {"usable address without domain: next interface",
       nullptr,
       "myhost",
       "",
       {{"{A}", {"10.0.0.1"}, ""}, {"{B}", {"10.0.0.2"}, nullptr},
        {"{C}", {"10.0.0.3"}, "third.test"}},
       256,
       "myhost.third.test"},
      {"empty Hostname with domain", nullptr, "", "corp.test", {}, 256,
       ".corp.test"},
      {"empty Hostname, no domain", nullptr, "", "", {}, 256, ""},
      {"domain exactly fills the room", nullptr, k250.c_str(), "abcd", {lan},
       256, k250 + ".abcd"},
      {"domain too long for the room: interfaces", nullptr, k250.c_str(),
       "abcde", {{"{A}", {"10.1.2.3"}, "lan"}}, 256, k250 + ".lan"},
      {"joined result cut to 255", nullptr, k250.c_str(), "abcde", {lan}, 512,
       (k250 + ".lan.test").substr(0, 255)},
      {"cut to the caller's buffer", nullptr, "myhost", "corp.test", {}, 8,
       "myhost."},
      {"configured name cut to the caller's buffer", "ftp.example.test",
       nullptr, nullptr, {}, 4, "ftp"},
  };
  for (const HostNameCase& c : cases) {
    MemoryRegistry reg;
    SetUpTcpip(reg, c);
    ServerConfig server(reg);
    // Larger than the biggest bufferSize of 512, so the guard byte at buffer[bufferSize] exists
    // for every row.
    char buffer[600];
    std::memset(buffer, 'Z', sizeof buffer);
    // Makes the buffer an empty text, so a call that writes nothing compares as "" and not as a
    // run of 'Z'.
    buffer[0] = '\0';
    server.GetDefaultHostName(buffer, c.bufferSize);
    EXPECT_EQ(c.expected, std::string(buffer)) << c.label;
    EXPECT_EQ('Z', buffer[c.bufferSize]) << c.label;
  }
}

// The blocks share one registry that grows between them, so each call gets one step further before
// it fails. "previous" must survive each time, because the function joins the name in its own
// array and copies it out only at the end.
TEST(ServerConfigTest, DefaultHostNameLeavesBufferWhenNoneCanBeFormed) {
  MemoryRegistry reg;
  {
    ServerConfig server(reg);
    char buffer[kHostNameSize] = "previous";
    server.GetDefaultHostName(buffer, sizeof buffer);  // no TCP/IP key
    EXPECT_STREQ("previous", buffer);
  }
  // Writing "Domain" also creates the TCP/IP key, so opening it now succeeds and the missing
  // "Hostname" is what stops the call.
  SetText(reg, fixture::kTcpip, "Domain", "corp.test");
  {
    ServerConfig server(reg);
    char buffer[kHostNameSize] = "previous";
    server.GetDefaultHostName(buffer, sizeof buffer);  // no "Hostname"
    EXPECT_STREQ("previous", buffer);
  }
  // With its NUL this is 257 bytes against the 256 allowed, so the name is refused whole and not
  // shortened.
  SetText(reg, fixture::kTcpip, "Hostname", std::string(256, 'x'));
  {
    ServerConfig server(reg);
    char buffer[kHostNameSize] = "previous";
    server.GetDefaultHostName(buffer, sizeof buffer);  // "Hostname" too long
    EXPECT_STREQ("previous", buffer);
  }
}

}  // namespace
