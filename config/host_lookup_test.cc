#include <gtest/gtest.h>

#include <memory>

#include "config/host_config.h"
#include "config/registry_fixture.h"
#include "config/server_config.h"

namespace {

// One of the machine's own addresses whose address key names no host (an
// empty "HostName") on a machine whose TCP/IP settings give no name: the
// name left over is empty, and an empty name is no host, even though the
// path it composes, "...\Domains\", opens the host list key.
TEST(HostLookupEmptyNameTest, AnAddressLeftWithoutAnyNameIsNoHost) {
  MemoryRegistry reg;
  fixture::SetTextList(reg, fixture::InterfacePath("{A}"), "IPAddress",
                       {"192.0.2.10"});
  fixture::MakeKey(reg, fixture::kTcpip);  // no "Hostname"
  fixture::SetText(reg, fixture::AddressPath("192.0.2.10"), "HostName", "");
  fixture::MakeKey(reg, fixture::HostPath("sales"));
  ServerConfig server(reg);
  std::unique_ptr<HostConfig> host(server.OpenHost("192.0.2.10"));
  EXPECT_EQ(nullptr, host.get());
}

}  // namespace
