#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "config/host_config.h"
#include "config/registry_fixture.h"
#include "config/server_config.h"
#include "platform/testing/memory_registry.h"

namespace {

using fixture::AddressPath;
using fixture::HostPath;
using fixture::SetText;

// Names that no host key can carry are no host, even where the path they
// compose opens a key: the registry reads "\" inside a name as a step to
// another key, and an empty name as the host list key itself.
struct NameCase {
  const char* label;
  std::function<void(MemoryRegistry&)> setUp;
  const char* query;
  const char* found;  // the name of the host found; null: none
};

// A machine with the address 192.0.2.10 and no name in its TCP/IP settings,
// and a host sales with a user joe.
void Machine(MemoryRegistry& reg) {
  fixture::SetTextList(reg, fixture::InterfacePath("{A}"), "IPAddress",
                       {"192.0.2.10"});
  fixture::MakeKey(reg, fixture::kTcpip);  // no "Hostname"
  fixture::MakeKey(reg, HostPath("sales") + "\\Users\\joe");
}

TEST(HostLookupKeyNameTest, Table) {
  const NameCase cases[] = {
      {"a plain name", [](MemoryRegistry&) {}, "sales", "sales"},
      {"a name that reaches the user list key", [](MemoryRegistry&) {},
       "sales\\Users", nullptr},
      {"a name that reaches a user key", [](MemoryRegistry&) {},
       "sales\\Users\\joe", nullptr},
      {"a trailing separator", [](MemoryRegistry&) {}, "sales\\", nullptr},
      {"a leading separator", [](MemoryRegistry&) {}, "\\sales", nullptr},
      {"a $virtual name with a separator",
       [](MemoryRegistry& r) {
         SetText(r, HostPath("$virtual1"), "HostName", "v");
       },
       "$virtual1\\x", nullptr},
      {"an address mapped to a name with a separator, not local",
       [](MemoryRegistry& r) {
         SetText(r, AddressPath("10.0.0.5"), "HostName", "sales\\Users");
       },
       "10.0.0.5", nullptr},
      {"an address mapped to a name with a separator, local, no machine name",
       [](MemoryRegistry& r) {
         SetText(r, AddressPath("192.0.2.10"), "HostName", "sales\\Users");
       },
       "192.0.2.10", nullptr},
      {"a local address mapped to an empty name, no machine name",
       [](MemoryRegistry& r) {
         SetText(r, AddressPath("192.0.2.10"), "HostName", "");
       },
       "192.0.2.10", nullptr},
      {"a local address mapped to a name with a separator, machine named",
       [](MemoryRegistry& r) {
         SetText(r, AddressPath("192.0.2.10"), "HostName", "sales\\Users");
         SetText(r, fixture::kTcpip, "Hostname", "sales");
       },
       "192.0.2.10", "sales"},
  };
  for (const NameCase& c : cases) {
    MemoryRegistry reg;
    Machine(reg);
    c.setUp(reg);
    ServerConfig server(reg);
    std::unique_ptr<HostConfig> host(server.OpenHost(c.query));
    if (c.found == nullptr) {
      EXPECT_EQ(nullptr, host.get()) << c.label;
    } else if (host == nullptr) {
      ADD_FAILURE() << c.label << ": no host";
    } else {
      EXPECT_STREQ(c.found, host->name) << c.label;
    }
  }
}

}  // namespace
