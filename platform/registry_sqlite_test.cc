// Tests of the SQLite registry store. Each test works on its own file in its
// own temporary directory; processes are forked where the behaviour is about
// several processes.
#include "platform/registry_sqlite.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "platform/netinfo.h"
#include "platform/registry_network.h"

namespace {

// Each of these paths lies below the one before it. While the store holds no Tcpip key, all three
// levels are answered from the running machine; one stored Tcpip key switches the whole subtree to
// stored data. The tests name the levels separately because a key can be stored at one level while
// the levels below it are absent.
constexpr char kTcpip[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip";
constexpr char kParameters[] =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
constexpr char kInterfaces[] =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";

class SqliteRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal. The ASSERT leaves SetUp before dir_ is set if no directory could
    // be made.
    char pattern[] = "/tmp/dovrelin-registry-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    // A directory that does not exist yet: the first write creates it.
    path_ = dir_ + "/state/dovrelin/registry.db";
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failure instead of throwing, so cleanup can't turn
    // a finished test into an exception.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::unique_ptr<Registry> Open() { return OpenSqliteRegistry(path_.c_str()); }
  // The store as the machine's registry shows it: with the live network keys.
  std::unique_ptr<Registry> OpenWithNetwork() {
    return std::make_unique<NetworkOverlay>(Open(), path_, ReadNetInfo);
  }

  // Any stat failure counts as absence, and a directory counts as existing, so the helper serves
  // for the state directory as well as for the store file.
  bool FileExists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }

  // Removed with everything below it in TearDown; the store, its log and its parent directories
  // all live under here.
  std::string dir_;
  std::string path_;
};

// Makes the key and all missing keys above it, or opens it when it exists, and returns the open
// handle, which the caller must close. A failure is recorded without ending the test, so the
// caller may go on with a handle that later calls reject.
RegKey Create(Registry& reg, const char* path, bool* created = nullptr) {
  RegKey k = nullptr;
  EXPECT_EQ(kRegSuccess, reg.CreateKey(reg.Root(), path, &k, created)) << path;
  return k;
}

// For tests that need a key to exist but not to stay open. A handle left over would keep pointing
// at the key after a later deletion, which matters in the tests about stale handles.
void MakeKey(Registry& reg, const char* path) { reg.CloseKey(Create(reg, path)); }

// Counts the closing NUL in the stored size, as a REG_SZ value expects: "Anna" is written as 5
// bytes. The result is returned unchecked because many callers expect a refusal.
long SetSz(Registry& reg, RegKey k, const char* name, const std::string& v) {
  return reg.SetValue(k, name, kRegSz, v.c_str(),
                      static_cast<uint32_t>(v.size() + 1));
}

// The REG_SZ value `name` of `path`, or "<error N>".
std::string GetSz(Registry& reg, const char* path, const char* name) {
  // Opening and querying report errors in the same form, so a missing key and a missing value both
  // come back as "<error 2>". A value that doesn't fit the 4096 byte buffer also comes back as an
  // error text, never as a shortened string.
  RegKey k = nullptr;
  long rc = reg.OpenKey(reg.Root(), path, RegAccess::kRead, &k);
  if (rc != kRegSuccess) return "<error " + std::to_string(rc) + ">";
  char buf[4096];
  uint32_t size = sizeof buf;
  uint32_t type = 0;
  rc = reg.QueryValue(k, name, &type, buf, &size);
  reg.CloseKey(k);
  if (rc != kRegSuccess) return "<error " + std::to_string(rc) + ">";
  // Drops the stored NUL: 5 bytes for "Anna" give a string of 4. An empty value has size 0, where
  // the unsigned subtraction would wrap round to a huge length, hence the test.
  return std::string(buf, size > 0 ? size - 1 : 0);
}

// Walks the index upwards from 0 until a call fails, then insists that the failure is the regular
// end of the list. Without that check a store error halfway would look like a key with fewer
// subkeys.
std::vector<std::string> SubkeysOf(Registry& reg, RegKey k) {
  std::vector<std::string> names;
  // One byte more than the longest name, for the closing NUL.
  char name[kRegMaxNameLength + 1];
  for (uint32_t i = 0;; ++i) {
    long rc = reg.EnumKey(k, i, name, sizeof name);
    if (rc != kRegSuccess) {
      EXPECT_EQ(kRegNoMoreItems, rc);
      break;
    }
    names.push_back(name);
  }
  return names;
}

// Returns the marker "<missing>" when the key can't be opened, so that a comparison with an empty
// list passes only for a key that exists and has no subkeys. An empty path lists the root.
std::vector<std::string> Subkeys(Registry& reg, const char* path) {
  RegKey k = nullptr;
  if (reg.OpenKey(reg.Root(), path, RegAccess::kRead, &k) != kRegSuccess) {
    return {"<missing>"};
  }
  std::vector<std::string> names = SubkeysOf(reg, k);
  reg.CloseKey(k);
  return names;
}

// Folds ASCII letters only and ignores the locale: "k004" becomes "K004" while a byte such as 0xC4
// stays as it is. The random walk test sorts its model by this form, so it has to agree with the
// order in which the store lists names.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Every failure to open reads as absence, not only kRegNotFound. Tests that care about the reason
// also look at the return code or at LastFailure().
bool KeyExists(Registry& reg, const std::string& path) {
  RegKey k = nullptr;
  if (reg.OpenKey(reg.Root(), path.c_str(), RegAccess::kRead, &k) !=
      kRegSuccess) {
    return false;
  }
  reg.CloseKey(k);
  return true;
}

// Looks at the file through SQLite directly, on a read-only connection of its own, so the verdict
// doesn't depend on the registry code under test. An intact database gives the single row "ok"; a
// file that can't be opened or queried leaves the "<open failed>" text in place.
std::string IntegrityCheck(const std::string& path) {
  sqlite3* db = nullptr;
  std::string result = "<open failed>";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      // The text belongs to the statement and goes away with sqlite3_finalize, so it is copied
      // into the string first.
      result = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
  }
  // SQLite may hand out a handle even when opening fails, so it is closed on both paths; closing
  // null does nothing.
  sqlite3_close(db);
  return result;
}

// --- file, location -------------------------------------------------------

TEST_F(SqliteRegistryTest, MissingFileReadsEmptyAndIsNotCreated) {
  auto reg = Open();
  RegKey k = nullptr;
  EXPECT_EQ(kRegNotFound,
            reg->OpenKey(reg->Root(), "Software", RegAccess::kRead, &k));
  char name[64];
  EXPECT_EQ(kRegNoMoreItems, reg->EnumKey(reg->Root(), 0, name, sizeof name));
  uint32_t size = 0;
  EXPECT_EQ(kRegNotFound,
            reg->QueryValue(reg->Root(), "x", nullptr, nullptr, &size));
  EXPECT_EQ(kRegNotFound, reg->DeleteKey(reg->Root(), "Software"));
  std::unique_ptr<RegTransaction> batch;
  EXPECT_EQ(kRegSuccess, reg->Begin(&batch));
  EXPECT_EQ(kRegSuccess, batch->Commit());
  EXPECT_FALSE(FileExists(path_));
  EXPECT_FALSE(FileExists(dir_ + "/state"));
}

TEST_F(SqliteRegistryTest, FirstWriteCreatesPrivateFileAndDirectories) {
  // Under this mask a file made with the common mode 0666 would end up as 0644 and a directory
  // made with 0777 as 0755. The 0600 and 0700 checked below therefore have to come from the store
  // itself. The mask belongs to the whole process and is put back at the end.
  mode_t old = umask(022);
  {
    auto reg = Open();
    bool created = false;
    RegKey k = Create(*reg, "Software\\Orvane", &created);
    EXPECT_TRUE(created);
    EXPECT_EQ(kRegSuccess, SetSz(*reg, k, "Password", "secret"));
    reg->CloseKey(k);
    struct stat st;
    ASSERT_EQ(0, stat(path_.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // The WAL holds the same data and must be as private.
    if (stat((path_ + "-wal").c_str(), &st) == 0) {
      EXPECT_EQ(0600u, st.st_mode & 0777);
    }
    ASSERT_EQ(0, stat((dir_ + "/state/dovrelin").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    ASSERT_EQ(0, stat((dir_ + "/state").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
  }
  umask(old);
  // Opened after the first instance is gone, and asked in other case, so the value has to come
  // from the file.
  auto again = Open();
  EXPECT_EQ("secret", GetSz(*again, "software\\orvane", "password"));
}

TEST_F(SqliteRegistryTest, StoreLocationComesFromTheEnvironment) {
  const char* saved = std::getenv(kRegistryPathVariable);
  // Copied because setenv may invalidate the pointer that getenv returned. Whether the variable
  // was set at all is kept through the pointer being null or not, so that the end of the test can
  // tell "unset" from "set but empty".
  std::string keep = saved ? saved : "";
  setenv(kRegistryPathVariable, "/some/where/reg.db", 1);
  EXPECT_EQ("/some/where/reg.db", MachineRegistryPath());
  // Set but empty counts as not set, so the default location applies.
  setenv(kRegistryPathVariable, "", 1);
  EXPECT_EQ(DefaultRegistryPath(), MachineRegistryPath());
  if (saved) {
    setenv(kRegistryPathVariable, keep.c_str(), 1);
  } else {
    unsetenv(kRegistryPathVariable);
  }

  const char* xdg = std::getenv("XDG_STATE_HOME");
  std::string keepXdg = xdg ? xdg : "";
  setenv("XDG_STATE_HOME", "/xdg/state", 1);
  // For root the location is fixed and XDG_STATE_HOME plays no part, so only the other branch can
  // test that variable.
  if (geteuid() == 0) {
    EXPECT_EQ("/var/lib/dovrelin/registry.db", DefaultRegistryPath());
  } else {
    EXPECT_EQ("/xdg/state/dovrelin/registry.db", DefaultRegistryPath());
    // A relative path would make the store depend on the current directory; it is ignored and the
    // path below the home directory is used. Only the tail is compared, since the home directory
    // differs from user to user.
    setenv("XDG_STATE_HOME", "relative", 1);
    std::string p = DefaultRegistryPath();
    EXPECT_NE(std::string::npos, p.find("/.local/state/dovrelin/registry.db"));
  }
  if (xdg) {
    setenv("XDG_STATE_HOME", keepXdg.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
}

// --- names, order, values -------------------------------------------------

TEST_F(SqliteRegistryTest, SubkeysEnumerateInUpperCasedOrder) {
  // Upper-cased, '_' (0x5F) and '[' (0x5B) sort after the letters; compared
  // lower-cased they would sort before them.
  const std::vector<std::string> created = {
      "beta", "_under", "Alpha", "zeta", "a_b", "ALPHA2", "[x", "aB", "\xC4x",
      "b"};
  // Worked through by upper-cased bytes: "aB" counts as "AB" and comes before "ALPHA"; "a_b"
  // follows "ALPHA2" because '_' (0x5F) is greater than 'L' (0x4C). The name starting with 0xC4
  // comes last, which holds only if bytes are compared as unsigned; as signed characters it would
  // come first.
  const std::vector<std::string> expected = {
      "aB", "Alpha", "ALPHA2", "a_b", "b", "beta", "zeta", "[x", "_under",
      "\xC4x"};
  {
    auto reg = Open();
    for (const std::string& n : created) {
      MakeKey(*reg, ("Order\\" + n).c_str());
    }
    EXPECT_EQ(expected, Subkeys(*reg, "order"));
  }
  // The first listing came from the instance that made the keys in another order; this one has
  // only the file to go by and must agree.
  auto fresh = Open();
  EXPECT_EQ(expected, Subkeys(*fresh, "ORDER"));
}

// Writes one value for each awkward shape of data and reads all of them back through a second
// instance, by name and by index. The same table drives both passes, so a new case is covered in
// both by adding one row.
TEST_F(SqliteRegistryTest, ValuesKeepTypeAndBytes) {
  auto reg = Open();
  RegKey k = Create(*reg, "Values");
  // Zero bytes at the start, in the middle and at the end show that the length comes from the size
  // argument and not from a terminator.
  const unsigned char binary[] = {0, 1, 0, 255, 0};
  uint32_t dword = 0xDEADBEEF;
  const char multi[] = "a\0bc\0";  // two entries and the closing NUL
  // Much larger than a database page, with a NUL inside, so that neither page limits nor string
  // handling may cut it short.
  std::string big(100000, 'x');
  big[500] = '\0';
  struct Case {
    const char* name;
    uint32_t type;
    const void* data;
    uint32_t size;
  } cases[] = {
      {"Binary", kRegBinary, binary, sizeof binary},
      {"Dword", kRegDword, &dword, sizeof dword},
      {"Multi", kRegMultiSz, multi, sizeof multi},
      {"Empty", kRegNone, nullptr, 0},
      {"", kRegSz, "default", 8},
      {"Big", kRegBinary, big.data(), static_cast<uint32_t>(big.size())},
      {"Odd type", 0x12345678u, "z", 1},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(kRegSuccess, reg->SetValue(k, c.name, c.type, c.data, c.size))
        << c.name;
  }
  reg->CloseKey(k);

  auto fresh = Open();
  ASSERT_EQ(kRegSuccess,
            fresh->OpenKey(fresh->Root(), "VALUES", RegAccess::kRead, &k));
  std::vector<char> buf(200000);
  for (const Case& c : cases) {
    uint32_t type = 0;
    uint32_t size = static_cast<uint32_t>(buf.size());
    ASSERT_EQ(kRegSuccess, fresh->QueryValue(k, c.name, &type, buf.data(), &size))
        << c.name;
    EXPECT_EQ(c.type, type) << c.name;
    ASSERT_EQ(c.size, size) << c.name;
    // memcmp may not be given a null pointer, even for no bytes.
    if (c.size > 0) {
      EXPECT_EQ(0, std::memcmp(buf.data(), c.data, c.size)) << c.name;
    }
  }
  // The default value answers to "" and to null alike.
  uint32_t size = static_cast<uint32_t>(buf.size());
  // Both spellings of the default value must lead to the one stored under the empty name in the
  // table above.
  EXPECT_EQ(kRegSuccess, fresh->QueryValue(k, nullptr, nullptr, buf.data(), &size));
  EXPECT_STREQ("default", buf.data());
  // Values enumerate in the order they were first written.
  for (uint32_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char name[64];
    uint32_t nameSize = sizeof name;
    uint32_t type = 0;
    size = static_cast<uint32_t>(buf.size());
    ASSERT_EQ(kRegSuccess,
              fresh->EnumValue(k, i, name, &nameSize, &type, buf.data(), &size));
    EXPECT_STREQ(cases[i].name, name);
    EXPECT_EQ(cases[i].type, type);
    EXPECT_EQ(cases[i].size, size);
  }
  fresh->CloseKey(k);
}

// Short names and data take inline paths: every length up to 40, names that
// differ in their first or last byte only, and any case.
TEST_F(SqliteRegistryTest, ShortValuesAndNamesOfEveryLength) {
  // Stores 80 values, two for each length from 1 to 40, then reads each one back under its
  // upper-cased name. Since neighbouring names share all but their last byte, a comparison that
  // stops early or skips a tail returns the data of the wrong value.
  auto reg = Open();
  RegKey k = Create(*reg, "Short");
  // Builds the alphabet up to length n and then replaces the final letter: n = 3 with 'x' gives
  // "abx", and n = 1 gives just "x". Length and last letter together make each name unique.
  auto nameOf = [](size_t n, char last) {
    std::string name;
    for (size_t i = 0; i < n; ++i) name.push_back(static_cast<char>('a' + i % 26));
    if (n > 0) name.back() = last;
    return name;
  };
  // Counts upwards from the seed, so dataOf(3, 'x') is "xyz". Longer data runs past 127, so bytes
  // with the high bit set are covered too.
  auto dataOf = [](size_t n, char seed) {
    std::string data;
    for (size_t i = 0; i < n; ++i) data.push_back(static_cast<char>(seed + i));
    return data;
  };
  for (size_t n = 1; n <= 40; ++n) {
    for (char last : {'x', 'y'}) {
      std::string data = dataOf(n, last);
      ASSERT_EQ(kRegSuccess,
                reg->SetValue(k, nameOf(n, last).c_str(), kRegBinary,
                              data.data(), static_cast<uint32_t>(n)));
    }
  }
  ASSERT_EQ(kRegSuccess, reg->SetValue(k, "Xbcdefghij", kRegBinary, "first", 5));
  for (size_t n = 1; n <= 40; ++n) {
    for (char last : {'x', 'y'}) {
      std::string upper = nameOf(n, last);
      for (char& c : upper) c = static_cast<char>(std::toupper(c));
      char buf[64];
      // A known filling makes stray writes visible: after a value of n bytes the remaining 64 - n
      // must still be '#'. A fast path that copies fixed-size blocks would fail here even though
      // the value itself is right.
      std::memset(buf, '#', sizeof buf);
      uint32_t size = sizeof buf;
      ASSERT_EQ(kRegSuccess,
                reg->QueryValue(k, upper.c_str(), nullptr, buf, &size))
          << upper;
      ASSERT_EQ(n, size);
      EXPECT_EQ(dataOf(n, last), std::string(buf, n)) << upper;
      EXPECT_EQ(std::string(sizeof buf - n, '#'), std::string(buf + n, sizeof buf - n))
          << upper;
    }
  }
  // "abcdefghij" and "Xbcdefghij" differ in the first byte only.
  char buf[16];
  uint32_t size = sizeof buf;
  ASSERT_EQ(kRegSuccess, reg->QueryValue(k, "xBCDEFGHIJ", nullptr, buf, &size));
  EXPECT_EQ("first", std::string(buf, size));
  // Differs only in its last byte from the stored ten-letter names ending in 'x' and 'y', so a
  // match on the leading bytes alone would wrongly find one of them.
  EXPECT_EQ(kRegNotFound, reg->QueryValue(k, "abcdefghiz", nullptr, buf, &size));
  reg->CloseKey(k);
}

// The value in the middle is deleted, under another case, so that both neighbours are at risk.
// Deleting it again must report kRegNotFound and not succeed silently.
TEST_F(SqliteRegistryTest, DeleteValueRemovesOnlyThatValue) {
  auto reg = Open();
  RegKey k = Create(*reg, "K");
  SetSz(*reg, k, "A", "1");
  SetSz(*reg, k, "B", "2");
  SetSz(*reg, k, "C", "3");
  EXPECT_EQ(kRegSuccess, reg->DeleteValue(k, "b"));
  EXPECT_EQ(kRegNotFound, reg->DeleteValue(k, "B"));
  reg->CloseKey(k);
  auto fresh = Open();
  EXPECT_EQ("1", GetSz(*fresh, "K", "A"));
  EXPECT_EQ("<error 2>", GetSz(*fresh, "K", "B"));
  EXPECT_EQ("3", GetSz(*fresh, "K", "C"));
}

// The values of key `k` in their order: name, type and bytes of each.
std::vector<std::string> ValuesOf(Registry& reg, RegKey k) {
  // Puts each value into one line of text, so two keys can be compared with a single equality that
  // covers order, spelling, type and bytes. The walk ends at any failure, so names and data have
  // to stay below the 64 byte buffers, as those of the caller do.
  std::vector<std::string> out;
  for (uint32_t i = 0;; ++i) {
    char name[64];
    unsigned char data[64];
    uint32_t nameSize = sizeof name;
    uint32_t size = sizeof data;
    uint32_t type = 0;
    if (reg.EnumValue(k, i, name, &nameSize, &type, data, &size) !=
        kRegSuccess) {
      break;
    }
    out.push_back(std::string(name) + ":" + std::to_string(type) + ":" +
                  std::string(reinterpret_cast<const char*>(data), size));
  }
  return out;
}

// SetValues writes the values of one key in one change; the key must end as
// SetValue called for each in turn leaves it: values replaced in their
// place with the case of their name as first written, new ones at the end,
// the last of several writes of one name counting. Random batches over a
// few names that differ in case, from a fixed seed; every tenth batch is
// large (up to 40 writes, many of one name).
TEST_F(SqliteRegistryTest, SetValuesEndsAsSetValueInTurn) {
  auto reg = Open();
  RegKey together = Create(*reg, "Together");
  RegKey inTurn = Create(*reg, "InTurn");
  const char* const kNames[] = {"A", "a", "Flags", "FLAGS", "x", ""};
  std::mt19937 random(20261216);
  for (int round = 0; round < 300; ++round) {
    const size_t count = 1 + random() % (round % 10 == 0 ? 40 : 6);
    std::vector<std::string> data(count);
    std::vector<RegValueWrite> writes(count);
    for (size_t i = 0; i < count; ++i) {
      data[i] = std::string(random() % 4, static_cast<char>('a' + random() % 3));
      writes[i] = {kNames[random() % 6], random() % 2 ? kRegSz : kRegBinary,
                   data[i].data(), static_cast<uint32_t>(data[i].size())};
    }
    if (random() % 8 == 0) {
      // Now and then one goes, so that writes also land at the end.
      const char* gone = kNames[random() % 6];
      reg->DeleteValue(together, gone);
      reg->DeleteValue(inTurn, gone);
    }
    {
      std::unique_ptr<RegTransaction> change;
      ASSERT_EQ(kRegSuccess, reg->Begin(&change));
      ASSERT_EQ(kRegSuccess, change->SetValues(together, writes.data(), count));
      ASSERT_EQ(kRegSuccess, change->Commit());
    }
    for (const RegValueWrite& w : writes) {
      ASSERT_EQ(kRegSuccess,
                reg->SetValue(inTurn, w.name, w.type, w.data, w.size));
    }
    ASSERT_EQ(ValuesOf(*reg, inTurn), ValuesOf(*reg, together))
        << "round " << round;
  }
  reg->CloseKey(together);
  reg->CloseKey(inTurn);
  // And as stored: another instance reads the same.
  auto fresh = Open();
  RegKey a = nullptr;
  RegKey b = nullptr;
  ASSERT_EQ(kRegSuccess, fresh->OpenKey(fresh->Root(), "Together",
                                        RegAccess::kRead, &a));
  ASSERT_EQ(kRegSuccess,
            fresh->OpenKey(fresh->Root(), "InTurn", RegAccess::kRead, &b));
  EXPECT_EQ(ValuesOf(*fresh, b), ValuesOf(*fresh, a));
  fresh->CloseKey(a);
  fresh->CloseKey(b);
}

// --- deletion and handles -------------------------------------------------

TEST_F(SqliteRegistryTest, KeyWithSubkeysCannotBeDeleted) {
  // Deletion is never recursive: a branch has to be taken down from the leaves, so "Users" can go
  // only once "anna" is gone. The root, named by an empty path, can't be deleted at all.
  auto reg = Open();
  MakeKey(*reg, "Host\\Users\\anna");
  EXPECT_EQ(kRegAccessDenied, reg->DeleteKey(reg->Root(), "Host\\Users"));
  EXPECT_EQ(kRegAccessDenied, reg->DeleteKey(reg->Root(), "Host"));
  EXPECT_EQ(kRegSuccess, reg->DeleteKey(reg->Root(), "host\\users\\ANNA"));
  EXPECT_EQ(kRegNotFound, reg->DeleteKey(reg->Root(), "Host\\Users\\anna"));
  EXPECT_EQ(kRegSuccess, reg->DeleteKey(reg->Root(), "Host\\Users"));
  EXPECT_EQ(kRegAccessDenied, reg->DeleteKey(reg->Root(), ""));
  auto fresh = Open();
  EXPECT_FALSE(KeyExists(*fresh, "Host\\Users"));
  EXPECT_EQ(std::vector<std::string>{"Host"}, Subkeys(*fresh, ""));
}

TEST_F(SqliteRegistryTest, ClosedAndForeignHandlesAreInvalid) {
  // Bad handles get an error code and not undefined behaviour: one already closed, one that is the
  // address of an unrelated variable, and null. The root handle is the exception that may be
  // passed to CloseKey with success.
  auto reg = Open();
  RegKey k = Create(*reg, "K");
  EXPECT_EQ(kRegSuccess, reg->CloseKey(k));
  EXPECT_EQ(kRegInvalidHandle, reg->CloseKey(k));
  uint32_t size = 0;
  EXPECT_EQ(kRegInvalidHandle, reg->QueryValue(k, "x", nullptr, nullptr, &size));
  int local = 0;
  EXPECT_EQ(kRegInvalidHandle, reg->CloseKey(&local));
  EXPECT_EQ(kRegInvalidHandle, reg->CloseKey(nullptr));
  EXPECT_EQ(kRegSuccess, reg->CloseKey(reg->Root()));
}

// --- changes by other connections -----------------------------------------

TEST_F(SqliteRegistryTest, ChangesOfAnotherConnectionAreSeenAtTheNextCall) {
  auto a = Open();
  auto b = Open();
  RegKey k = Create(*a, "Host\\Users\\anna");
  SetSz(*a, k, "FullName", "Anna");
  a->CloseKey(k);
  MakeKey(*a, "Host\\Users\\bert");
  // Fill a's cache: enumerate and read.
  EXPECT_EQ(std::vector<std::string>({"anna", "bert"}), Subkeys(*a, "Host\\Users"));
  EXPECT_EQ("Anna", GetSz(*a, "Host\\Users\\anna", "FullName"));
  RegKey held = nullptr;
  ASSERT_EQ(kRegSuccess,
            a->OpenKey(a->Root(), "Host\\Users\\anna", RegAccess::kRead, &held));
  EXPECT_FALSE(KeyExists(*a, "Host\\Users\\abel"));  // known missing

  k = Create(*b, "HOST\\USERS\\ANNA");
  SetSz(*b, k, "FullName", "Anna B.");
  b->CloseKey(k);
  MakeKey(*b, "Host\\Users\\abel");
  ASSERT_EQ(kRegSuccess, b->DeleteKey(b->Root(), "Host\\Users\\bert"));

  EXPECT_TRUE(KeyExists(*a, "Host\\Users\\abel"));
  EXPECT_EQ("Anna B.", GetSz(*a, "Host\\Users\\anna", "FullName"));
  char buf[64];
  uint32_t size = sizeof buf;
  ASSERT_EQ(kRegSuccess, a->QueryValue(held, "FullName", nullptr, buf, &size));
  EXPECT_STREQ("Anna B.", buf);
  a->CloseKey(held);
  EXPECT_EQ(std::vector<std::string>({"abel", "anna"}), Subkeys(*a, "Host\\Users"));
  EXPECT_FALSE(KeyExists(*a, "Host\\Users\\bert"));

  // And the other way round, after a's own writes.
  k = Create(*a, "Host\\Users\\carl");
  SetSz(*a, k, "FullName", "Carl");
  a->CloseKey(k);
  EXPECT_EQ("Carl", GetSz(*b, "Host\\Users\\carl", "FullName"));
  EXPECT_EQ(std::vector<std::string>({"abel", "anna", "carl"}),
            Subkeys(*b, "Host\\Users"));
}

// A path that begins as the one walked before starts where that one's
// parent key was, but only while it is the same beginning, from the same
// key, and the key there is still the one the path names: keys deleted
// and made again, here or by another process, are followed.
TEST_F(SqliteRegistryTest, PathsThatBeginAlikeFollowTheKeysTheyName) {
  auto a = Open();
  auto b = Open();
  MakeKey(*a, "Host\\Users\\anna");
  MakeKey(*a, "Host\\UsersX\\y");
  MakeKey(*a, "Host\\Host\\Users\\eve");
  EXPECT_TRUE(KeyExists(*a, "Host\\Users\\anna"));
  EXPECT_TRUE(KeyExists(*a, "Host\\UsersX\\y"));  // not below Users
  EXPECT_FALSE(KeyExists(*a, "Host\\Users\\y"));
  RegKey host = nullptr;
  ASSERT_EQ(kRegSuccess,
            a->OpenKey(a->Root(), "Host", RegAccess::kRead, &host));
  EXPECT_TRUE(KeyExists(*a, "Host\\Users\\anna"));
  RegKey key = nullptr;
  EXPECT_EQ(kRegSuccess,  // the same words from another key
            a->OpenKey(host, "Host\\Users\\eve", RegAccess::kRead, &key));
  a->CloseKey(key);
  EXPECT_EQ(kRegNotFound,
            a->OpenKey(host, "Host\\Users\\anna", RegAccess::kRead, &key));
  a->CloseKey(host);

  // Users made again by this process, then by another.
  ASSERT_EQ(kRegSuccess, a->DeleteKey(a->Root(), "Host\\Users\\anna"));
  ASSERT_EQ(kRegSuccess, a->DeleteKey(a->Root(), "Host\\Users"));
  EXPECT_FALSE(KeyExists(*a, "Host\\Users\\anna"));
  MakeKey(*a, "Host\\Users\\carl");
  EXPECT_TRUE(KeyExists(*a, "Host\\Users\\carl"));
  EXPECT_EQ(std::vector<std::string>({"carl"}), Subkeys(*b, "Host\\Users"));
  ASSERT_EQ(kRegSuccess, b->DeleteKey(b->Root(), "Host\\Users\\carl"));
  ASSERT_EQ(kRegSuccess, b->DeleteKey(b->Root(), "Host\\Users"));
  MakeKey(*b, "Host\\Users\\dora");
  EXPECT_FALSE(KeyExists(*a, "Host\\Users\\carl"));
  EXPECT_TRUE(KeyExists(*a, "Host\\Users\\dora"));
}

// Writing a value as this process last saw it is still a write when another
// process has changed it since.
TEST_F(SqliteRegistryTest, RewritingAValueChangedElsewhereWritesIt) {
  // Instance a wrote "mine" last, so measured by its own memory the third write changes nothing.
  // It must be measured against the file, which holds "theirs" by then; otherwise the write would
  // be dropped while reporting success.
  auto a = Open();
  auto b = Open();
  RegKey ka = Create(*a, "K");
  ASSERT_EQ(kRegSuccess, SetSz(*a, ka, "V", "mine"));
  RegKey kb = Create(*b, "K");
  ASSERT_EQ(kRegSuccess, SetSz(*b, kb, "V", "theirs"));
  EXPECT_EQ(kRegSuccess, SetSz(*a, ka, "V", "mine"));
  EXPECT_EQ(kRegSuccess, SetSz(*a, ka, "V", "mine"));  // now unchanged
  a->CloseKey(ka);
  b->CloseKey(kb);
  EXPECT_EQ("mine", GetSz(*Open(), "K", "V"));
  EXPECT_EQ("mine", GetSz(*b, "K", "V"));
  // And a deleted key is no place to write to, changed value or not.
  ka = Create(*a, "K");
  ASSERT_EQ(kRegSuccess, b->DeleteKey(b->Root(), "K"));
  EXPECT_EQ(kRegNotFound, SetSz(*a, ka, "V", "mine"));
  a->CloseKey(ka);
}

TEST_F(SqliteRegistryTest, PersistsAcrossInstances) {
  {
    // The inner block ends the first instance before the second is opened, so nothing but the file
    // connects the two.
    auto reg = Open();
    RegKey k = Create(*reg, "Software\\Orvane\\Kestrix\\Global");
    uint32_t port = 2121;
    reg->SetValue(k, "Port", kRegDword, &port, sizeof port);
    SetSz(*reg, k, "TopDirectory", "/srv/ftp");
    reg->CloseKey(k);
  }
  auto reg = Open();
  RegKey k = nullptr;
  ASSERT_EQ(kRegSuccess, reg->OpenKey(reg->Root(), "Software\\Orvane\\Kestrix\\Global",
                                      RegAccess::kRead, &k));
  uint32_t port = 0, size = sizeof port, type = 0;
  EXPECT_EQ(kRegSuccess, reg->QueryValue(k, "port", &type, &port, &size));
  EXPECT_EQ(2121u, port);
  EXPECT_EQ(kRegDword, type);
  reg->CloseKey(k);
  EXPECT_EQ("/srv/ftp", GetSz(*reg, "Software\\Orvane\\Kestrix\\Global", "TopDirectory"));
}

// --- enumeration while things change -------------------------------------

TEST_F(SqliteRegistryTest, EnumerationIsExactWhileValuesAreWrittenToSubkeys) {
  auto reg = Open();
  std::vector<std::string> names;
  std::unique_ptr<RegTransaction> batch;
  ASSERT_EQ(kRegSuccess, reg->Begin(&batch));
  for (int i = 0; i < 700; ++i) {
    char n[32];
    std::snprintf(n, sizeof n, "user%04d", (i * 7919) % 1000);
    names.push_back(n);
    MakeKey(*reg, (std::string("Users\\") + n).c_str());
  }
  ASSERT_EQ(kRegSuccess, batch->Commit());
  std::sort(names.begin(), names.end());

  RegKey list = nullptr;
  ASSERT_EQ(kRegSuccess, reg->OpenKey(reg->Root(), "Users", RegAccess::kRead, &list));
  std::vector<std::string> seen;
  char name[64];
  for (uint32_t i = 0; reg->EnumKey(list, i, name, sizeof name) == kRegSuccess; ++i) {
    seen.push_back(name);
    RegKey user = nullptr;
    ASSERT_EQ(kRegSuccess, reg->OpenKey(list, name, RegAccess::kAll, &user));
    uint32_t flags = i;
    ASSERT_EQ(kRegSuccess, reg->SetValue(user, "FtpFlags", kRegDword, &flags, 4));
    reg->CloseKey(user);
  }
  reg->CloseKey(list);
  EXPECT_EQ(names, seen);
  auto fresh = Open();
  RegKey user = nullptr;
  ASSERT_EQ(kRegSuccess, fresh->OpenKey(fresh->Root(), ("Users\\" + names[321]).c_str(),
                                        RegAccess::kRead, &user));
  uint32_t flags = 0, size = 4;
  EXPECT_EQ(kRegSuccess, fresh->QueryValue(user, "FtpFlags", nullptr, &flags, &size));
  EXPECT_EQ(321u, flags);
  fresh->CloseKey(user);
}

// Own inserts and deletions between the steps of a walk keep the Windows
// index semantics: index i is always the i-th subkey as the key is now.
TEST_F(SqliteRegistryTest, EnumerationIndexFollowsOwnInsertsAndDeletes) {
  // Runs random operations on the store and on a sorted set side by side and compares one
  // enumeration step after each operation. The index is deliberately not corrected when keys come
  // or go, so the store has to work out anew which key stands at that place.
  auto reg = Open();
  std::set<std::string> model;  // upper-cased name -> as created
  // The set has only the folded names it is sorted by; this map gives the spelling that EnumKey
  // has to return.
  std::map<std::string, std::string> original;
  std::mt19937 rng(12345);
  // Odd numbers get a capital K and even ones a small k. Compared by plain bytes all capitals
  // would come first; in the order of the store "k004" is followed by "K005".
  auto nameFor = [&](int n) {
    char b[16];
    std::snprintf(b, sizeof b, (n % 2) ? "K%03d" : "k%03d", n);
    return std::string(b);
  };
  for (int i = 0; i < 300; i += 3) {
    std::string n = nameFor(i);
    MakeKey(*reg, ("E\\" + n).c_str());
    model.insert(Upper(n));
    original[Upper(n)] = n;
  }
  RegKey parent = nullptr;
  ASSERT_EQ(kRegSuccess, reg->OpenKey(reg->Root(), "E", RegAccess::kAll, &parent));
  uint32_t index = 0;
  char name[64];
  for (int step = 0; step < 2000; ++step) {
    // Out of ten, two create, two delete, one moves the index, one writes a value into a subkey,
    // and the other four only take the next step of the walk. When there is no key to delete, that
    // step moves the index instead.
    int op = static_cast<int>(rng() % 10);
    if (op < 2) {
      std::string n = nameFor(static_cast<int>(rng() % 300));
      RegKey k = nullptr;
      ASSERT_EQ(kRegSuccess, reg->CreateKey(parent, n.c_str(), &k, nullptr));
      reg->CloseKey(k);
      // A name already present was merely opened by CreateKey, so its recorded spelling stays.
      if (model.insert(Upper(n)).second) original[Upper(n)] = n;
    } else if (op < 4 && !model.empty()) {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      ASSERT_EQ(kRegSuccess, reg->DeleteKey(parent, original[*it].c_str()));
      model.erase(it);
    } else if (op < 5) {
      // Reaches up to one place beyond the first invalid index: with 100 keys the result is 0 to
      // 101, so indexes past the end are tried too.
      index = static_cast<uint32_t>(rng() % (model.size() + 2));
    } else if (op < 6 && !model.empty()) {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      RegKey k = nullptr;
      ASSERT_EQ(kRegSuccess, reg->OpenKey(parent, it->c_str(), RegAccess::kAll, &k));
      ASSERT_EQ(kRegSuccess, SetSz(*reg, k, "V", std::to_string(step)));
      reg->CloseKey(k);
    }
    long rc = reg->EnumKey(parent, index, name, sizeof name);
    if (index >= model.size()) {
      ASSERT_EQ(kRegNoMoreItems, rc) << "step " << step;
      // Starts a new walk after the end was reached, so that later steps again meet valid
      // positions.
      index = 0;
    } else {
      ASSERT_EQ(kRegSuccess, rc) << "step " << step;
      auto it = model.begin();
      std::advance(it, index);
      ASSERT_EQ(original[*it], name) << "step " << step << " index " << index;
      ++index;
    }
  }
  reg->CloseKey(parent);
}

// The index shifts by exactly one when a key is created or deleted before
// the position, wherever in the walk that happens.
TEST_F(SqliteRegistryTest, EnumerationIndexShiftsAtEveryPosition) {
  auto reg = Open();
  constexpr int kKeys = 700;
  std::unique_ptr<RegTransaction> batch;
  ASSERT_EQ(kRegSuccess, reg->Begin(&batch));
  for (int i = 0; i < kKeys; ++i) {
    char n[32];
    std::snprintf(n, sizeof n, "S\\k%05d", i * 10);
    MakeKey(*reg, n);
  }
  ASSERT_EQ(kRegSuccess, batch->Commit());
  RegKey parent = nullptr;
  ASSERT_EQ(kRegSuccess, reg->OpenKey(reg->Root(), "S", RegAccess::kAll, &parent));
  // One batch spares the syncs; the index behaves the same inside it.
  ASSERT_EQ(kRegSuccess, reg->Begin(&batch));
  char name[64], again[64];
  // Created before the position: the key just returned moves to i + 1.
  int rounds = 0;
  for (uint32_t i = 0; reg->EnumKey(parent, i, name, sizeof name) == kRegSuccess;
       i += 2, ++rounds) {
    int n = std::atoi(name + 1);
    char before[32];
    std::snprintf(before, sizeof before, "k%05d", n - 1);
    if (n > 0) {
      RegKey k = nullptr;
      ASSERT_EQ(kRegSuccess, reg->CreateKey(parent, before, &k, nullptr));
      reg->CloseKey(k);
    } else {
      --i;  // nothing inserted before the first key
    }
    ASSERT_EQ(kRegSuccess, reg->EnumKey(parent, i + 1, again, sizeof again)) << i;
    ASSERT_STREQ(name, again) << i;
  }
  EXPECT_EQ(kKeys, rounds);
  // Deleted before the position: the key just returned moves to i - 1.
  rounds = 0;
  for (uint32_t i = 1; reg->EnumKey(parent, i, name, sizeof name) == kRegSuccess;
       ++rounds) {
    char previous[64];
    ASSERT_EQ(kRegSuccess, reg->EnumKey(parent, i - 1, previous, sizeof previous));
    ASSERT_EQ(kRegSuccess, reg->EnumKey(parent, i, name, sizeof name));
    ASSERT_EQ(kRegSuccess, reg->DeleteKey(parent, previous));
    ASSERT_EQ(kRegSuccess, reg->EnumKey(parent, i - 1, again, sizeof again)) << i;
    ASSERT_STREQ(name, again) << i;
    // i now names the key after `name`.
  }
  EXPECT_EQ(2 * kKeys - 2, rounds);
  EXPECT_EQ(1u, SubkeysOf(*reg, parent).size());
  EXPECT_EQ(kRegSuccess, batch->Commit());
  reg->CloseKey(parent);
  EXPECT_EQ(1u, Subkeys(*Open(), "S").size());
}

TEST_F(SqliteRegistryTest, DeletingAtIndexZeroEmptiesAKey) {
  // The usual way to clear a key: take whatever is first and delete it until nothing is first any
  // more. It relies on index 0 being worked out again after each deletion.
  auto reg = Open();
  for (int i = 0; i < 150; ++i) {
    MakeKey(*reg, ("T\\k" + std::to_string(i)).c_str());
  }
  RegKey t = nullptr;
  ASSERT_EQ(kRegSuccess, reg->OpenKey(reg->Root(), "T", RegAccess::kAll, &t));
  char name[64];
  int deleted = 0;
  while (reg->EnumKey(t, 0, name, sizeof name) == kRegSuccess) {
    ASSERT_EQ(kRegSuccess, reg->DeleteKey(t, name));
    ++deleted;
    // Ends the test if a deleted key kept being listed; the loop would otherwise never stop.
    ASSERT_LE(deleted, 150);
  }
  EXPECT_EQ(150, deleted);
  reg->CloseKey(t);
  // Works only because no subkey is left, so it also confirms that the walk didn't end too early.
  EXPECT_EQ(kRegSuccess, reg->DeleteKey(reg->Root(), "T"));
}

// --- several processes ----------------------------------------------------

TEST_F(SqliteRegistryTest, ConcurrentWriterProcessesLoseNothing) {
  // The temporary instance is gone at the end of this statement, so no SQLite connection is open
  // when the processes are forked.
  MakeKey(*Open(), "Shared");
  constexpr int kWriters = 4;
  constexpr int kKeysEach = 60;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A failed assertion in the child would not reach the parent's test result, so failures are
      // counted and passed on as the exit status.
      int failures = 0;
      {
        // Lives in a block of its own because _exit runs no destructors; the connection is closed
        // properly before the child ends.
        auto reg = Open();
        for (int i = 0; i < kKeysEach; ++i) {
          std::string path = "Shared\\w" + std::to_string(w) + "_" + std::to_string(i);
          RegKey k = nullptr;
          if (reg->CreateKey(reg->Root(), path.c_str(), &k, nullptr) != kRegSuccess) {
            ++failures;
            continue;
          }
          if (SetSz(*reg, k, "Writer", std::to_string(w)) != kRegSuccess) ++failures;
          uint32_t n = static_cast<uint32_t>(i);
          if (reg->SetValue(k, "N", kRegDword, &n, 4) != kRegSuccess) ++failures;
          reg->CloseKey(k);
          // Everyone also updates one shared value.
          RegKey shared = nullptr;
          if (reg->OpenKey(reg->Root(), "Shared", RegAccess::kAll, &shared) == kRegSuccess) {
            // All writers compete for this one value, so there is no telling which one is last. It
            // is here for the contention, and its content isn't checked.
            SetSz(*reg, shared, "Last", path);
            reg->CloseKey(shared);
          }
        }
      }
      // Leaves without running exit handlers or flushing buffers inherited from the parent, both
      // of which belong to the test program.
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto reg = Open();
  std::vector<std::string> keys = Subkeys(*reg, "Shared");
  // Four writers with 60 keys each make 240. A lost update of the subkey list would show as a
  // smaller number, and lost values show in the loop below.
  EXPECT_EQ(static_cast<size_t>(kWriters * kKeysEach), keys.size());
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kKeysEach; ++i) {
      std::string path = "Shared\\w" + std::to_string(w) + "_" + std::to_string(i);
      EXPECT_EQ(std::to_string(w), GetSz(*reg, path.c_str(), "Writer")) << path;
    }
  }
  EXPECT_EQ("ok", IntegrityCheck(path_));
}

TEST_F(SqliteRegistryTest, KilledWriterLeavesAConsistentStore) {
  // A child writes without pause and reports each finished round through a pipe, until the parent
  // kills it at an arbitrary moment. Whatever was reported has to be in the store afterwards; what
  // was under way may be there or not, but never in part.
  MakeKey(*Open(), "Crash");
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    auto reg = Open();
    for (uint32_t i = 0;; ++i) {
      std::string path = "Crash\\k" + std::to_string(i);
      RegKey k = nullptr;
      if (reg->CreateKey(reg->Root(), path.c_str(), &k, nullptr) != kRegSuccess) _exit(2);
      // Length and letter both follow from i, so the check needs nothing but the key name to
      // rebuild the data: i = 17 gives 3017 times 'r'. A mixture of old and new bytes would not
      // match.
      std::string big(3000 + i % 5000, static_cast<char>('a' + i % 26));
      if (SetSz(*reg, k, "Data", big) != kRegSuccess) _exit(3);
      if (reg->SetValue(k, "N", kRegDword, &i, 4) != kRegSuccess) _exit(4);
      reg->CloseKey(k);
      // Reported only once the call has returned.
      if (write(fds[1], &i, sizeof i) != sizeof i) _exit(5);
    }
  }
  // The parent has to give up its own writing end. As long as any process holds one, read would
  // wait for more instead of reporting the end once the child is dead.
  close(fds[1]);
  std::vector<uint32_t> reported;
  uint32_t n = 0;
  while (reported.size() < 40 && read(fds[0], &n, sizeof n) == sizeof n) {
    reported.push_back(n);
  }
  // SIGKILL can't be caught, so the child gets no chance to finish a call or close its connection.
  kill(pid, SIGKILL);
  int status = 0;
  // Waits until the child is really gone, so that its last reports are in the pipe and its file
  // locks are released before the store is examined.
  waitpid(pid, &status, 0);
  while (read(fds[0], &n, sizeof n) == sizeof n) reported.push_back(n);
  close(fds[0]);
  ASSERT_GE(reported.size(), 40u);

  EXPECT_EQ("ok", IntegrityCheck(path_));
  auto reg = Open();
  for (uint32_t i : reported) {
    std::string path = "Crash\\k" + std::to_string(i);
    RegKey k = nullptr;
    ASSERT_EQ(kRegSuccess, reg->OpenKey(reg->Root(), path.c_str(), RegAccess::kRead, &k))
        << path;
    uint32_t v = 0, size = 4;
    EXPECT_EQ(kRegSuccess, reg->QueryValue(k, "N", nullptr, &v, &size));
    EXPECT_EQ(i, v);
    reg->CloseKey(k);
  }
  // Every key there is whole: a key and its values are one transaction each
  // call, so a key may lack values written after it but never hold a torn one.
  std::vector<std::string> keys = Subkeys(*reg, "Crash");
  EXPECT_GE(keys.size(), reported.size());
  for (const std::string& key : keys) {
    std::string data = GetSz(*reg, ("Crash\\" + key).c_str(), "Data");
    // The child may have died after creating the key and before writing "Data"; these are separate
    // calls, so the gap is allowed.
    if (data == "<error 2>") continue;
    uint32_t i = static_cast<uint32_t>(std::stoul(key.substr(1)));
    EXPECT_EQ(std::string(3000 + i % 5000, static_cast<char>('a' + i % 26)), data);
  }
  // And the store takes writes again.
  RegKey k = Create(*reg, "Crash\\after");
  EXPECT_EQ(kRegSuccess, SetSz(*reg, k, "V", "ok"));
  reg->CloseKey(k);
}

// Another process adds keys (before and after the position) between the
// steps: every key present throughout comes exactly once, in order, and keys
// added after the position are seen.
// A walk opens each subkey right after enumerating it; the key opened is the
// one the name names at that moment, whatever happened in between.
TEST_F(SqliteRegistryTest, OpeningTheSubkeyJustEnumeratedSeesChangesBetween) {
  auto reg = Open();
  auto other = Open();
  for (const char* path : {"L\\a1", "L\\a2", "L\\a3"}) {
    RegKey k = Create(*reg, path);
    EXPECT_EQ(kRegSuccess, SetSz(*reg, k, "v", std::string("old ") + path));
    reg->CloseKey(k);
  }
  RegKey list = nullptr;
  ASSERT_EQ(kRegSuccess,
            reg->OpenKey(reg->Root(), "L", RegAccess::kRead, &list));
  char name[kRegMaxNameLength + 1];
  // Opens the subkey relative to the walked key, right after the caller's EnumKey, which is the
  // sequence under test. Errors come back as text, so a vanished key can be compared like any
  // other result.
  auto valueOf = [&](const char* sub) {
    RegKey k = nullptr;
    long rc = reg->OpenKey(list, sub, RegAccess::kRead, &k);
    if (rc != kRegSuccess) return "<error " + std::to_string(rc) + ">";
    char buf[64];
    uint32_t size = sizeof buf;
    rc = reg->QueryValue(k, "v", nullptr, buf, &size);
    reg->CloseKey(k);
    if (rc != kRegSuccess) return "<error " + std::to_string(rc) + ">";
    return std::string(buf);
  };

  // Named in another case.
  ASSERT_EQ(kRegSuccess, reg->EnumKey(list, 0, name, sizeof name));
  EXPECT_STREQ("a1", name);
  EXPECT_EQ("old L\\a1", valueOf("A1"));

  // Deleted and made again by another process in between (while a handle
  // still holds the old key).
  RegKey held = nullptr;
  // Keeps the old key in use while the other process replaces it. The new open must still find the
  // new key and not share the one this handle points to.
  ASSERT_EQ(kRegSuccess, reg->OpenKey(list, "a1", RegAccess::kRead, &held));
  ASSERT_EQ(kRegSuccess, reg->EnumKey(list, 0, name, sizeof name));
  ASSERT_EQ(kRegSuccess, other->DeleteKey(other->Root(), "L\\a1"));
  RegKey again = Create(*other, "L\\a1");
  EXPECT_EQ(kRegSuccess, SetSz(*other, again, "v", "new"));
  other->CloseKey(again);
  EXPECT_EQ("new", valueOf("a1"));
  reg->CloseKey(held);

  // Deleted by this process in between.
  ASSERT_EQ(kRegSuccess, reg->EnumKey(list, 1, name, sizeof name));
  EXPECT_STREQ("a2", name);
  ASSERT_EQ(kRegSuccess, reg->DeleteKey(reg->Root(), "L\\a2"));
  EXPECT_EQ("<error 2>", valueOf("a2"));

  // Deleted by another process in between.
  ASSERT_EQ(kRegSuccess, reg->EnumKey(list, 1, name, sizeof name));
  EXPECT_STREQ("a3", name);
  ASSERT_EQ(kRegSuccess, other->DeleteKey(other->Root(), "L\\a3"));
  EXPECT_EQ("<error 2>", valueOf("a3"));

  // A longer path that begins with the name is another key.
  MakeKey(*reg, "L\\a1\\sub");
  ASSERT_EQ(kRegSuccess, reg->EnumKey(list, 0, name, sizeof name));
  RegKey sub = nullptr;
  EXPECT_EQ(kRegSuccess, reg->OpenKey(list, "a1\\sub", RegAccess::kRead, &sub));
  EXPECT_EQ(std::vector<std::string>{}, SubkeysOf(*reg, sub));
  reg->CloseKey(sub);
  reg->CloseKey(list);
}

TEST_F(SqliteRegistryTest, EnumerationWhileAnotherProcessAddsKeys) {
  {
    auto setup = Open();
    std::unique_ptr<RegTransaction> batch;
    ASSERT_EQ(kRegSuccess, setup->Begin(&batch));
    for (int i = 0; i < 400; i += 2) {
      char n[16];
      std::snprintf(n, sizeof n, "k%03d", i);
      MakeKey(*setup, (std::string("L\\") + n).c_str());
    }
    ASSERT_EQ(kRegSuccess, batch->Commit());
  }
  // The writer is forked while this process has no connection open (SQLite
  // connections must not cross a fork); it starts writing on a signal.
  int go[2], done[2];
  ASSERT_EQ(0, pipe(go));
  ASSERT_EQ(0, pipe(done));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char c = 0;
    if (read(go[0], &c, 1) != 1) _exit(2);
    int failures = 0;
    {
      auto other = Open();
      for (int i = 1; i < 400; i += 2) {
        char n[16];
        std::snprintf(n, sizeof n, "L\\k%03d", i);
        RegKey k = nullptr;
        if (other->CreateKey(other->Root(), n, &k, nullptr) != kRegSuccess) {
          ++failures;
        } else {
          other->CloseKey(k);
        }
      }
    }
    c = failures == 0 ? 'y' : 'n';
    if (write(done[1], &c, 1) != 1) _exit(3);
    _exit(0);
  }
  auto reg = Open();
  RegKey list = nullptr;
  ASSERT_EQ(kRegSuccess, reg->OpenKey(reg->Root(), "L", RegAccess::kRead, &list));
  std::vector<std::string> seen;
  char name[64];
  uint32_t index = 0;
  for (; index < 70; ++index) {
    ASSERT_EQ(kRegSuccess, reg->EnumKey(list, index, name, sizeof name));
    seen.push_back(name);
  }
  std::string position = seen.back();
  char c = 'g';
  ASSERT_EQ(1, write(go[1], &c, 1));
  ASSERT_EQ(1, read(done[0], &c, 1));
  EXPECT_EQ('y', c);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  for (;; ++index) {
    long rc = reg->EnumKey(list, index, name, sizeof name);
    if (rc == kRegNoMoreItems) break;
    ASSERT_EQ(kRegSuccess, rc);
    seen.push_back(name);
  }
  reg->CloseKey(list);
  for (int fd : {go[0], go[1], done[0], done[1]}) close(fd);
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_LT(seen[i - 1], seen[i]);
  }
  std::set<std::string> got(seen.begin(), seen.end());
  for (int i = 0; i < 400; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "k%03d", i);
    if (i % 2 == 0 || std::string(n) > position) {
      EXPECT_EQ(1u, got.count(n)) << n;
    }
  }
  // A fresh walk sees everything.
  EXPECT_EQ(400u, Subkeys(*reg, "L").size());
}

// --- batches -------------------------------------------------------------

TEST_F(SqliteRegistryTest, BatchIsAllOrNothing) {
  auto reg = Open();
  auto other = Open();
  MakeKey(*reg, "Base");
  std::unique_ptr<RegTransaction> batch;
  ASSERT_EQ(kRegSuccess, reg->Begin(&batch));
  {
    std::unique_ptr<RegTransaction> other;
    EXPECT_EQ(kRegInvalidParam, reg->Begin(&other));
  }
  for (int i = 0; i < 20; ++i) {
    RegKey k = Create(*reg, ("Base\\b" + std::to_string(i)).c_str());
    SetSz(*reg, k, "V", std::to_string(i));
    reg->CloseKey(k);
  }
  EXPECT_EQ("5", GetSz(*reg, "Base\\b5", "V"));
  EXPECT_FALSE(KeyExists(*other, "Base\\b5"));
  batch.reset();  // thrown away
  EXPECT_FALSE(KeyExists(*reg, "Base\\b5"));
  EXPECT_EQ(std::vector<std::string>{}, Subkeys(*reg, "Base"));

  ASSERT_EQ(kRegSuccess, reg->Begin(&batch));
  for (int i = 0; i < 20; ++i) {
    RegKey k = Create(*reg, ("Base\\b" + std::to_string(i)).c_str());
    SetSz(*reg, k, "V", std::to_string(i));
    reg->CloseKey(k);
  }
  // A refused call inside the batch undoes only itself, the keys it had
  // made before it met the depth limit included.
  RegKey k = nullptr;
  std::string deep = "Deep";
  for (int i = 1; i < kRegMaxDepth + 5; ++i) deep += "\\L";
  EXPECT_EQ(kRegInvalidParam, reg->CreateKey(reg->Root(), deep.c_str(), &k, nullptr));
  ASSERT_EQ(kRegSuccess, batch->Commit());
  EXPECT_EQ(kRegInvalidParam, batch->Commit());
  EXPECT_EQ("19", GetSz(*other, "Base\\b19", "V"));
  EXPECT_EQ(20u, Subkeys(*other, "Base").size());
  EXPECT_FALSE(KeyExists(*other, "Deep"));
}

TEST_F(SqliteRegistryTest, BatchOnAMissingStoreCreatesItAtTheFirstWrite) {
  auto reg = Open();
  std::unique_ptr<RegTransaction> batch;
  ASSERT_EQ(kRegSuccess, reg->Begin(&batch));
  EXPECT_FALSE(FileExists(path_));
  MakeKey(*reg, "A\\B");
  ASSERT_EQ(kRegSuccess, batch->Commit());
  EXPECT_TRUE(KeyExists(*Open(), "A\\B"));
}

// --- the machine's network settings over the store --------------------------

std::string HostPart() {
  // Zeroed, with the last byte kept back from gethostname, so the text is terminated even if a
  // long name is cut off.
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  std::string host = name;
  // Only the part before the first dot is the host name: "alpha.corp.test" gives "alpha", and a
  // name without a dot is used whole.
  size_t dot = host.find('.');
  return dot == std::string::npos ? host : host.substr(0, dot);
}

TEST_F(SqliteRegistryTest, LiveNetworkSettingsWhenTheStoreHasNoTcpipKey) {
  auto reg = OpenWithNetwork();
  EXPECT_EQ(HostPart(), GetSz(*reg, kParameters, "Hostname"));
  RegKey k = nullptr;
  ASSERT_EQ(kRegSuccess, reg->OpenKey(reg->Root(), kParameters, RegAccess::kRead, &k));
  char buf[512];
  uint32_t size = sizeof buf, type = 0;
  ASSERT_EQ(kRegSuccess, reg->QueryValue(k, "Domain", &type, buf, &size));
  EXPECT_EQ(kRegSz, type);
  ASSERT_GE(size, 1u);
  EXPECT_EQ('\0', buf[size - 1]);
  reg->CloseKey(k);

  // Every interface key holds its IPv4 addresses as a multi-string.
  std::vector<std::string> interfaces = Subkeys(*reg, kInterfaces);
  std::map<std::string, std::vector<std::string>> shown;
  for (const std::string& i : interfaces) {
    std::string path = std::string(kInterfaces) + "\\" + i;
    ASSERT_EQ(kRegSuccess, reg->OpenKey(reg->Root(), path.c_str(), RegAccess::kRead, &k));
    size = sizeof buf;
    ASSERT_EQ(kRegSuccess, reg->QueryValue(k, "IPAddress", &type, buf, &size));
    EXPECT_EQ(kRegMultiSz, type);
    ASSERT_GE(size, 2u);
    EXPECT_EQ('\0', buf[size - 1]);
    EXPECT_EQ('\0', buf[size - 2]);
    for (const char* p = buf; *p != '\0'; p += std::strlen(p) + 1) {
      in_addr a;
      EXPECT_EQ(1, inet_pton(AF_INET, p, &a)) << p;
      shown[i].push_back(p);
    }
    size = sizeof buf;
    ASSERT_EQ(kRegSuccess, reg->QueryValue(k, "Domain", &type, buf, &size));
    EXPECT_EQ(1u, size);
    reg->CloseKey(k);
  }
  // Whatever IPv4 address the system lists is there, loopback included.
  struct ifaddrs* list = nullptr;
  ASSERT_EQ(0, getifaddrs(&list));
  for (struct ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr,
              text, sizeof text);
    const std::vector<std::string>& addrs = shown[a->ifa_name];
    EXPECT_NE(addrs.end(), std::find(addrs.begin(), addrs.end(), text))
        << a->ifa_name << " " << text;
  }
  freeifaddrs(list);
  // Reading them created nothing.
  EXPECT_FALSE(FileExists(path_));
}

TEST_F(SqliteRegistryTest, LiveNetworkSettingsAreReadOnly) {
  auto reg = OpenWithNetwork();
  MakeKey(*reg, "SYSTEM\\CurrentControlSet\\Services\\Other");
  RegKey k = nullptr;
  ASSERT_EQ(kRegSuccess, reg->OpenKey(reg->Root(), kParameters, RegAccess::kAll, &k));
  EXPECT_EQ(kRegAccessDenied, SetSz(*reg, k, "Hostname", "x"));
  EXPECT_EQ(kRegAccessDenied, reg->DeleteValue(k, "Hostname"));
  RegKey sub = nullptr;
  EXPECT_EQ(kRegAccessDenied, reg->CreateKey(k, "New", &sub, nullptr));
  reg->CloseKey(k);
  EXPECT_EQ(kRegAccessDenied, reg->DeleteKey(reg->Root(), kInterfaces));
  EXPECT_NE(std::string::npos, reg->LastFailure().find("read only"))
      << reg->LastFailure();
  // Nothing of the refused writes reached the file (a stored Tcpip key
  // would be listed here), and the live keys are reached by path, not listed
  // among stored subkeys.
  EXPECT_EQ(std::vector<std::string>{"Other"},
            Subkeys(*reg, "SYSTEM\\CurrentControlSet\\Services"));
  EXPECT_EQ(std::vector<std::string>{"Parameters"}, Subkeys(*reg, kTcpip));
  EXPECT_EQ(std::vector<std::string>{"Interfaces"}, Subkeys(*reg, kParameters));
}

// A .reg file often names only a deep key: creating it below the live Tcpip
// key makes the stored Tcpip key and the whole way to it.
TEST_F(SqliteRegistryTest, CreatingBelowTheLiveTcpipKeyStoresTheWholePath) {
  auto reg = OpenWithNetwork();
  RegKey k = nullptr;
  bool created = false;
  ASSERT_EQ(kRegSuccess, reg->CreateKey(reg->Root(), kParameters, &k, &created));
  EXPECT_TRUE(created);
  EXPECT_EQ(kRegSuccess, SetSz(*reg, k, "Hostname", "imported"));
  reg->CloseKey(k);

  auto fresh = OpenWithNetwork();
  EXPECT_EQ("imported", GetSz(*fresh, kParameters, "Hostname"));
  EXPECT_EQ(std::vector<std::string>{"Tcpip"},
            Subkeys(*fresh, "SYSTEM\\CurrentControlSet\\Services"));
  EXPECT_EQ(std::vector<std::string>{"Parameters"}, Subkeys(*fresh, kTcpip));
  // The stored key hides the live ones: no interfaces come from the machine.
  EXPECT_FALSE(KeyExists(*fresh, kInterfaces));
}

TEST_F(SqliteRegistryTest, StoredTcpipKeyHidesTheLiveSettings) {
  auto reg = OpenWithNetwork();
  bool created = false;
  RegKey k = nullptr;
  ASSERT_EQ(kRegSuccess, reg->CreateKey(reg->Root(), kTcpip, &k, &created));
  EXPECT_TRUE(created);
  reg->CloseKey(k);
  EXPECT_FALSE(KeyExists(*reg, kParameters));
  EXPECT_EQ(std::vector<std::string>{}, Subkeys(*reg, kTcpip));

  k = Create(*reg, kParameters);
  EXPECT_EQ(kRegSuccess, SetSz(*reg, k, "Hostname", "offline-host"));
  EXPECT_EQ(kRegSuccess, SetSz(*reg, k, "Domain", "corp.test"));
  reg->CloseKey(k);
  k = Create(*reg, (std::string(kInterfaces) + "\\{A1}").c_str());
  const char addrs[] = "10.1.2.3\0" "10.1.2.4\0";
  EXPECT_EQ(kRegSuccess, reg->SetValue(k, "IPAddress", kRegMultiSz, addrs, sizeof addrs));
  reg->CloseKey(k);

  auto fresh = OpenWithNetwork();
  EXPECT_EQ("offline-host", GetSz(*fresh, kParameters, "Hostname"));
  EXPECT_EQ("corp.test", GetSz(*fresh, kParameters, "Domain"));
  EXPECT_EQ(std::vector<std::string>{"{A1}"}, Subkeys(*fresh, kInterfaces));

  // Once the stored key is gone the machine shows again.
  for (const char* p : {"\\Parameters\\Interfaces\\{A1}", "\\Parameters\\Interfaces",
                        "\\Parameters", ""}) {
    ASSERT_EQ(kRegSuccess, fresh->DeleteKey(fresh->Root(), (std::string(kTcpip) + p).c_str()))
        << p;
  }
  EXPECT_EQ(HostPart(), GetSz(*fresh, kParameters, "Hostname"));
  EXPECT_EQ(HostPart(), GetSz(*reg, kParameters, "Hostname"));
}

// --- identity, faults and depth --------------------------------------------

std::string FileBytes(const std::string& path) {
  // A file that can't be opened gives an empty string; the caller compares two readings of a file
  // it has just made.
  std::string bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
  }
  return bytes;
}

// Runs `sql` on the file as another program would; its first result.
int64_t RunSql(const std::string& path, const std::string& sql) {
  // Works on a connection of its own and steps each statement once, which is enough to complete an
  // insert or a table definition. If several statements return a row, the last one counts; if none
  // does, the result is -1.
  sqlite3* db = nullptr;
  int64_t result = -1;
  EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
  sqlite3_stmt* s = nullptr;
  const char* tail = sql.c_str();
  while (tail != nullptr && *tail != '\0') {
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, tail, -1, &s, &tail))
        << sqlite3_errmsg(db);
    // SQLite gives no statement for a rest that holds only blanks or a comment, so there is
    // nothing more to run.
    if (s == nullptr) break;
    if (sqlite3_step(s) == SQLITE_ROW) result = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return result;
}

TEST_F(SqliteRegistryTest, AnotherProgramsDatabaseIsRefusedAndNeverWritten) {
  std::filesystem::create_directories(dir_ + "/state/dovrelin");
  RunSql(path_,
         "CREATE TABLE keys(parent, uname, id, data);"
         "INSERT INTO keys VALUES(0, 'SOFTWARE', 1, x'0000');");
  std::string before = FileBytes(path_);
  auto reg = Open();
  RegKey k = nullptr;
  EXPECT_EQ(kRegCantOpen,
            reg->OpenKey(reg->Root(), "Software", RegAccess::kRead, &k));
  EXPECT_EQ(path_ + ": not a Dovrelin registry store", reg->LastFailure());
  EXPECT_EQ(kRegCantOpen, reg->CreateKey(reg->Root(), "Software\\A", &k, nullptr));
  {
    std::unique_ptr<RegTransaction> other;
    EXPECT_EQ(kRegCantOpen, reg->Begin(&other));
  }
  char name[64];
  EXPECT_EQ(kRegCantOpen, reg->EnumKey(reg->Root(), 0, name, sizeof name));
  reg.reset();
  EXPECT_EQ(before, FileBytes(path_));
  EXPECT_FALSE(FileExists(path_ + "-wal"));
}

TEST_F(SqliteRegistryTest, AnEmptyFileBecomesAStore) {
  std::filesystem::create_directories(dir_ + "/state/dovrelin");
  // Opening for writing and closing at once leaves a file of no bytes. Unlike a foreign database
  // it reads as an empty registry without any failure, and the first write turns it into a store.
  std::FILE* f = std::fopen(path_.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  std::fclose(f);
  auto reg = Open();
  EXPECT_FALSE(KeyExists(*reg, "Software"));
  EXPECT_EQ("", reg->LastFailure());
  MakeKey(*reg, "Software\\A");
  reg.reset();
  // The number in the file's header marks it as a store; it has to be there once an empty file has
  // been taken over.
  EXPECT_EQ(0x44765267, RunSql(path_, "PRAGMA application_id"));
  EXPECT_TRUE(KeyExists(*Open(), "Software\\A"));
}

// A handle whose key another program damaged meanwhile finds the damage
// when it looks the key up again, and says so: the key is not taken for a
// deleted one.
TEST_F(SqliteRegistryTest, AKeyRowDamagedUnderAnOpenHandleIsReportedDamaged) {
  auto reg = Open();
  MakeKey(*reg, "Top\\A");
  RegKey k = nullptr;
  ASSERT_EQ(kRegSuccess, reg->OpenKey(reg->Root(), "Top\\A", RegAccess::kRead, &k));
  // The row's name length runs past its end.
  RunSql(path_, "UPDATE keys SET data = x'0900' WHERE uname = x'41'");
  char buf[16];
  uint32_t size = sizeof buf;
  EXPECT_EQ(kRegBadStore, reg->QueryValue(k, "V", nullptr, buf, &size));
  EXPECT_EQ(path_ + ": damaged store: a key row is malformed", reg->LastFailure());
  reg->CloseKey(k);
}

// A key row whose id is that of a key above it makes an endless path; a walk
// down the tree meets a damaged store, with its reason, and ends.
TEST_F(SqliteRegistryTest, KeyRowsThatLeadBackUpAreADamagedStore) {
  {
    auto reg = Open();
    MakeKey(*reg, "Top\\A\\B");
  }
  // Adds below B a key "C" that carries the id of A. Going down therefore leads from A to B to C,
  // which is A again, and so on without end.
  RunSql(path_,
         "INSERT INTO keys(parent, uname, id, data) "
         "SELECT b.id, x'43', a.id, x'010043' FROM keys a, keys b "
         "WHERE a.uname = x'41' AND b.uname = x'42' AND b.parent = a.id");
  // For SQLite the file is in order, since only the meaning of the rows is wrong. The store has to
  // notice the loop by itself.
  EXPECT_EQ("ok", IntegrityCheck(path_));

  // Run once with all handles on the way kept open and once with each parent closed as soon as its
  // child is open, so the detection can't depend on the ancestors still being held.
  for (bool keepHandles : {true, false}) {
    auto reg = Open();
    RegKey k = nullptr;
    ASSERT_EQ(kRegSuccess, reg->OpenKey(reg->Root(), "Top", RegAccess::kRead, &k));
    std::vector<RegKey> open{k};
    long rc = kRegSuccess;
    int steps = 0;
    char name[kRegMaxNameLength + 1];
    // Always down the first subkey, as export goes.
    while (steps < 4 * kRegMaxDepth) {
      rc = reg->EnumKey(open.back(), 0, name, sizeof name);
      if (rc != kRegSuccess) break;
      RegKey child = nullptr;
      rc = reg->OpenKey(open.back(), name, RegAccess::kRead, &child);
      if (rc != kRegSuccess) break;
      if (!keepHandles) {
        reg->CloseKey(open.back());
        open.pop_back();
      }
      open.push_back(child);
      ++steps;
    }
    EXPECT_EQ(kRegBadStore, rc) << "after " << steps << " steps";
    EXPECT_LE(steps, kRegMaxDepth);
    EXPECT_NE(std::string::npos, reg->LastFailure().find("damaged store"))
        << reg->LastFailure();
    // A find result of 0 means that the message begins with the path of the store.
    EXPECT_EQ(0u, reg->LastFailure().find(path_));
    for (RegKey h : open) reg->CloseKey(h);
  }
}

TEST_F(SqliteRegistryTest, KeysAreAtMost512LevelsDeep) {
  auto reg = Open();
  std::string deepest = "L1";
  // Builds L1\L2 and so on up to L512, exactly the deepest path allowed, so creating it has to
  // succeed.
  for (int i = 2; i <= kRegMaxDepth; ++i) deepest += "\\L" + std::to_string(i);
  RegKey k = Create(*reg, deepest.c_str());
  RegKey below = nullptr;
  // Depth is counted from the root and not from the handle: a short path below a key at level 512
  // is already too deep.
  EXPECT_EQ(kRegInvalidParam, reg->CreateKey(k, "One\\Two", &below, nullptr));
  EXPECT_NE(std::string::npos, reg->LastFailure().find("512 levels"));
  EXPECT_EQ(std::vector<std::string>{}, SubkeysOf(*reg, k));
  reg->CloseKey(k);
  // One level more puts the path at 513. The keys above the limit could be made before it is met,
  // so the check below makes sure that not even the first one, "Other", stays behind.
  std::string tooDeep = "Other\\" + deepest;
  EXPECT_EQ(kRegInvalidParam, reg->CreateKey(reg->Root(), tooDeep.c_str(), &k, nullptr));
  EXPECT_FALSE(KeyExists(*Open(), "Other"));
  EXPECT_TRUE(KeyExists(*Open(), deepest));
}

}  // namespace

// --- read scopes --------------------------------------------------------------

// Inside a read scope every call reads the store as it was at the scope's
// first call; another connection's commit is seen after the scope ends, or
// after a write of the scope's own (which starts anew under the write lock).
// An ended scope leaves no read transaction behind to hold back checkpoints.
TEST_F(SqliteRegistryTest, ReadScopeReadsOneSnapshotUntilItEndsOrWrites) {
  // Instance b changes the store at chosen moments while a holds a scope, and every read by a
  // shows which state it is looking at. The names run from "Anna" to "Anna D." so that each answer
  // belongs to exactly one commit.
  auto a = Open();
  auto b = Open();
  RegKey kb = Create(*b, "Host\\Users\\anna");
  ASSERT_EQ(kRegSuccess, SetSz(*b, kb, "FullName", "Anna"));
  {
    ReadScope scope(*a);
    EXPECT_EQ("Anna", GetSz(*a, "Host\\Users\\anna", "FullName"));
    // The open read scope of a must not hold up another writer, so this commit has to succeed at
    // once.
    ASSERT_EQ(kRegSuccess, SetSz(*b, kb, "FullName", "Anna B."));
    MakeKey(*b, "Host\\Users\\bert");
    EXPECT_EQ("Anna", GetSz(*a, "Host\\Users\\anna", "FullName"));
    EXPECT_FALSE(KeyExists(*a, "Host\\Users\\bert"));
    EXPECT_EQ(std::vector<std::string>({"anna"}), Subkeys(*a, "Host\\Users"));
  }
  EXPECT_EQ("Anna B.", GetSz(*a, "Host\\Users\\anna", "FullName"));
  {
    ReadScope scope(*a);
    EXPECT_EQ(std::vector<std::string>({"anna", "bert"}),
              Subkeys(*a, "Host\\Users"));
    ASSERT_EQ(kRegSuccess, SetSz(*b, kb, "FullName", "Anna C."));
    EXPECT_EQ("Anna B.", GetSz(*a, "Host\\Users\\anna", "FullName"));
    // The create is a's own write, so it has to start from the newest state. From here on a sees
    // "Anna C.", which was hidden from it until then.
    RegKey ka = Create(*a, "Host\\Users\\carl");
    EXPECT_EQ(kRegSuccess, SetSz(*a, ka, "FullName", "Carl"));
    a->CloseKey(ka);
    EXPECT_EQ("Anna C.", GetSz(*a, "Host\\Users\\anna", "FullName"));
    EXPECT_EQ(std::vector<std::string>({"anna", "bert", "carl"}),
              Subkeys(*a, "Host\\Users"));
    // Nested scopes: the outermost one counts.
    { ReadScope inner(*a); }
    // Written after the inner scope has ended. If that end had also closed the outer scope, the
    // next read would already give "Anna D.".
    ASSERT_EQ(kRegSuccess, SetSz(*b, kb, "FullName", "Anna D."));
    EXPECT_EQ("Anna C.", GetSz(*a, "Host\\Users\\anna", "FullName"));
  }
  b->CloseKey(kb);
  EXPECT_EQ("Anna D.", GetSz(*a, "Host\\Users\\anna", "FullName"));
  // No reader is left behind: the whole log can be checkpointed (busy: 0).
  EXPECT_EQ(0, RunSql(path_, "PRAGMA wal_checkpoint(TRUNCATE)"));
}

// --- the log ----------------------------------------------------------------

// A change is appended to the log, which outlives the instance (no
// checkpoint on close); an instance that leaves the log long copies it into
// the file and empties it, so the log every new process reads back stays
// short. Every change is there for the next instance either way.
TEST_F(SqliteRegistryTest, TheLogOutlivesEachWriterAndStaysShort) {
  // Each round opens an instance, makes one change and closes it again, as a short command would.
  // The log is then measured with no writer left, so its size shows what the next process would
  // have to read back.
  const std::string log = path_ + "-wal";
  auto logBytes = [&log]() -> long {
    struct stat st;
    // -1 for a missing log keeps that case apart from 0, a log that exists but has been emptied.
    // The first is an error here, the second is what the test waits for.
    return stat(log.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  };
  // In SQLite's log each changed page is stored as a frame, a header of 24 bytes followed by the
  // page of 8192 bytes. The file starts with a header of its own, the 32 bytes added in the check
  // below.
  constexpr long kFrameBytes = 24 + 8192;
  constexpr long kMostFrames = 64 + 2;
  bool emptied = false;
  // Every round writes a different value and so adds at least one frame. 150 rounds can't fit
  // within 66 frames, so the limit, 542288 bytes in all, can be kept only if the log is emptied on
  // the way.
  for (int i = 0; i < 150; ++i) {
    {
      auto reg = Open();
      RegKey k = Create(*reg, "Host\\Users\\anna");
      ASSERT_EQ(kRegSuccess, SetSz(*reg, k, "FullName", std::to_string(i)));
      reg->CloseKey(k);
    }
    long bytes = logBytes();
    ASSERT_GE(bytes, 0) << "change " << i << ": the log is gone";
    EXPECT_LE(bytes, 32 + kMostFrames * kFrameBytes) << "change " << i;
    if (bytes == 0) emptied = true;
    EXPECT_EQ(std::to_string(i), GetSz(*Open(), "Host\\Users\\anna", "FullName"));
  }
  EXPECT_TRUE(emptied);
  EXPECT_EQ("ok", IntegrityCheck(path_));
}
