// Tests of the live network keys over another registry (registry_network.h),
// over the in-memory registry with made-up settings.
#include "platform/registry_network.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/testing/memory_registry.h"

namespace {

// Checks that live network settings appear as registry keys over a store that lacks them, and that
// stored keys win where they exist. Each test gets a fresh in-memory registry wrapped by an
// overlay whose settings come from a fixed, made-up source. Tests act mostly through the overlay,
// but also write to the wrapped registry directly or list it to see what did or did not reach it.
// Helpers turn paths into handles, strings or name lists, so that expectations can be written as
// plain values.
constexpr char kTcpip[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip";
constexpr char kParameters[] =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
constexpr char kInterfaces[] =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";

// The interfaces are deliberately unsorted and hold one name in two cases. Sorted by upper-cased
// name they run BR-1, ETH0, LO, WLAN0; a plain byte sort would put "Wlan0" before "br-1", since
// 'W' is less than 'b'.
NetInfo MadeUp() {
  NetInfo net;
  net.hostName = "web1";
  net.domain = "corp.test";
  net.interfaces = {{"eth0", {"10.0.0.5", "10.0.0.6"}},
                    {"lo", {"127.0.0.1"}},
                    {"ETH0", {"192.168.1.1"}},  // shows as eth0's
                    {"br-1", {"172.17.0.1"}},
                    {"Wlan0", {"10.9.0.2"}}};
  return net;
}

class NetworkOverlayTest : public ::testing::Test {
 protected:
  NetworkOverlayTest() {
    auto below = std::make_unique<MemoryRegistry>();
    // Taken before the move in the next statement, which leaves `below` empty.
    below_ = below.get();
    overlay_ =
        std::make_unique<NetworkOverlay>(std::move(below), "store", [this]() {
          ++reads_;
          return MadeUp();
        });
  }

  // Opens from the root with full access, so a write refused later is refused because of the key,
  // not the handle. Returns null on failure, with the code in `rc` when asked for; the caller
  // closes the handle.
  RegKey Open(const char* path, long* rc = nullptr) {
    RegKey k = nullptr;
    long r = overlay_->OpenKey(overlay_->Root(), path, RegAccess::kAll, &k);
    if (rc != nullptr) *rc = r;
    return r == kRegSuccess ? k : nullptr;
  }
  std::string Sz(const char* path, const char* name) {
    RegKey k = Open(path);
    if (k == nullptr) return "<none>";
    char buf[256];
    uint32_t size = sizeof buf, type = 0;
    long rc = overlay_->QueryValue(k, name, &type, buf, &size);
    overlay_->CloseKey(k);
    if (rc != kRegSuccess) return "<error " + std::to_string(rc) + ">";
    // The size counts the closing NUL, which is dropped here: "web1" is stored as 5 bytes and
    // returned as 4.
    return std::string(buf, size - 1);
  }
  std::vector<std::string> Subkeys(Registry& reg, const char* path) {
    std::vector<std::string> names;
    RegKey k = nullptr;
    if (reg.OpenKey(reg.Root(), path, RegAccess::kRead, &k) != kRegSuccess) {
      return {"<none>"};
    }
    char name[256];
    for (uint32_t i = 0; reg.EnumKey(k, i, name, sizeof name) == kRegSuccess;
         ++i) {
      names.push_back(name);
    }
    reg.CloseKey(k);
    return names;
  }
  // Writes straight to the registry below, past the overlay. It returns void because ASSERT_EQ
  // leaves the function with a bare return.
  void MakeBelow(const char* path) {
    RegKey k = nullptr;
    ASSERT_EQ(kRegSuccess,
              below_->CreateKey(below_->Root(), path, &k, nullptr));
    below_->CloseKey(k);
  }

  // Not owned: overlay_ holds the registry, so this pointer is good only while overlay_ lives.
  MemoryRegistry* below_ = nullptr;
  std::unique_ptr<NetworkOverlay> overlay_;
  // Calls made to the settings source.
  int reads_ = 0;
};

TEST_F(NetworkOverlayTest, ShowsTheSettingsWhereTheRegistryHasNoTcpipKey) {
  // Lower case on purpose: value names match in any case.
  EXPECT_EQ("web1", Sz(kParameters, "hostname"));
  EXPECT_EQ("corp.test", Sz(kParameters, "Domain"));
  // Interfaces in the order of their upper-cased names; one name in two
  // cases shows once, as the first.
  EXPECT_EQ((std::vector<std::string>{"br-1", "eth0", "lo", "Wlan0"}),
            Subkeys(*overlay_, kInterfaces));
  // Both "eth0" and "ETH0" are in the settings; the path in upper case must still reach the first
  // one's addresses, not 192.168.1.1.
  RegKey k = Open((std::string(kInterfaces) + "\\ETH0").c_str());
  ASSERT_NE(nullptr, k);
  char buf[64];
  uint32_t size = sizeof buf, type = 0;
  ASSERT_EQ(kRegSuccess,
            overlay_->QueryValue(k, "IPAddress", &type, buf, &size));
  EXPECT_EQ(kRegMultiSz, type);
  // Two addresses of 8 characters with a NUL each make 18 bytes, and the literal's own NUL ends
  // the list as the 19th. The length is spelled out because the string would otherwise stop at the
  // first NUL.
  EXPECT_EQ(std::string("10.0.0.5\0"
                        "10.0.0.6\0",
                        19),
            std::string(buf, size));
  // Too small a buffer tells the size needed.
  size = 4;
  EXPECT_EQ(kRegMoreData,
            overlay_->QueryValue(k, "IPAddress", &type, buf, &size));
  EXPECT_EQ(19u, size);
  char name[16];
  uint32_t nameSize = sizeof name;
  // The failed query left the needed size, 19, here; the call expects the buffer's capacity.
  size = sizeof buf;
  ASSERT_EQ(kRegSuccess,
            overlay_->EnumValue(k, 1, name, &nameSize, &type, buf, &size));
  EXPECT_EQ("Domain", std::string(name));
  // An interface's domain is empty, so only its NUL is returned.
  EXPECT_EQ(1u, size);
  EXPECT_EQ(kRegNoMoreItems,
            overlay_->EnumValue(k, 2, name, &nameSize, &type, buf, &size));
  overlay_->CloseKey(k);
  long rc = kRegSuccess;
  Open((std::string(kInterfaces) + "\\eth1").c_str(), &rc);
  EXPECT_EQ(kRegNotFound, rc);
  // The placeholders on the way lead to Tcpip alone; the root lists only the
  // registry's own keys.
  EXPECT_EQ(std::vector<std::string>{"Tcpip"},
            Subkeys(*overlay_, "SYSTEM\\CurrentControlSet\\Services"));
  EXPECT_EQ(std::vector<std::string>{}, Subkeys(*overlay_, ""));
}

// Several values of a live key in one call read as each alone, though the
// registry below has no such key.
TEST_F(NetworkOverlayTest, SeveralValuesOfALiveKeyReadAtOnce) {
  RegKey k = Open(kParameters);
  ASSERT_NE(nullptr, k);
  char host[16], missing[16], domain[4];
  // The results start as kRegInvalidData, so an entry the call skipped would show. `domain` has 4
  // bytes where "corp.test" needs 10.
  RegValueRead reads[] = {
      {"Hostname", host, sizeof host, kRegNone, kRegInvalidData},
      {"Missing", missing, sizeof missing, kRegNone, kRegInvalidData},
      {"Domain", domain, sizeof domain, kRegNone, kRegInvalidData}};
  // The missing second value decides the returned code, yet the third is still read and reports
  // its own result.
  EXPECT_EQ(kRegNotFound, overlay_->QueryValues(k, reads, 3));
  EXPECT_EQ(kRegSuccess, reads[0].result);
  EXPECT_EQ(kRegSz, reads[0].type);
  EXPECT_EQ("web1", std::string(host, reads[0].size - 1));
  EXPECT_EQ(kRegNotFound, reads[1].result);
  EXPECT_EQ(kRegMoreData, reads[2].result);
  EXPECT_EQ(sizeof "corp.test", reads[2].size);
  overlay_->CloseKey(k);
}

TEST_F(NetworkOverlayTest, TheLiveKeysAreReadOnlyAndNothingReachesBelow) {
  // Makes Services a stored key, so the live Tcpip key hangs below a real one here rather than a
  // placeholder.
  MakeBelow("SYSTEM\\CurrentControlSet\\Services\\Other");
  RegKey k = Open(kParameters);
  ASSERT_NE(nullptr, k);
  const char v[] = "x";
  EXPECT_EQ(kRegAccessDenied, overlay_->SetValue(k, "Hostname", kRegSz, v, 2));
  EXPECT_NE(std::string::npos, overlay_->LastFailure().find("read only"));
  EXPECT_EQ(kRegAccessDenied, overlay_->DeleteValue(k, "Hostname"));
  RegKey sub = nullptr;
  EXPECT_EQ(kRegAccessDenied, overlay_->CreateKey(k, "New", &sub, nullptr));
  EXPECT_EQ(kRegAccessDenied, overlay_->DeleteKey(k, "Interfaces"));
  overlay_->CloseKey(k);
  EXPECT_EQ(kRegAccessDenied,
            overlay_->DeleteKey(overlay_->Root(), kInterfaces));
  // Checked before the next call, since a call that reaches the registry below sets the overlay's
  // own reason aside.
  EXPECT_EQ("store: the machine's live network settings are read only",
            overlay_->LastFailure());
  // A path that names no live key is not found rather than denied.
  EXPECT_EQ(kRegNotFound,
            overlay_->DeleteKey(overlay_->Root(),
                                (std::string(kTcpip) + "\\None").c_str()));
  EXPECT_EQ(std::vector<std::string>{"Other"},
            Subkeys(*below_, "SYSTEM\\CurrentControlSet\\Services"));
  // A closed handle is no handle.
  EXPECT_EQ(kRegInvalidHandle,
            overlay_->QueryValue(k, "Hostname", nullptr, nullptr, nullptr));
}

TEST_F(NetworkOverlayTest, AStoredTcpipKeyHidesTheSettings) {
  RegKey k = nullptr;
  bool created = false;
  // Created through the overlay, the key is the registry's own.
  ASSERT_EQ(kRegSuccess,
            overlay_->CreateKey(overlay_->Root(), kParameters, &k, &created));
  EXPECT_TRUE(created);
  const char host[] = "offline";
  ASSERT_EQ(kRegSuccess,
            overlay_->SetValue(k, "Hostname", kRegSz, host, sizeof host));
  overlay_->CloseKey(k);
  EXPECT_EQ("offline", Sz(kParameters, "Hostname"));
  EXPECT_EQ(std::vector<std::string>{"<none>"},
            Subkeys(*overlay_, kInterfaces));
  // With Tcpip stored, the settings were never even read.
  EXPECT_EQ(0, reads_);
  // Gone again, the machine shows.
  ASSERT_EQ(kRegSuccess, overlay_->DeleteKey(overlay_->Root(), kParameters));
  // Removing Parameters alone would not do: the stored Tcpip key would go on hiding the live one.
  ASSERT_EQ(kRegSuccess, overlay_->DeleteKey(overlay_->Root(), kTcpip));
  EXPECT_EQ("web1", Sz(kParameters, "Hostname"));
}

TEST_F(NetworkOverlayTest, OtherKeysAreTheRegistryBelow) {
  MakeBelow("Software\\Orvane");
  RegKey sw = Open("software");
  ASSERT_NE(nullptr, sw);
  RegKey k = nullptr;
  ASSERT_EQ(kRegSuccess,
            overlay_->CreateKey(sw, "Orvane\\Kestrix\\Global", &k, nullptr));
  const char top[] = "/srv";
  EXPECT_EQ(kRegSuccess,
            overlay_->SetValue(k, "TopDirectory", kRegSz, top, sizeof top));
  overlay_->CloseKey(k);
  overlay_->CloseKey(sw);
  EXPECT_EQ("/srv", Sz("Software\\Orvane\\Kestrix\\Global", "TopDirectory"));
  EXPECT_EQ(std::vector<std::string>{"Software"}, Subkeys(*overlay_, ""));
  // A stored SYSTEM key leads on to the live ones from a handle of its own.
  MakeBelow("SYSTEM\\Select");
  RegKey system = Open("SYSTEM");
  ASSERT_NE(nullptr, system);
  // The store has no CurrentControlSet below SYSTEM, so the path passes from a stored key through
  // placeholders to the live key.
  ASSERT_EQ(kRegSuccess,
            overlay_->OpenKey(system,
                              "CurrentControlSet\\Services\\Tcpip\\Parameters",
                              RegAccess::kRead, &k));
  char buf[32];
  uint32_t size = sizeof buf;
  EXPECT_EQ(kRegSuccess,
            overlay_->QueryValue(k, "Hostname", nullptr, buf, &size));
  overlay_->CloseKey(k);
  // The placeholder CurrentControlSet can be opened by path but is not listed beside the stored
  // Select.
  EXPECT_EQ(std::vector<std::string>{"Select"}, Subkeys(*overlay_, "SYSTEM"));
  // Select does not lie on the way to Tcpip, so no placeholder stands in for a Services below it.
  EXPECT_EQ(kRegNotFound, overlay_->OpenKey(system, "Select\\Services\\Tcpip",
                                            RegAccess::kRead, &k));
  EXPECT_EQ(kRegSuccess, overlay_->CloseKey(system));
  // The root is never closed; a closed key closes no more.
  EXPECT_EQ(kRegSuccess, overlay_->CloseKey(overlay_->Root()));
  EXPECT_EQ(kRegInvalidHandle, overlay_->CloseKey(system));
}

}  // namespace
