/*
 * Asks ServerConfig::IsLocalAddress about texts, using registries that exist only in memory. Each
 * table row pairs a function that fills a fresh MemoryRegistry with a text and the expected 0 or
 * 1. The loop runs that function, constructs a ServerConfig on the registry and compares the
 * answer. The fixtures place addresses below Interfaces, behind Linkage, or as host keys under
 * Domains, and each of these leaves the other places empty, so a 1 shows which place was searched.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/registry_fixture.h"
#include "config/server_config.h"
#include "platform/testing/memory_registry.h"

namespace {

using fixture::SetText;
using fixture::SetTextList;

const std::string kLinkage =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Linkage";
std::string AdapterPath(const std::string& adapter) {
  return "SYSTEM\\CurrentControlSet\\Services\\" + adapter +
         "\\Parameters\\TCPIP";
}

// Interfaces {A}: 10.1.2.30, 0.0.0.0; {B}: 0.0.0.0, 192.0.2.10, 10.1.2.3.
void TwoInterfaces(MemoryRegistry& reg) {
  SetTextList(reg, fixture::InterfacePath("{A}"), "IPAddress",
              {"10.1.2.30", "0.0.0.0"});
  SetTextList(reg, fixture::InterfacePath("{B}"), "IPAddress",
              {"0.0.0.0", "192.0.2.10", "10.1.2.3"});
}

// No Interfaces key; adapters bound through Linkage.
void LinkageOnly(MemoryRegistry& reg) {
  // "\Devicx\" is as long as "\Device\", so skipping a fixed number of characters would reach A2
  // and its address 10.0.0.2. It stands first in the list, so finding A1 and A3 also shows that a
  // rejected entry does not end the walk.
  SetTextList(reg, kLinkage, "Bind",
              {"\\Devicx\\A2", "\\Device\\A1", "\\DEVICE\\A3"});
  SetTextList(reg, AdapterPath("A1"), "IPAddress", {"10.0.0.1"});
  SetTextList(reg, AdapterPath("A2"), "IPAddress", {"10.0.0.2"});
  SetTextList(reg, AdapterPath("A3"), "IPAddress", {"0.0.0.0", "10.0.0.3"});
}

void MarkedHosts(MemoryRegistry& reg) {
  SetText(reg, fixture::HostPath("127.0.0.1"), "HostName", "loop");
  fixture::MakeKey(reg, fixture::HostPath("127.0.0.2"));  // no "HostName"
  SetText(reg, fixture::HostPath("$Virtual1"), "HostName", "v1");
  SetText(reg, fixture::HostPath("$virtual2"), "FtpFlags", "x");
  // Has a "HostName" like the marked hosts, yet the table expects 0: a name outside the loopback
  // and $virtual forms must not count.
  SetText(reg, fixture::HostPath("plain"), "HostName", "p");
  SetText(reg, fixture::HostPath("127.0.0.9"), "HostName",
          std::string(256, 'x'));  // too long to read: absent
}

// An "IPAddress" list of `size` bytes: one long filler entry, then
// 10.1.2.30 without a terminator.
void UnterminatedList(MemoryRegistry& reg, size_t size) {
  const std::string last = "10.1.2.30";
  // For the full size of 24576 this gives 24566 filler bytes; with the NUL and the 9 address bytes
  // the value fills the read buffer exactly. One byte less leaves room for the terminator that
  // MultiStringValue::Read adds.
  std::string data(size - last.size() - 1, 'x');
  data += '\0';
  data += last;
  fixture::SetBytes(reg, fixture::InterfacePath("{A}"), "IPAddress",
                    kRegMultiSz, data.data(), data.size());
}
void FullUnterminatedList(MemoryRegistry& reg) {
  UnterminatedList(reg, kMultiStringSize);
}
void ShortUnterminatedList(MemoryRegistry& reg) {
  UnterminatedList(reg, kMultiStringSize - 1);
}

// The text is a borrowed pointer, so whatever it points to must live until the loop ends.
struct LocalCase {
  const char* label;
  std::function<void(MemoryRegistry&)> setUp;
  const char* text;
  int expected;
};

TEST(IsLocalAddressTest, Table) {
  // 504 characters, declared before the table because a row keeps its c_str().
  const std::string tooLong = "127." + std::string(500, '1');
  const LocalCase cases[] = {
      {"interface address", TwoInterfaces, "10.1.2.3", 1},
      {"second entry of an interface", TwoInterfaces, "192.0.2.10", 1},
      {"whole text: no prefix match", TwoInterfaces, "10.1.2.", 0},
      {"whole text: 10.1.2.3 is not 10.1.2.30",
       [](MemoryRegistry& r) {
         SetTextList(r, fixture::InterfacePath("{A}"), "IPAddress",
                     {"10.1.2.30"});
       },
       "10.1.2.3", 0},
      {"0.0.0.0 never matches", TwoInterfaces, "0.0.0.0", 0},
      {"unknown address", TwoInterfaces, "10.9.9.9", 0},
      {"nothing configured", [](MemoryRegistry&) {}, "10.1.2.3", 0},
      {"linkage adapter", LinkageOnly, "10.0.0.1", 1},
      {"linkage prefix without case", LinkageOnly, "10.0.0.3", 1},
      {"linkage entry without \\Device passed over", LinkageOnly, "10.0.0.2",
       0},
      {"linkage ignored while Interfaces opens",
       [](MemoryRegistry& r) {
         LinkageOnly(r);
         fixture::MakeKey(r, fixture::kInterfaces);
       },
       "10.0.0.1", 0},
      {"loopback marked by HostName", MarkedHosts, "127.0.0.1", 1},
      {"loopback key without HostName", MarkedHosts, "127.0.0.2", 0},
      {"loopback without key", MarkedHosts, "127.0.0.3", 0},
      {"loopback HostName too long", MarkedHosts, "127.0.0.9", 0},
      {"loopback listed by an interface",
       [](MemoryRegistry& r) {
         SetTextList(r, fixture::InterfacePath("{L}"), "IPAddress",
                     {"127.0.0.1"});
       },
       "127.0.0.1", 1},
      {"$virtual marked, prefix without case", MarkedHosts, "$Virtual1", 1},
      {"$VIRTUAL1 finds the same key", MarkedHosts, "$VIRTUAL1", 1},
      {"$virtual without HostName", MarkedHosts, "$virtual2", 0},
      {"other names are not looked up", MarkedHosts, "plain", 0},
      {"too long to compose", MarkedHosts,
       tooLong.c_str(), 0},
      {"a list filling its read size without a terminator is not read",
       FullUnterminatedList, "10.1.2.3", 0},
      {"the same list with room for the terminator is read",
       ShortUnterminatedList, "10.1.2.30", 1},
  };
  for (const LocalCase& c : cases) {
    // Declared before the server, which keeps a reference to it and so must be destroyed first.
    MemoryRegistry reg;
    c.setUp(reg);
    ServerConfig server(reg);
    EXPECT_EQ(c.expected, server.IsLocalAddress(c.text)) << c.label;
  }
}

TEST(IsLocalAddressTest, NullTextIsNotLocal) {
  MemoryRegistry reg;
  // Addresses are configured so that the 0 comes from the null text and not from an empty
  // registry.
  TwoInterfaces(reg);
  ServerConfig server(reg);
  EXPECT_EQ(0, server.IsLocalAddress(nullptr));
}

}  // namespace
