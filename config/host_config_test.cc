#include "config/host_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/registry_fixture.h"
#include "config/server_config.h"
#include "platform/system.h"
#include "platform/testing/memory_registry.h"

namespace {

using fixture::AddressPath;
using fixture::HostPath;
using fixture::SetNumber;
using fixture::SetText;

// Resolves a path the way SetTopDirectory does, so expected values hold in whatever directory the
// tests run. A length of 0, or one of 4096 or more, counts as failure and gives an empty string.
std::string FullPath(const std::string& path) {
  char buffer[4096];
  uint32_t n = GetFullPath(path.c_str(), sizeof buffer, buffer);
  return (n > 0 && n < sizeof buffer) ? std::string(buffer) : std::string();
}

std::string Sep() { return std::string(1, PathSeparator()); }

// The server's top directory of every fixture: absolute, wherever the tests
// run.
std::string ServerTop() { return FullPath("ftproot"); }

// A machine named machine.test.lan with one interface, 192.0.2.10, and a
// server whose top directory is ServerTop().
void Machine(MemoryRegistry& reg) {
  SetText(reg, fixture::kGlobal, "TopDirectory", ServerTop());
  // Hostname and Domain together make machine.test.lan, the default host name that the
  // local-address rows below rely on.
  SetText(reg, fixture::kTcpip, "Hostname", "machine");
  SetText(reg, fixture::kTcpip, "Domain", "test.lan");
  fixture::SetTextList(reg, fixture::InterfacePath("{A}"), "IPAddress",
                       {"192.0.2.10"});
}

void RemoveValue(MemoryRegistry& reg, const std::string& path,
                 const char* name) {
  // Used to take back a value that Machine() has stored. If the key does not open, the registry is
  // left unchanged.
  ScopedKey key;
  if (reg.OpenKey(reg.Root(), path.c_str(), RegAccess::kAll,
                  key.Receive(reg)) == kRegSuccess) {
    reg.DeleteValue(key.get(), name);
  }
}

using Setup = std::function<void(MemoryRegistry&)>;

// --- the record ---

TEST(HostConfigTest, Defaults) {
  MemoryRegistry reg;
  ServerConfig server(reg);
  HostConfig host("sales.example", &server);
  EXPECT_EQ(kKindHostConfig, host.kindTag);
  EXPECT_EQ(&server, host.parent);
  EXPECT_EQ(&server, host.Server());
  EXPECT_EQ(1, host.referenceCount.load());
  EXPECT_STREQ("sales.example", host.name);
  EXPECT_EQ(0u, host.GetFlags());
  EXPECT_STREQ("", host.address);
  EXPECT_STREQ("", host.topDirectory);
  EXPECT_EQ(0u, host.maxFiles);
  EXPECT_EQ(0, host.maxSpace);
  EXPECT_EQ(600u, host.timeout);
  EXPECT_EQ(1000u, host.maxConnect);
  EXPECT_EQ(200u, host.maxAnonConnect);
  EXPECT_FALSE(host.users);  // made on first need

  // SetName returns early on null, so the name keeps its zeroed initial state.
  HostConfig unnamed(nullptr, &server);
  EXPECT_STREQ("", unnamed.name);
  // The name field has 256 bytes, terminator included, so 300 characters are cut to 255.
  HostConfig longName(std::string(300, 'h').c_str(), &server);
  EXPECT_EQ(std::string(255, 'h'), longName.name);
}

TEST(HostConfigTest, SetAddressKeeps19Characters) {
  MemoryRegistry reg;
  ServerConfig server(reg);
  HostConfig host("h", &server);
  // Twenty-one characters go in and the field keeps 19, so the final "01" is dropped.
  host.SetAddress("123456789012345678901");
  EXPECT_STREQ("1234567890123456789", host.address);
  // Null returns before the copy and the earlier address stays; it does not clear the field.
  host.SetAddress(nullptr);
  EXPECT_STREQ("1234567890123456789", host.address);
  // A shorter address must replace the longer one completely, with no tail of the old digits left
  // behind.
  host.SetAddress("10.0.0.1");
  EXPECT_STREQ("10.0.0.1", host.address);
}

TEST(HostConfigTest, SetTopDirectory) {
  MemoryRegistry reg;
  ServerConfig server(reg);
  const std::string previous = FullPath("previous");
  // An absolute path of exactly 256 characters, and one of 257.
  const std::string base = FullPath("d");
  // Guards the unsigned subtraction below: with a base of 254 characters or more, too little or
  // nothing would be left for the padding, and the count could wrap round to a huge number.
  ASSERT_LT(base.size() + 2, 256u);
  // With a base of 20 characters, for example, one separator and 235 letters bring the path to
  // 256, the most that fits beside the terminator in the 257-byte field.
  const std::string fits =
      base + Sep() + std::string(256 - base.size() - 1, 'b');
  const std::string over = fits + "b";
  ASSERT_EQ(256u, fits.size());
  // The prefix has 15 characters, so the whole path has 315. SetTopDirectory refuses it outright,
  // while the copy below, cut to 256, is just short enough to be taken.
  const std::string unc = "\\\\server\\share\\" + std::string(300, 'u');
  const std::string uncFits = unc.substr(0, 256);

  struct Case {
    const char* label;
    const char* path;
    std::string expected;
  };
  // The path column holds bare pointers into the strings above, which must therefore outlive the
  // loop and stay unmodified.
  const Case cases[] = {
      {"UNC with backslashes kept", "\\\\server\\share\\dir",
       "\\\\server\\share\\dir"},
      {"UNC with slashes kept", "//server/share/dir", "//server/share/dir"},
      {"UNC over 256 keeps the previous", unc.c_str(), previous},
      {"UNC of 256 taken", uncFits.c_str(), uncFits},
      {"relative made absolute", "rel/dir", FullPath("rel/dir")},
      {"dots folded", "x/../y", FullPath("y")},
      {"256 characters taken", fits.c_str(), fits},
      {"257 characters keep the previous", over.c_str(), previous},
      {"empty keeps the previous", "", previous},
      {"null keeps the previous", nullptr, previous},
  };
  for (const Case& c : cases) {
    HostConfig host("h", &server);
    // The field is given a known directory first, since the rows that expect the previous value
    // would prove nothing against an empty one. The assertion confirms that this first call was
    // taken.
    host.SetTopDirectory(previous.c_str());
    ASSERT_EQ(previous, host.topDirectory) << c.label;
    // GetFullPath writes straight into the field, so a failed or overlong result may already have
    // damaged it. The rows that keep the previous value show that the saved copy is put back.
    host.SetTopDirectory(c.path);
    EXPECT_EQ(c.expected, host.topDirectory) << c.label;
  }
}

// --- values of a host key ---

struct ValuesCase {
  const char* label;
  Setup setUp;  // values of the host key "h"
  uint32_t maxConnect;
  uint32_t maxAnonConnect;
  int64_t maxSpace;
};

TEST(HostConfigTest, LimitsAndMaxSpace) {
  const std::string h = HostPath("h");
  // The three numbers in each row are the expected connection limit, anonymous limit and space.
  // 1000, 200 and 0 are the record's defaults and stand wherever a row stores no usable value.
  const ValuesCase cases[] = {
      {"nothing", [](MemoryRegistry&) {}, 1000, 200, 0},
      {"anonymous above connections is lowered",
       [h](MemoryRegistry& r) {
         // The anonymous limit of 500 is lowered to 100. The clamp runs only when
         // FtpMaxAnonConnect itself was read, which is why the next row keeps the default 200
         // above a connection limit of 100.
         SetNumber(r, h, "FtpMaxConnect", 100);
         SetNumber(r, h, "FtpMaxAnonConnect", 500);
       },
       100, 100, 0},
      {"no anonymous value: no clamp",
       [h](MemoryRegistry& r) { SetNumber(r, h, "FtpMaxConnect", 100); }, 100,
       200, 0},
      {"anonymous below connections kept",
       [h](MemoryRegistry& r) { SetNumber(r, h, "FtpMaxAnonConnect", 300); },
       1000, 300, 0},
      {"unsigned comparison: all ones lowered",
       [h](MemoryRegistry& r) {
         SetNumber(r, h, "FtpMaxConnect", 100);
         // As an unsigned number this is 4294967295, well above 100, so it is lowered. A signed
         // comparison would see -1 and let it through.
         SetNumber(r, h, "FtpMaxAnonConnect", 0xFFFFFFFF);
       },
       100, 100, 0},
      {"unsigned comparison: top-bit connections",
       [h](MemoryRegistry& r) {
         // Unsigned, this is 2147483648, so 500 is below it and stays. A signed comparison would
         // take the limit as negative and wrongly lower the 500.
         SetNumber(r, h, "FtpMaxConnect", 0x80000000);
         SetNumber(r, h, "FtpMaxAnonConnect", 500);
       },
       0x80000000, 500, 0},
      {"space beyond 32 bits",
       [h](MemoryRegistry& r) { SetText(r, h, "FtpMaxSpace", "5000000000"); },
       1000, 200, 5000000000LL},
      {"space empty",
       [h](MemoryRegistry& r) { SetText(r, h, "FtpMaxSpace", ""); }, 1000,
       200, 0},
      {"space negative",
       [h](MemoryRegistry& r) { SetText(r, h, "FtpMaxSpace", "-12"); }, 1000,
       200, -12},
      {"space: blanks, sign, trailing text",
       [h](MemoryRegistry& r) { SetText(r, h, "FtpMaxSpace", "  +77kb"); },
       1000, 200, 77},
      {"space text too long is not taken",
       [h](MemoryRegistry& r) {
         // The text has 256 characters and needs 257 bytes with its terminator, one more than
         // LoadValues' buffer. The value is dropped whole instead of being cut to a smaller
         // number, and the space stays 0.
         SetText(r, h, "FtpMaxSpace", "1" + std::string(255, '0'));
       },
       1000, 200, 0},
  };
  for (const ValuesCase& c : cases) {
    MemoryRegistry reg;
    Machine(reg);
    // The key must exist even when a row adds no values, or OpenHost would find no host to return.
    fixture::MakeKey(reg, h);
    c.setUp(reg);
    ServerConfig server(reg);
    // The caller owns the returned record, so the smart pointer destroys it at the end of each
    // pass.
    std::unique_ptr<HostConfig> host(server.OpenHost("h"));
    ASSERT_NE(nullptr, host) << c.label;
    EXPECT_EQ(c.maxConnect, host->maxConnect) << c.label;
    EXPECT_EQ(c.maxAnonConnect, host->maxAnonConnect) << c.label;
    EXPECT_EQ(c.maxSpace, host->maxSpace) << c.label;
  }
}

TEST(HostConfigTest, EveryValueIsLoaded) {
  MemoryRegistry reg;
  Machine(reg);
  const std::string h = HostPath("full.example");
  // LoadValues copies this text directly into the field without going through SetTopDirectory, so
  // it comes back exactly as stored on any platform.
  SetText(reg, h, "FtpTopDirectory", "X:\\sites\\full");
  SetText(reg, h, "Address", "192.0.2.44");
  // Combines the named flags 0x800000, 0x20000, 0x1000, 0x20 and 0x10 with 0x20000000, which has
  // no name in the header. The word is stored whole, so the unnamed bit must survive too.
  SetNumber(reg, h, "FtpFlags", 0x20821030);
  SetNumber(reg, h, "FtpMaxFiles", 77);
  SetNumber(reg, h, "FtpTimeout", 30);
  SetText(reg, h, "FtpExtAuthDLL", "auth.dll");
  // 511 characters and the terminator fill the 512-byte field exactly.
  SetText(reg, h, "FtpExtAuthDSN", std::string(511, 'd'));
  SetText(reg, h, "FtpExtAuthTable", "users");
  SetText(reg, h, "FtpNTDomain", "CORP");
  SetText(reg, h, "FtpNTController", "\\\\dc1");
  ServerConfig server(reg);
  std::unique_ptr<HostConfig> host(server.OpenHost("full.example"));
  ASSERT_NE(nullptr, host);
  EXPECT_STREQ("X:\\sites\\full", host->topDirectory);
  EXPECT_STREQ("192.0.2.44", host->address);
  EXPECT_EQ(0x20821030u, host->GetFlags());
  EXPECT_EQ(77u, host->maxFiles);
  EXPECT_EQ(30u, host->timeout);
  EXPECT_STREQ("auth.dll", host->extAuthLibrary);
  EXPECT_EQ(std::string(511, 'd'), host->extAuthDsn);
  EXPECT_STREQ("users", host->extAuthTable);
  EXPECT_STREQ("CORP", host->ntDomain);
  EXPECT_STREQ("\\\\dc1", host->ntController);
  // The key is open only while OpenHost loads the values; a returned record no longer holds it.
  EXPECT_FALSE(host->hostKey);
}

TEST(HostConfigTest, ValuesThatDoNotFitKeepTheirFields) {
  MemoryRegistry reg;
  Machine(reg);
  const std::string h = HostPath("h");
  // Each of these three texts is one character too long for its field: 257 of 256, 20 of 19 and
  // 128 of 127. Unlike SetAddress, which cuts its argument, loading leaves the field alone.
  SetText(reg, h, "FtpTopDirectory", std::string(257, 't'));
  SetText(reg, h, "Address", std::string(20, '1'));
  SetText(reg, h, "FtpExtAuthTable", std::string(128, 't'));
  // The bytes spell 5 in little-endian order, but as an eight-byte value, while the timeout is a
  // 32-bit field. The default of 600 has to remain.
  const unsigned char eight[8] = {5, 0, 0, 0, 0, 0, 0, 0};
  fixture::SetBytes(reg, h, "FtpTimeout", kRegQword, eight, 8);
  ServerConfig server(reg);
  std::unique_ptr<HostConfig> host(server.OpenHost("h"));
  ASSERT_NE(nullptr, host);
  // With the stored directory refused, the one built from the server's top directory and the host
  // name is still in place.
  EXPECT_EQ(ServerTop() + Sep() + "h", host->topDirectory);
  EXPECT_STREQ("", host->address);
  EXPECT_STREQ("", host->extAuthTable);
  EXPECT_EQ(600u, host->timeout);
}

// --- working top directory ---

struct TopCase {
  const char* label;
  std::string serverTop;
  const char* hostName;
  Setup setUp;  // after the host key exists
  std::string expected;
};

TEST(HostConfigTest, WorkingTopDirectory) {
  const std::string top = ServerTop();
  // Without a directory of its own, a host gets the server's top directory joined with its name up
  // to the first dot: "a.b.c" gives "a". A separator already at the end of the top directory must
  // not be doubled.
  const TopCase cases[] = {
      {"first label joined", top, "a.b.c", nullptr, top + Sep() + "a"},
      {"trailing separator", top + Sep(), "a.b.c", nullptr, top + Sep() + "a"},
      {"trailing slash", top + "/", "a.b.c", nullptr, FullPath(top + "/a")},
      {"no dot: the whole name", top, "abc", nullptr, top + Sep() + "abc"},
      {"empty server top: at the root", "", "a.b.c", nullptr,
       FullPath(Sep() + "a")},
      {"FtpTopDirectory replaces it", top, "a.b.c",
       [](MemoryRegistry& r) {
         SetText(r, HostPath("a.b.c"), "FtpTopDirectory", "X:\\own");
       },
       "X:\\own"},
      {"TopDir not consulted for a plain host", top, "a.b.c",
       [](MemoryRegistry& r) {
         // The TopDir fallback needs the mail flag on the record before the load starts, and a new
         // record's flags are 0.
         SetText(r, HostPath("a.b.c"), "TopDir", "X:\\mail");
       },
       top + Sep() + "a"},
      {"TopDir not consulted even with mail flags in the same key", top,
       "a.b.c",
       [](MemoryRegistry& r) {
         // LoadValues notes the flags before it reads FtpFlags, so a mail flag in the same key
         // comes too late for this load and TopDir stays unread.
         SetNumber(r, HostPath("a.b.c"), "FtpFlags", HF_MAIL_USERS);
         SetText(r, HostPath("a.b.c"), "TopDir", "X:\\mail");
       },
       top + Sep() + "a"},
  };
  for (const TopCase& c : cases) {
    MemoryRegistry reg;
    Machine(reg);
    // Replaces the top directory that Machine() has just stored.
    SetText(reg, fixture::kGlobal, "TopDirectory", c.serverTop);
    fixture::MakeKey(reg, HostPath(c.hostName));
    // Rows with a null setup hold an empty std::function, and calling one would throw.
    if (c.setUp) c.setUp(reg);
    ServerConfig server(reg);
    std::unique_ptr<HostConfig> host(server.OpenHost(c.hostName));
    ASSERT_NE(nullptr, host) << c.label;
    EXPECT_EQ(c.expected, host->topDirectory) << c.label;
    // Only the directory uses the shortened name; the record keeps the full one.
    EXPECT_STREQ(c.hostName, host->name) << c.label;
  }
}

// --- lookup by name and by address ---

struct LookupCase {
  const char* label;
  Setup setUp;  // on top of Machine()
  const char* query;
  // When this is false the columns after it are not looked at.
  bool found;
  std::string name;
  std::string address;
  std::string top;  // empty: not checked
  uint32_t maxFiles;
};

TEST(HostLookupTest, Table) {
  const std::string top = ServerTop();
  const std::string top10 = top + Sep() + "10";
  // Address rows rest on layering. The address key is loaded first, then the host key its HostName
  // points to is loaded into the same record, so the host's values win and gaps keep the address
  // key's. If no mapped host opens, a local address can fall back to the default host. The first
  // row also shows that the name is spelled as in the query, not as in the key.
  const LookupCase cases[] = {
      {"plain name", [](MemoryRegistry& r) { fixture::MakeKey(r, HostPath("sales")); },
       "Sales", true, "Sales", "", top + Sep() + "Sales", 0},
      {"missing name", [](MemoryRegistry&) {}, "sales", false, "", "", "", 0},
      {"empty name", [](MemoryRegistry&) {}, "", false, "", "", "", 0},
      {"address key names a host with its own Address",
       [](MemoryRegistry& r) {
         SetText(r, AddressPath("10.0.0.5"), "HostName", "www.example");
         SetText(r, AddressPath("10.0.0.5"), "Address", "198.51.100.1");
         SetText(r, HostPath("www.example"), "Address", "192.0.2.1");
       },
       "10.0.0.5", true, "www.example", "192.0.2.1", top10, 0},
      {"address from the address key",
       [](MemoryRegistry& r) {
         SetText(r, AddressPath("10.0.0.5"), "HostName", "www.example");
         SetText(r, AddressPath("10.0.0.5"), "Address", "198.51.100.1");
         // This host key has no Address, so the one loaded from the address key remains. In the
         // row after this, neither key has one and the queried address is filled in.
         fixture::MakeKey(r, HostPath("www.example"));
       },
       "10.0.0.5", true, "www.example", "198.51.100.1", top10, 0},
      {"address is the name",
       [](MemoryRegistry& r) {
         SetText(r, AddressPath("10.0.0.5"), "HostName", "www.example");
         fixture::MakeKey(r, HostPath("www.example"));
       },
       "10.0.0.5", true, "www.example", "10.0.0.5", top10, 0},
      {"host key values override the address key's",
       [](MemoryRegistry& r) {
         SetText(r, AddressPath("10.0.0.5"), "HostName", "www.example");
         SetNumber(r, AddressPath("10.0.0.5"), "FtpMaxFiles", 5);
         SetText(r, AddressPath("10.0.0.5"), "FtpTopDirectory", "X:\\addr");
         // The limit 9 replaces the 5 loaded earlier, while the directory, absent from this key,
         // stays as the address key set it.
         SetNumber(r, HostPath("www.example"), "FtpMaxFiles", 9);
       },
       "10.0.0.5", true, "www.example", "10.0.0.5", "X:\\addr", 9},
      {"host key top directory wins",
       [](MemoryRegistry& r) {
         SetText(r, AddressPath("10.0.0.5"), "HostName", "www.example");
         SetText(r, AddressPath("10.0.0.5"), "FtpTopDirectory", "X:\\addr");
         SetText(r, HostPath("www.example"), "FtpTopDirectory", "X:\\host");
       },
       "10.0.0.5", true, "www.example", "10.0.0.5", "X:\\host", 0},
      {"TopDir read after mail flags came from the address key",
       [](MemoryRegistry& r) {
         SetText(r, AddressPath("10.0.0.5"), "HostName", "mail.example");
         // The first load finds flags of 0 and skips this key's own TopDir, but leaves 0x8000 on
         // the record. The second load sees that flag and reads TopDir from the host key.
         SetNumber(r, AddressPath("10.0.0.5"), "FtpFlags", HF_MAIL_USERS);
         SetText(r, AddressPath("10.0.0.5"), "TopDir", "X:\\addr-mail");
         SetText(r, HostPath("mail.example"), "TopDir", "X:\\mail");
       },
       "10.0.0.5", true, "mail.example", "10.0.0.5", "X:\\mail", 0},
      {"TopDir of the address key itself not read",
       [](MemoryRegistry& r) {
         SetText(r, AddressPath("10.0.0.5"), "HostName", "mail.example");
         SetNumber(r, AddressPath("10.0.0.5"), "FtpFlags", HF_MAIL_USERS);
         SetText(r, AddressPath("10.0.0.5"), "TopDir", "X:\\addr-mail");
         // The host key has no TopDir to read in the second load, so the directory built from the
         // address stays.
         fixture::MakeKey(r, HostPath("mail.example"));
       },
       "10.0.0.5", true, "mail.example", "10.0.0.5", top10, 0},
      {"address key without HostName: host key of the address",
       [](MemoryRegistry& r) {
         // An address key that exists but names no host leads to the host key called after the
         // address itself, and its limit of 5 is kept.
         SetNumber(r, AddressPath("10.0.0.5"), "FtpMaxFiles", 5);
         fixture::MakeKey(r, HostPath("10.0.0.5"));
       },
       "10.0.0.5", true, "10.0.0.5", "10.0.0.5", top10, 5},
      {"mapped host missing, address not local",
       [](MemoryRegistry& r) {
         SetText(r, AddressPath("10.0.0.6"), "HostName", "ghost");
         // The default host exists here so that the row proves it is not used for an address the
         // machine does not own.
         fixture::MakeKey(r, HostPath("machine.test.lan"));
       },
       "10.0.0.6", false, "", "", "", 0},
      {"unmapped non-local address, host key of that name ignored",
       [](MemoryRegistry& r) {
         // Without an address key, a host key with this name is not enough to open a host, in
         // contrast to the row that has one.
         fixture::MakeKey(r, HostPath("10.9.9.9"));
         fixture::MakeKey(r, HostPath("machine.test.lan"));
       },
       "10.9.9.9", false, "", "", "", 0},
      {"local address: default host",
       [](MemoryRegistry& r) {
         // The default host gets the server's top directory itself, with no label joined to it.
         SetNumber(r, HostPath("machine.test.lan"), "FtpMaxFiles", 3);
       },
       "192.0.2.10", true, "machine.test.lan", "192.0.2.10", top, 3},
      {"local address: default host missing",
       [](MemoryRegistry&) {}, "192.0.2.10", false, "", "", "", 0},
      {"local address: configured host name",
       [](MemoryRegistry& r) {
         SetText(r, fixture::kGlobal, "HostName", "cfg.example");
         fixture::MakeKey(r, HostPath("cfg.example"));
       },
       "192.0.2.10", true, "cfg.example", "192.0.2.10", top, 0},
      {"local address whose mapping fails keeps the address key's values",
       [](MemoryRegistry& r) {
         SetText(r, AddressPath("192.0.2.10"), "HostName", "ghost");
         SetNumber(r, AddressPath("192.0.2.10"), "FtpMaxFiles", 7);
         // The failed mapping leaves the limit of 7 on the record, but the directory from the
         // address key is replaced by the server's top directory.
         SetText(r, AddressPath("192.0.2.10"), "FtpTopDirectory", "X:\\a");
         fixture::MakeKey(r, HostPath("machine.test.lan"));
       },
       "192.0.2.10", true, "machine.test.lan", "192.0.2.10", top, 7},
      {"local address without a machine name: the mapped name stays",
       [](MemoryRegistry& r) {
         // With no machine name there is no default host to switch to, so the lookup stays with
         // "ghost", which has no key, and finds nothing.
         RemoveValue(r, fixture::kTcpip, "Hostname");
         SetText(r, AddressPath("192.0.2.10"), "HostName", "ghost");
         fixture::MakeKey(r, HostPath("machine.test.lan"));
       },
       "192.0.2.10", false, "", "", "", 0},
      {"local address without any name: the address's own host key",
       [](MemoryRegistry& r) {
         RemoveValue(r, fixture::kTcpip, "Hostname");
         // Neither a mapping nor a machine name is available, so the queried address serves as the
         // host name.
         fixture::MakeKey(r, HostPath("192.0.2.10"));
       },
       "192.0.2.10", true, "192.0.2.10", "192.0.2.10", top, 0},
      {"single number is an address",
       [](MemoryRegistry& r) {
         SetText(r, AddressPath("1"), "HostName", "one.example");
         fixture::MakeKey(r, HostPath("one.example"));
       },
       "1", true, "one.example", "1", top + Sep() + "1", 0},
      {"single number not mapped is not a name",
       [](MemoryRegistry& r) { fixture::MakeKey(r, HostPath("1")); }, "1",
       false, "", "", "", 0},
      {"hexadecimal parts are an address",
       [](MemoryRegistry& r) {
         // The directory label is again the text before the first dot, here "0x7f".
         SetText(r, AddressPath("0x7f.1"), "HostName", "hex.example");
         fixture::MakeKey(r, HostPath("hex.example"));
       },
       "0x7f.1", true, "hex.example", "0x7f.1", top + Sep() + "0x7f", 0},
      {"all-ones address is a name",
       [](MemoryRegistry& r) {
         // This mapping must be ignored: the query is taken as a plain name, so its own host key
         // opens and the address field stays empty.
         SetText(r, AddressPath("255.255.255.255"), "HostName", "other");
         fixture::MakeKey(r, HostPath("other"));
         fixture::MakeKey(r, HostPath("255.255.255.255"));
       },
       "255.255.255.255", true, "255.255.255.255", "", top + Sep() + "255",
       0},
      {"$virtual name looked up as an address",
       [](MemoryRegistry& r) {
         SetText(r, AddressPath("$Virtual-a"), "HostName", "virt.example");
         fixture::MakeKey(r, HostPath("virt.example"));
       },
       "$Virtual-a", true, "virt.example", "$Virtual-a", "", 0},
      {"$virtual name marked local: default host",
       [](MemoryRegistry& r) {
         // HostName sits in a host key here, not in an address key, and the default host is
         // expected. The key matches despite its different case, and the address field keeps the
         // query's spelling.
         SetText(r, HostPath("$VIRTUAL-b"), "HostName", "x");
         fixture::MakeKey(r, HostPath("machine.test.lan"));
       },
       "$virtual-b", true, "machine.test.lan", "$virtual-b", top, 0},
      {"long HostName cut to a host name",
       [](MemoryRegistry& r) {
         // 259 characters are cut to the 255 a host name can hold, and the key with that shorter
         // name must be found.
         SetText(r, AddressPath("10.0.0.5"), "HostName",
                 std::string(259, 'n'));
         fixture::MakeKey(r, HostPath(std::string(255, 'n')));
       },
       "10.0.0.5", true, std::string(255, 'n'), "10.0.0.5", top10, 0},
  };
  for (const LookupCase& c : cases) {
    MemoryRegistry reg;
    Machine(reg);
    // Runs after Machine() so that a row can replace or remove the values stored there.
    c.setUp(reg);
    ServerConfig server(reg);
    std::unique_ptr<HostConfig> host(server.OpenHost(c.query));
    if (!c.found) {
      EXPECT_EQ(nullptr, host) << c.label;
      // The checks below would dereference a null host.
      continue;
    }
    ASSERT_NE(nullptr, host) << c.label;
    EXPECT_EQ(c.name, host->name) << c.label;
    EXPECT_EQ(c.address, host->address) << c.label;
    if (!c.top.empty()) {
      EXPECT_EQ(c.top, host->topDirectory) << c.label;
    }
    EXPECT_EQ(c.maxFiles, host->maxFiles) << c.label;
    EXPECT_EQ(&server, host->parent) << c.label;
    EXPECT_FALSE(host->hostKey) << c.label;
  }
}

TEST(HostLookupTest, NullNameYieldsNull) {
  MemoryRegistry reg;
  Machine(reg);
  ServerConfig server(reg);
  EXPECT_EQ(nullptr, server.OpenHost(nullptr));
}

// --- walking all hosts ---

std::vector<std::string> Walk(ServerConfig& server, int32_t* cursor) {
  // The names are copied out because each step of the loop destroys the host it has just visited.
  std::vector<std::string> names;
  for (std::unique_ptr<HostConfig> h = server.FirstHost(cursor); h;
       h = server.NextHost(cursor)) {
    names.push_back(h->name);
  }
  return names;
}

TEST(HostWalkTest, VisitsEveryHostInOrder) {
  MemoryRegistry reg;
  Machine(reg);
  for (const char* n : {"gamma", "alpha", "Beta"}) {
    fixture::MakeKey(reg, HostPath(n));
  }
  // The mail-server hive's hosts are never visited.
  fixture::MakeKey(reg, "Software\\Orvane\\Vessa\\Domains\\mailonly");
  ServerConfig server(reg);
  // An arbitrary start value: FirstHost has to reset it, or the walk would begin past the last
  // host.
  int32_t cursor = 42;
  // The order ignores case. Plain byte order would put "Beta" first, since capitals sort before
  // small letters.
  EXPECT_EQ((std::vector<std::string>{"alpha", "Beta", "gamma"}),
            Walk(server, &cursor));
  // The hosts were at positions 0, 1 and 2, and the step that found nothing left the cursor at 3.
  // Another call past the end still advances it, to 4.
  EXPECT_EQ(3, cursor);
  EXPECT_EQ(nullptr, server.NextHost(&cursor));
  EXPECT_EQ(4, cursor);
}

TEST(HostWalkTest, AHostThatFailsToOpenIsPassedOver) {
  MemoryRegistry reg;
  Machine(reg);
  // "$virtual1" is looked up as an address that maps nowhere.
  for (const char* n : {"$a-site", "$virtual1", "alpha", "$virtual2"}) {
    fixture::MakeKey(reg, HostPath(n));
  }
  ServerConfig server(reg);
  int32_t cursor = 0;
  // The keys sort as "$a-site", "$virtual1", "$virtual2", "alpha", so two failures in a row lie in
  // the middle and must not end the walk. A leading "$" alone does not make a name an address.
  EXPECT_EQ((std::vector<std::string>{"$a-site", "alpha"}),
            Walk(server, &cursor));
  // The cursor ends past the last subkey, the failing ones included.
  EXPECT_EQ(4, cursor);
}

TEST(HostWalkTest, NoHostListKey) {
  MemoryRegistry reg;
  Machine(reg);
  ServerConfig server(reg);
  int32_t cursor = 5;
  EXPECT_EQ(nullptr, server.FirstHost(&cursor));
  // The cursor is reset even though there is no list to walk.
  EXPECT_EQ(0, cursor);
  // A null cursor gives a null host in both calls, with nothing to step through.
  EXPECT_EQ(nullptr, server.FirstHost(nullptr));
  EXPECT_EQ(nullptr, server.NextHost(nullptr));
}

}  // namespace
