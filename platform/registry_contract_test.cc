// The registry contract: one suite of what every registry of the program
// answers, run against each of them (registry_contract_test.h lists them):
// names without regard to case, the order of subkeys and what an index
// means while keys change, too-small buffers, value types and the default
// value, several values read in one call, deletion, the depth and name
// limits, handles, changes of another connection, groups of changes, and
// the live network keys where a registry shows them, and symbolic links
// where a registry has them. The Windows registry
// is the reference; where another registry differs on purpose, its factory
// says so in its ContractAnswers and the case checks that registry's own
// answer.
//
// Each test works below a scratch key, Software\DovrelinContract, which it
// removes before and after (on Windows it is the real registry of the
// build's Wine prefix).
#include "platform/registry_contract_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/forwarding_registry.h"
#include "platform/preview_registry.h"
#include "platform/testing/memory_registry.h"

namespace {

constexpr char kScratch[] = "Software\\DovrelinContract";

// Room for a key or value name and its terminator.
constexpr uint32_t kNameBufferSize = kRegMaxNameLength + 1;
// Room for any name a registry may hold, the longer ones of registries that
// take them included (the longest value name of the Windows registry, and
// its terminator), so that the clean-up meets every key.
constexpr uint32_t kAnyNameBufferSize = 16384;
// Room for the values the cases write.
constexpr uint32_t kDataBufferSize = 4096;

// The one place the suite groups changes: the calls `calls` makes, in one
// transaction (Registry::Begin) that is committed (`commit`) or thrown away.
// A registry without transactions gives none, and every call stands at
// once. Returns what beginning or committing returned.
template <typename Calls>
long InBatch(Registry& reg, bool commit, Calls calls) {
  std::unique_ptr<RegTransaction> transaction;
  long rc = reg.Begin(&transaction);
  if (rc != kRegSuccess) return rc;
  calls();
  if (transaction == nullptr || !commit) return kRegSuccess;
  return transaction->Commit();
}

// Whether the registry groups changes: it gives a transaction.
bool GroupsChanges(Registry& reg) {
  std::unique_ptr<RegTransaction> transaction;
  return reg.Begin(&transaction) == kRegSuccess && transaction != nullptr;
}

// Removes `path` below `parent` with everything under it (a failure is
// left for the test's own checks to find). A link goes alone: what it
// points to is not its to remove.
void RemoveTree(Registry& reg, RegKey parent, const std::string& path) {
  if (!reg.IsLink(parent, path.c_str(), nullptr)) {
    ScopedKey key;
    if (reg.OpenKey(parent, path.c_str(), RegAccess::kAll, key.Receive(reg)) !=
        kRegSuccess) {
      return;
    }
    std::vector<char> name(kAnyNameBufferSize);
    std::vector<char> again(kAnyNameBufferSize);
    while (reg.EnumKey(key.get(), 0, name.data(), kAnyNameBufferSize) ==
           kRegSuccess) {
      RemoveTree(reg, key.get(), name.data());
      // A subkey that would not go: stop rather than loop.
      if (reg.EnumKey(key.get(), 0, again.data(), kAnyNameBufferSize) ==
              kRegSuccess &&
          std::strcmp(again.data(), name.data()) == 0) {
        return;
      }
    }
  }
  reg.DeleteKey(parent, path.c_str());
}

class RegistryContractTest : public ::testing::TestWithParam<ContractFactory> {
 protected:
  void SetUp() override {
    subject_ = GetParam().make();
    ASSERT_NE(nullptr, subject_);
    RemoveTree(reg(), reg().Root(), kScratch);
    ASSERT_EQ(kRegSuccess, reg().CreateKey(reg().Root(), kScratch,
                                           base_.Receive(reg()), nullptr));
  }
  void TearDown() override {
    if (subject_ == nullptr) return;
    base_.Close();
    RemoveTree(reg(), reg().Root(), kScratch);
    ScopedKey left;
    EXPECT_EQ(kRegNotFound, reg().OpenKey(reg().Root(), kScratch,
                                          RegAccess::kRead, left.Receive(reg())))
        << "the scratch key is left behind";
  }

  Registry& reg() { return subject_->registry(); }
  ContractSubject& subject() { return *subject_; }
  const ContractAnswers& answers() const { return GetParam().answers; }
  RegKey base() const { return base_.get(); }

  // Creates `path` below the scratch key; *created tells whether it is new.
  ScopedKey Make(const std::string& path, bool* created = nullptr) {
    ScopedKey key;
    EXPECT_EQ(kRegSuccess,
              reg().CreateKey(base(), path.c_str(), key.Receive(reg()), created))
        << path;
    return key;
  }
  ScopedKey Open(const std::string& path, RegAccess access = RegAccess::kRead) {
    ScopedKey key;
    EXPECT_EQ(kRegSuccess,
              reg().OpenKey(base(), path.c_str(), access, key.Receive(reg())))
        << path;
    return key;
  }
  bool Exists(const std::string& path) {
    ScopedKey key;
    return reg().OpenKey(base(), path.c_str(), RegAccess::kRead,
                         key.Receive(reg())) == kRegSuccess;
  }
  long SetText(RegKey key, const char* name, const std::string& text) {
    return reg().SetValue(key, name, kRegSz, text.c_str(),
                          static_cast<uint32_t>(text.size() + 1));
  }
  // The text value `name` of `key`, or "<N>" for the code of a failure.
  std::string Text(RegKey key, const char* name) {
    char data[kDataBufferSize];
    uint32_t size = sizeof data;
    long rc = reg().QueryValue(key, name, nullptr, data, &size);
    if (rc != kRegSuccess) return "<" + std::to_string(rc) + ">";
    return std::string(data, size > 0 ? size - 1 : 0);
  }
  // The subkeys of `key` in their order; a failure other than the end as
  // "<N>".
  std::vector<std::string> Subkeys(RegKey key) {
    std::vector<std::string> names;
    char name[kNameBufferSize];
    for (uint32_t i = 0;; ++i) {
      long rc = reg().EnumKey(key, i, name, sizeof name);
      if (rc == kRegNoMoreItems) break;
      if (rc != kRegSuccess) {
        names.push_back("<" + std::to_string(rc) + ">");
        break;
      }
      names.push_back(name);
    }
    return names;
  }
  // The values of `key` in their order, each as name=type:bytes.
  std::vector<std::string> Values(RegKey key) {
    std::vector<std::string> out;
    for (uint32_t i = 0;; ++i) {
      char name[kNameBufferSize];
      char data[kDataBufferSize];
      uint32_t nameSize = sizeof name;
      uint32_t size = sizeof data;
      uint32_t type = 0;
      long rc = reg().EnumValue(key, i, name, &nameSize, &type, data, &size);
      if (rc == kRegNoMoreItems) break;
      if (rc != kRegSuccess) {
        out.push_back("<" + std::to_string(rc) + ">");
        break;
      }
      EXPECT_EQ(std::strlen(name), nameSize) << name;
      out.push_back(std::string(name) + "=" + std::to_string(type) + ":" +
                    std::string(data, size));
    }
    return out;
  }

 private:
  std::unique_ptr<ContractSubject> subject_;
  ScopedKey base_;
};

// --- names -------------------------------------------------------------------

// A key keeps the case it was created with, whatever case later opens,
// creates or deletes it; so does a value written again under another case
// (one value, its first name, the new data).
TEST_P(RegistryContractTest, NamesCompareWithoutCaseAndKeepTheirFirstCase) {
  {
    bool created = false;
    ScopedKey key = Make("Kestrix\\Domains\\Sales", &created);
    EXPECT_TRUE(created);
    ASSERT_EQ(kRegSuccess, SetText(key.get(), "FullName", "one"));
    ASSERT_EQ(kRegSuccess, SetText(key.get(), "FULLNAME", "two"));
  }
  bool created = true;
  ScopedKey again = Make("KESTRIX\\domains\\sALES", &created);
  EXPECT_FALSE(created);
  EXPECT_EQ("two", Text(again.get(), "fullname"));
  EXPECT_EQ(std::vector<std::string>{std::string("FullName=1:two") + '\0'},
            Values(again.get()));
  // The keys made on the way keep the case the first path gave them.
  EXPECT_EQ(std::vector<std::string>{"Kestrix"}, Subkeys(base()));
  EXPECT_EQ(std::vector<std::string>{"Sales"},
            Subkeys(Open("kestrix\\DOMAINS").get()));

  EXPECT_EQ(kRegSuccess, reg().DeleteValue(again.get(), "FULLNAME"));
  EXPECT_EQ(kRegNotFound, reg().DeleteValue(again.get(), "FullName"));
  again.Close();
  EXPECT_EQ(kRegSuccess, reg().DeleteKey(base(), "kestrix\\domains\\SALES"));
  EXPECT_FALSE(Exists("Kestrix\\Domains\\Sales"));
}

// Upper-cased, '_' (0x5F) and '[' (0x5B) sort after the letters; a name
// sorts before a longer one it begins. (Wine compares lower-cased names,
// which puts them before.)
TEST_P(RegistryContractTest, SubkeysEnumerateInTheOrderOfTheirUpperCasedNames) {
  for (const char* name :
       {"beta", "_under", "Alpha", "zeta", "a_b", "ALPHA2", "[x", "aB", "b"}) {
    Make(std::string("Order\\") + name);
  }
  const bool upper = answers().subkeysInUpperCasedOrder;
  const std::vector<std::string> expected =
      upper ? std::vector<std::string>{"aB", "Alpha", "ALPHA2", "a_b", "b",
                                       "beta", "zeta", "[x", "_under"}
            : std::vector<std::string>{"[x", "_under", "a_b", "aB", "Alpha",
                                       "ALPHA2", "b", "beta", "zeta"};
  EXPECT_EQ(expected, Subkeys(Open("order").get()));
  // The order holds however the keys came and went.
  ASSERT_EQ(kRegSuccess, reg().DeleteKey(base(), "Order\\B"));
  Make("Order\\Ab");  // the same as "aB": no new key
  Make("Order\\AAA");
  const std::vector<std::string> after =
      upper ? std::vector<std::string>{"AAA", "aB", "Alpha", "ALPHA2", "a_b",
                                       "beta", "zeta", "[x", "_under"}
            : std::vector<std::string>{"[x", "_under", "a_b", "AAA", "aB",
                                       "Alpha", "ALPHA2", "beta", "zeta"};
  EXPECT_EQ(after, Subkeys(Open("ORDER").get()));
}

// Letters beyond ASCII: the Windows registry folds them in the system's
// code page (here "\xC4" and "\xE4", A and a with diaeresis in code page
// 1252); the other registries fold ASCII alone and take them as two names.
TEST_P(RegistryContractTest, LettersBeyondAsciiFoldOnlyWhereTheRegistryDoesSo) {
  bool created = false;
  Make("\xC4rger", &created);
  ASSERT_TRUE(created);
  Make("\xE4rger", &created);
  EXPECT_EQ(!answers().foldsBeyondAscii, created);
  EXPECT_EQ(answers().foldsBeyondAscii ? 1u : 2u, Subkeys(base()).size());
}

// Names hold kRegMaxNameLength characters.
TEST_P(RegistryContractTest, KeyNamesHoldUpTo255Characters) {
  const std::string longest(kRegMaxNameLength, 'n');
  Make("Names\\" + longest);
  std::string upper(longest);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return static_cast<char>(c - 'a' + 'A'); });
  EXPECT_TRUE(Exists("NAMES\\" + upper));
  // EnumKey needs the name and its terminator.
  ScopedKey names = Open("Names");
  std::vector<char> name(kNameBufferSize);
  EXPECT_EQ(kRegMoreData, reg().EnumKey(names.get(), 0, name.data(),
                                        kRegMaxNameLength));
  ASSERT_EQ(kRegSuccess, reg().EnumKey(names.get(), 0, name.data(),
                                       kNameBufferSize));
  EXPECT_EQ(longest, name.data());

  const std::string tooLong(kRegMaxNameLength + 1, 'n');
  ScopedKey key;
  long rc = reg().CreateKey(base(), ("Names\\" + tooLong).c_str(),
                            key.Receive(reg()), nullptr);
  if (answers().refusesLongNames) {
    EXPECT_EQ(kRegInvalidParam, rc);
    EXPECT_EQ(kRegNotFound, reg().OpenKey(base(), ("Names\\" + tooLong).c_str(),
                                          RegAccess::kRead, key.Receive(reg())));
    EXPECT_EQ(1u, Subkeys(names.get()).size());
  } else {
    EXPECT_EQ(kRegSuccess, rc);
  }
}

// --- values --------------------------------------------------------------------

TEST_P(RegistryContractTest, ValuesKeepTheirTypeAndBytes) {
  const unsigned char binary[] = {0, 1, 0, 255, 0};
  const uint32_t dword = 0xDEADBEEF;
  const unsigned char qword[] = {1, 2, 3, 4, 5, 6, 7, 8};
  const char multi[] = "a\0bc\0";  // two entries and the closing NUL
  struct Case {
    const char* name;
    uint32_t type;
    const void* data;
    uint32_t size;
  } cases[] = {
      {"Text", kRegSz, "C:\\ftp", sizeof "C:\\ftp"},
      {"Binary", kRegBinary, binary, sizeof binary},
      {"Number", kRegDword, &dword, sizeof dword},
      {"Wide", kRegQword, qword, sizeof qword},
      {"List", kRegMultiSz, multi, sizeof multi},
      {"Nothing", kRegNone, nullptr, 0},
      {"Empty", kRegBinary, nullptr, 0},
      {"", kRegSz, "default", sizeof "default"},
      {"Odd type", 0x12345678u, "z", 1},
  };
  {
    ScopedKey key = Make("Values");
    for (const Case& c : cases) {
      ASSERT_EQ(kRegSuccess, reg().SetValue(key.get(), c.name, c.type, c.data,
                                            c.size))
          << c.name;
    }
  }
  ScopedKey key = Open("VALUES");
  std::set<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char data[kDataBufferSize];
    std::memset(data, '#', sizeof data);
    uint32_t type = 0;
    uint32_t size = sizeof data;
    ASSERT_EQ(kRegSuccess, reg().QueryValue(key.get(), c.name, &type, data, &size));
    EXPECT_EQ(c.type, type);
    ASSERT_EQ(c.size, size);
    // memcmp may not be given a null pointer, even for no bytes.
    if (c.size > 0) {
      EXPECT_EQ(0, std::memcmp(data, c.data, c.size));
    }
    EXPECT_EQ('#', data[c.size]);  // nothing copied beyond the value
    // Type and size alone.
    type = 0;
    size = 0;
    ASSERT_EQ(kRegSuccess, reg().QueryValue(key.get(), c.name, &type, nullptr, &size));
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(c.size, size);
    expected.insert(std::string(c.name) + "=" + std::to_string(c.type) + ":" +
                    std::string(static_cast<const char*>(c.data), c.size));
  }
  // Every value enumerates once, with its type and bytes.
  const std::vector<std::string> listed = Values(key.get());
  EXPECT_EQ(expected, std::set<std::string>(listed.begin(), listed.end()));
  EXPECT_EQ(expected.size(), listed.size());
  if (answers().valuesInWriteOrder) {
    for (size_t i = 0; i < listed.size() && i < sizeof cases / sizeof cases[0]; ++i) {
      EXPECT_EQ(0u, listed[i].find(std::string(cases[i].name) + "=")) << listed[i];
    }
  }
  // The order is the same at every walk while the key is unchanged.
  EXPECT_EQ(listed, Values(key.get()));
}

// The default value answers to "" and to a null name alike; a key without
// one, and a value that is not there, answer kRegNotFound to every call.
TEST_P(RegistryContractTest, DefaultAndAbsentValues) {
  ScopedKey key = Make("Defaults");
  char data[kDataBufferSize];
  uint32_t size = sizeof data;
  for (const char* name : {static_cast<const char*>(nullptr), "", "Missing"}) {
    SCOPED_TRACE(name == nullptr ? "(null)" : name);
    size = sizeof data;
    EXPECT_EQ(kRegNotFound, reg().QueryValue(key.get(), name, nullptr, data, &size));
    EXPECT_EQ(kRegNotFound, reg().DeleteValue(key.get(), name));
  }
  ASSERT_EQ(kRegSuccess, SetText(key.get(), nullptr, "by null"));
  EXPECT_EQ("by null", Text(key.get(), ""));
  ASSERT_EQ(kRegSuccess, SetText(key.get(), "", "by empty"));
  EXPECT_EQ("by empty", Text(key.get(), nullptr));
  EXPECT_EQ(std::vector<std::string>{std::string("=1:by empty") + '\0'},
            Values(key.get()));
  EXPECT_EQ(kRegSuccess, reg().DeleteValue(key.get(), nullptr));
  EXPECT_EQ(kRegNotFound, reg().QueryValue(key.get(), "", nullptr, nullptr, &size));
  EXPECT_TRUE(Values(key.get()).empty());
}

// A buffer too small for the data: kRegMoreData with the size needed, and
// the buffer as it was. For names, kRegMoreData until the buffer holds the
// name and its terminator.
TEST_P(RegistryContractTest, TooSmallBuffersAnswerMoreDataAndTheSizeNeeded) {
  {
    ScopedKey key = Make("Parent\\LongSubkeyName");
    ASSERT_EQ(kRegSuccess, SetText(key.get(), "LongValueName", "0123456789"));
  }
  ScopedKey parent = Open("Parent");
  char name[kNameBufferSize];
  const uint32_t keyName = sizeof "LongSubkeyName";  // with its terminator
  EXPECT_EQ(kRegMoreData, reg().EnumKey(parent.get(), 0, name, 1));
  EXPECT_EQ(kRegMoreData, reg().EnumKey(parent.get(), 0, name, keyName - 1));
  ASSERT_EQ(kRegSuccess, reg().EnumKey(parent.get(), 0, name, keyName));
  EXPECT_STREQ("LongSubkeyName", name);

  ScopedKey key = Open("Parent\\LongSubkeyName");
  for (uint32_t given : {0u, 1u, 10u}) {
    SCOPED_TRACE(given);
    char data[16];
    std::memset(data, 'u', sizeof data);
    uint32_t type = 0;
    uint32_t size = given;
    EXPECT_EQ(kRegMoreData, reg().QueryValue(key.get(), "LongValueName", &type, data, &size));
    EXPECT_EQ(11u, size);
    EXPECT_EQ(kRegSz, type);
    EXPECT_EQ(std::string(sizeof data, 'u'), std::string(data, sizeof data));

    uint32_t nameSize = sizeof name;
    size = given;
    EXPECT_EQ(kRegMoreData, reg().EnumValue(key.get(), 0, name, &nameSize, &type, data, &size));
    EXPECT_EQ(11u, size);
    EXPECT_EQ(std::string(sizeof data, 'u'), std::string(data, sizeof data));
  }
  char data[16];
  uint32_t size = 11;
  EXPECT_EQ(kRegSuccess, reg().QueryValue(key.get(), "LongValueName", nullptr, data, &size));
  EXPECT_STREQ("0123456789", data);

  const uint32_t valueName = sizeof "LongValueName";
  for (uint32_t given : {1u, valueName - 1}) {
    SCOPED_TRACE(given);
    std::memset(name, 'u', sizeof name);
    uint32_t nameSize = given;
    uint32_t type = kRegNone;
    uint32_t dataSize = sizeof data;
    EXPECT_EQ(kRegMoreData,
              reg().EnumValue(key.get(), 0, name, &nameSize, &type, data, &dataSize));
    if (answers().nameOverflowLeavesOutputs) {
      EXPECT_EQ(given, nameSize);
      EXPECT_EQ(kRegNone, type);
      EXPECT_EQ(sizeof data, dataSize);
      EXPECT_EQ(std::string(given, 'u'), std::string(name, given));
    }
  }
  uint32_t nameSize = valueName;
  ASSERT_EQ(kRegSuccess,
            reg().EnumValue(key.get(), 0, name, &nameSize, nullptr, nullptr, nullptr));
  EXPECT_STREQ("LongValueName", name);
  EXPECT_EQ(valueName - 1, nameSize);
}

// --- several values at once --------------------------------------------------

// One read of a QueryValues case: the value's name, the buffer's size
// (kTypeAndSizeOnly: no buffer), and what the read must answer.
constexpr uint32_t kTypeAndSizeOnly = UINT32_MAX;
struct ReadCase {
  const char* name;
  uint32_t buffer;
  long result;
  uint32_t type;   // for kRegSuccess and kRegMoreData
  std::string bytes;  // the value's bytes (their count: the size answered)
};

// Reads `reads` with one QueryValues, each into a buffer of its own with a
// canary byte behind it, and checks every answer: the result; the type and
// size for a value that is there; the bytes for one read whole, nothing
// written beyond them, and for every other answer the buffer as it was.
// The call returns the first result that is not kRegSuccess.
void CheckReads(Registry& reg, RegKey key, const std::vector<ReadCase>& reads) {
  constexpr char kUntouched = '#';
  std::vector<std::vector<char>> buffers;
  std::vector<RegValueRead> asked;
  for (const ReadCase& r : reads) {
    const bool sizeOnly = r.buffer == kTypeAndSizeOnly;
    buffers.emplace_back((sizeOnly ? 0 : r.buffer) + 1, kUntouched);
    asked.push_back({r.name, sizeOnly ? nullptr : buffers.back().data(),
                     sizeOnly ? 0 : r.buffer, kRegNone, kRegInvalidData});
  }
  long first = kRegSuccess;
  for (const ReadCase& r : reads) {
    if (first == kRegSuccess) first = r.result;
  }
  EXPECT_EQ(first, reg.QueryValues(key, asked.data(), asked.size()));
  for (size_t i = 0; i < reads.size(); ++i) {
    const ReadCase& r = reads[i];
    const RegValueRead& got = asked[i];
    const std::vector<char>& buffer = buffers[i];
    SCOPED_TRACE(std::string("read ") + std::to_string(i) + ": " +
                 (r.name == nullptr ? "(null)" : r.name));
    EXPECT_EQ(r.result, got.result);
    if (r.result == kRegSuccess || r.result == kRegMoreData) {
      EXPECT_EQ(r.type, got.type);
      EXPECT_EQ(r.bytes.size(), got.size);
    }
    const size_t copied = r.result == kRegSuccess && got.data != nullptr
                              ? r.bytes.size()
                              : 0;
    EXPECT_EQ(r.bytes.substr(0, copied), std::string(buffer.data(), copied));
    EXPECT_EQ(std::string(buffer.size() - copied, kUntouched),
              std::string(buffer.data() + copied, buffer.size() - copied))
        << "written beyond the value, or into a buffer of a failed read";
  }
}

// QueryValues reads the values of one key as QueryValue reads each alone:
// every type with its bytes, in buffers that fit exactly or with room to
// spare; a missing value as missing among values that are there; one
// larger than its buffer as kRegMoreData with the size needed, its buffer
// untouched, beside others that fit; the type and size alone; the default
// value by "" and by a null name; and no reads at all.
TEST_P(RegistryContractTest, SeveralValuesReadAtOnceAsEachAlone) {
  const std::string text("C:\\ftp", sizeof "C:\\ftp");
  const std::string binary("\0\1\0\xff\0", 5);
  const std::string dword("\xef\xbe\xad\xde", 4);
  const std::string qword("\1\2\3\4\5\6\7\x08", 8);
  const std::string multi("a\0bc\0\0", 6);
  const std::string fallback("default", sizeof "default");
  const std::string empty;
  struct Stored {
    const char* name;
    uint32_t type;
    const std::string& bytes;
  } stored[] = {
      {"Text", kRegSz, text},       {"Binary", kRegBinary, binary},
      {"Number", kRegDword, dword}, {"Wide", kRegQword, qword},
      {"List", kRegMultiSz, multi}, {"Empty", kRegBinary, empty},
      {"", kRegSz, fallback},
  };
  ScopedKey key = Make("Several");
  for (const Stored& v : stored) {
    ASSERT_EQ(kRegSuccess,
              reg().SetValue(key.get(), v.name, v.type, v.bytes.data(),
                             static_cast<uint32_t>(v.bytes.size())))
        << v.name;
  }
  std::vector<ReadCase> fit, exact;
  for (const Stored& v : stored) {
    fit.push_back({v.name, 64, kRegSuccess, v.type, v.bytes});
    exact.push_back({v.name, static_cast<uint32_t>(v.bytes.size()),
                     kRegSuccess, v.type, v.bytes});
  }
  const struct {
    const char* title;
    std::vector<ReadCase> reads;
  } cases[] = {
      {"every type, with room to spare", fit},
      {"every type, each buffer of the value's size", exact},
      {"one missing among them",
       {{"Text", 64, kRegSuccess, kRegSz, text},
        {"Missing", 64, kRegNotFound, 0, ""},
        {"Number", 4, kRegSuccess, kRegDword, dword}}},
      {"only missing ones",
       {{"Missing", 64, kRegNotFound, 0, ""},
        {"Gone", kTypeAndSizeOnly, kRegNotFound, 0, ""}}},
      {"one larger than its buffer, the others fit",
       {{"Number", 64, kRegSuccess, kRegDword, dword},
        {"Text", 3, kRegMoreData, kRegSz, text},
        {"Wide", 8, kRegSuccess, kRegQword, qword}}},
      {"an empty buffer for a value",
       {{"Binary", 0, kRegMoreData, kRegBinary, binary},
        {"Empty", 0, kRegSuccess, kRegBinary, ""}}},
      {"the type and size alone",
       {{"List", kTypeAndSizeOnly, kRegSuccess, kRegMultiSz, multi},
        {"Text", 64, kRegSuccess, kRegSz, text}}},
      {"the default value by both names",
       {{nullptr, 64, kRegSuccess, kRegSz, fallback},
        {"", 64, kRegSuccess, kRegSz, fallback}}},
      {"no reads", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    CheckReads(reg(), key.get(), c.reads);
  }
  EXPECT_EQ(kRegSuccess, reg().QueryValues(key.get(), nullptr, 0));
}

// Many values in one call: every one read, also when the last is missing.
TEST_P(RegistryContractTest, ManyValuesReadAtOnce) {
  constexpr int kValues = 300;
  ScopedKey key = Make("Many");
  std::vector<ReadCase> reads;
  std::vector<std::string> names;
  names.reserve(kValues + 1);
  for (int i = 0; i < kValues; ++i) {
    names.push_back("Value" + std::to_string(i));
    const std::string data = "text of value " + std::to_string(i);
    ASSERT_EQ(kRegSuccess, SetText(key.get(), names.back().c_str(), data));
    reads.push_back({names.back().c_str(), 32, kRegSuccess, kRegSz,
                     data + '\0'});
  }
  CheckReads(reg(), key.get(), reads);
  names.push_back("NotThere");
  reads.push_back({names.back().c_str(), 32, kRegNotFound, 0, ""});
  CheckReads(reg(), key.get(), reads);
}

// --- keys and handles -----------------------------------------------------------

TEST_P(RegistryContractTest, OpenFindsOnlyWhatExistsAndCreateMakesTheWay) {
  ScopedKey key;
  RegKey missing = base();  // any non-null value: a failed open clears it
  EXPECT_EQ(kRegNotFound, reg().OpenKey(base(), "A\\B", RegAccess::kRead, &missing));
  EXPECT_EQ(nullptr, missing);
  bool created = false;
  Make("A\\B\\C", &created);
  EXPECT_TRUE(created);
  EXPECT_TRUE(Exists("A") && Exists("a\\b") && Exists("A\\B\\C"));
  EXPECT_FALSE(Exists("A\\C"));
  Make("a\\b", &created);
  EXPECT_FALSE(created);
  // "" opens the key again: a handle of its own.
  ScopedKey a = Open("A");
  ScopedKey same;
  ASSERT_EQ(kRegSuccess, reg().OpenKey(a.get(), "", RegAccess::kAll, same.Receive(reg())));
  a.Close();
  EXPECT_EQ(kRegSuccess, SetText(same.get(), "V", "through the second handle"));
  EXPECT_EQ(std::vector<std::string>{"B"}, Subkeys(same.get()));
  // A handle outlives the handle it was opened through.
  ScopedKey b;
  ASSERT_EQ(kRegSuccess, reg().OpenKey(same.get(), "B", RegAccess::kAll, b.Receive(reg())));
  same.Close();
  EXPECT_EQ(std::vector<std::string>{"C"}, Subkeys(b.get()));
}

// A key opened for reading refuses every write through it; opening an
// existing subkey through it with CreateKey is no write. (Wine creates a
// missing subkey through it all the same.)
TEST_P(RegistryContractTest, ReadOnlyHandlesRefuseWrites) {
  {
    ScopedKey sub = Make("K\\Sub");
    ASSERT_EQ(kRegSuccess, SetText(sub.get(), "V", "1"));
  }
  ScopedKey k = Open("K\\Sub");
  EXPECT_EQ(kRegAccessDenied, SetText(k.get(), "V", "2"));
  EXPECT_EQ(kRegAccessDenied, SetText(k.get(), "V", "1"));  // even unchanged
  EXPECT_EQ(kRegAccessDenied, reg().DeleteValue(k.get(), "V"));
  ScopedKey parent = Open("K");
  ScopedKey made;
  if (answers().readOnlyParentRefusesCreate) {
    EXPECT_EQ(kRegAccessDenied,
              reg().CreateKey(parent.get(), "New", made.Receive(reg()), nullptr));
    EXPECT_FALSE(Exists("K\\New"));
  }
  bool created = true;
  EXPECT_EQ(kRegSuccess,
            reg().CreateKey(parent.get(), "Sub", made.Receive(reg()), &created));
  EXPECT_FALSE(created);
  EXPECT_EQ("1", Text(k.get(), "V"));
  ScopedKey writable = Open("K\\Sub", RegAccess::kAll);
  EXPECT_EQ(kRegSuccess, SetText(writable.get(), "V", "2"));
  EXPECT_EQ("2", Text(k.get(), "V"));  // the other handle sees it
}

TEST_P(RegistryContractTest, ClosingTheRootDoesNothingAndAClosedHandleIsInvalid) {
  EXPECT_EQ(kRegSuccess, reg().CloseKey(reg().Root()));
  EXPECT_EQ(kRegSuccess, reg().CloseKey(reg().Root()));
  EXPECT_TRUE(Exists(""));  // the scratch key, below the root still open
  RegKey key = Make("Closed").Release();
  ASSERT_EQ(kRegSuccess, reg().CloseKey(key));
  uint32_t size = 0;
  EXPECT_EQ(kRegInvalidHandle, reg().QueryValue(key, "V", nullptr, nullptr, &size));
  RegValueRead reads[2] = {{"V", nullptr, 0, kRegNone, kRegSuccess},
                           {"W", nullptr, 0, kRegNone, kRegSuccess}};
  EXPECT_EQ(kRegInvalidHandle, reg().QueryValues(key, reads, 2));
  EXPECT_EQ(kRegInvalidHandle, reads[0].result);
  EXPECT_EQ(kRegInvalidHandle, reads[1].result);
  EXPECT_EQ(kRegInvalidHandle, reg().CloseKey(key));
  EXPECT_EQ(kRegInvalidHandle, reg().CloseKey(nullptr));
}

// --- deletion -----------------------------------------------------------------

TEST_P(RegistryContractTest, OnlyKeysWithoutSubkeysAreDeleted) {
  Make("Host\\Users\\anna");
  EXPECT_EQ(kRegAccessDenied, reg().DeleteKey(base(), "Host\\Users"));
  EXPECT_EQ(kRegAccessDenied, reg().DeleteKey(base(), "Host"));
  EXPECT_TRUE(Exists("Host\\Users\\anna"));
  EXPECT_EQ(kRegSuccess, reg().DeleteKey(base(), "host\\users\\ANNA"));
  EXPECT_EQ(kRegNotFound, reg().DeleteKey(base(), "Host\\Users\\anna"));
  EXPECT_EQ(kRegNotFound, reg().DeleteKey(base(), "Host\\Missing\\anna"));
  EXPECT_EQ(kRegSuccess, reg().DeleteKey(base(), "Host\\Users"));
  EXPECT_EQ(std::vector<std::string>{"Host"}, Subkeys(base()));
  // The root has subkeys (the scratch key at least) and stays.
  EXPECT_EQ(kRegAccessDenied, reg().DeleteKey(reg().Root(), ""));
  EXPECT_TRUE(Exists("Host"));
}

// Index i is the i-th subkey as the key is now: keys made or deleted
// between the steps of a walk move the index as they would a fresh walk's.
TEST_P(RegistryContractTest, AnIndexCountsTheSubkeysAsTheyAreNow) {
  for (const char* name : {"A", "C", "E", "G"}) Make(std::string("Walk\\") + name);
  ScopedKey walk = Open("Walk", RegAccess::kAll);
  char name[kNameBufferSize];
  ASSERT_EQ(kRegSuccess, reg().EnumKey(walk.get(), 0, name, sizeof name));
  EXPECT_STREQ("A", name);
  ASSERT_EQ(kRegSuccess, reg().EnumKey(walk.get(), 1, name, sizeof name));
  EXPECT_STREQ("C", name);
  Make("Walk\\B");  // before the position: C moves to 2
  ASSERT_EQ(kRegSuccess, reg().EnumKey(walk.get(), 2, name, sizeof name));
  EXPECT_STREQ("C", name);
  ASSERT_EQ(kRegSuccess, reg().DeleteKey(walk.get(), "A"));  // E moves to 2
  ASSERT_EQ(kRegSuccess, reg().EnumKey(walk.get(), 2, name, sizeof name));
  EXPECT_STREQ("E", name);
  Make("Walk\\F");  // after the position: seen next
  ASSERT_EQ(kRegSuccess, reg().EnumKey(walk.get(), 3, name, sizeof name));
  EXPECT_STREQ("F", name);
  ASSERT_EQ(kRegSuccess, reg().EnumKey(walk.get(), 4, name, sizeof name));
  EXPECT_STREQ("G", name);
  EXPECT_EQ(kRegNoMoreItems, reg().EnumKey(walk.get(), 5, name, sizeof name));
  ASSERT_EQ(kRegSuccess, reg().EnumKey(walk.get(), 0, name, sizeof name));
  EXPECT_STREQ("B", name);
}

// A walk that deletes the subkey at index 0 until none is left empties a
// key (the program deletes trees so).
TEST_P(RegistryContractTest, DeletingAtIndexZeroEmptiesAKey) {
  for (const char* name : {"c", "A", "b", "_d"}) Make(std::string("List\\") + name);
  ScopedKey list = Open("List", RegAccess::kAll);
  std::vector<std::string> deleted;
  char name[kNameBufferSize];
  long rc;
  while ((rc = reg().EnumKey(list.get(), 0, name, sizeof name)) == kRegSuccess) {
    ASSERT_EQ(kRegSuccess, reg().DeleteKey(list.get(), name)) << name;
    deleted.push_back(name);
    ASSERT_LT(deleted.size(), 5u);
  }
  EXPECT_EQ(kRegNoMoreItems, rc);
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(std::vector<std::string>({"A", "_d", "b", "c"}), deleted);
}

// A key deleted while another handle holds it: that handle fails (with the
// registry's answer for a deleted key) but closes; other keys go on, and a
// new key of the same name is another key.
TEST_P(RegistryContractTest, AHandleToADeletedKeyFailsAndOthersGoOn) {
  Make("P\\Gone");
  Make("P\\Stays");
  ScopedKey gone = Open("P\\Gone", RegAccess::kAll);
  ScopedKey stays = Open("P\\Stays", RegAccess::kAll);
  ASSERT_EQ(kRegSuccess, reg().DeleteKey(base(), "P\\Gone"));
  const long answer = answers().deletedKeyHandle;
  char data[16];
  uint32_t size = sizeof data;
  EXPECT_EQ(answer, reg().QueryValue(gone.get(), "V", nullptr, data, &size));
  EXPECT_EQ(answer, SetText(gone.get(), "V", "x"));
  EXPECT_EQ(answer, reg().EnumKey(gone.get(), 0, data, sizeof data));
  ScopedKey child;
  EXPECT_EQ(answer, reg().CreateKey(gone.get(), "Child", child.Receive(reg()), nullptr));
  Make("P\\Gone");
  EXPECT_EQ(answer, SetText(gone.get(), "V", "x"));
  EXPECT_EQ(kRegSuccess, SetText(stays.get(), "V", "y"));
  EXPECT_EQ(kRegSuccess, reg().CloseKey(gone.Release()));
  EXPECT_EQ("<2>", Text(Open("P\\Gone").get(), "V"));
  EXPECT_EQ(std::vector<std::string>({"Gone", "Stays"}), Subkeys(Open("P").get()));
}

// Changes made through another connection (another process) are seen at
// the next call; a key it deletes while this one holds it fails here as a
// key deleted here does.
TEST_P(RegistryContractTest, ChangesOfAnotherConnectionAreSeenAtTheNextCall) {
  ScopedKey held = Make("Shared\\Held");
  ASSERT_EQ(kRegSuccess, SetText(held.get(), "V", "mine"));
  ScopedKey shared = Open("Shared");
  EXPECT_EQ(std::vector<std::string>{"Held"}, Subkeys(shared.get()));

  std::unique_ptr<Registry> other = subject().Another();
  ASSERT_NE(nullptr, other);
  ScopedKey theirs;
  ASSERT_EQ(kRegSuccess,
            other->OpenKey(other->Root(), "SOFTWARE\\DovrelinContract\\Shared",
                           RegAccess::kAll, theirs.Receive(*other)));
  ASSERT_EQ(kRegSuccess, other->SetValue(theirs.get(), "W", kRegSz, "theirs",
                                         sizeof "theirs"));
  ScopedKey made;
  ASSERT_EQ(kRegSuccess,
            other->CreateKey(theirs.get(), "Added", made.Receive(*other), nullptr));
  made.Close();
  EXPECT_EQ("theirs", Text(shared.get(), "W"));
  EXPECT_EQ(std::vector<std::string>({"Added", "Held"}), Subkeys(shared.get()));

  ASSERT_EQ(kRegSuccess, other->DeleteKey(theirs.get(), "held"));
  EXPECT_EQ(answers().deletedKeyHandle, SetText(held.get(), "V", "x"));
  ASSERT_EQ(kRegSuccess,
            other->CreateKey(theirs.get(), "Held", made.Receive(*other), nullptr));
  EXPECT_EQ(answers().deletedKeyHandle, SetText(held.get(), "V", "x"));
  EXPECT_EQ(kRegSuccess, reg().CloseKey(held.Release()));
  EXPECT_EQ("<2>", Text(Open("Shared\\Held").get(), "V"));
}

// DeleteKey with an empty path names the key given itself. The Windows
// registry deletes it; the other registries refuse (the program always
// names the key below its parent).
TEST_P(RegistryContractTest, AKeyDeletesItselfOnlyWhereTheRegistryAllows) {
  Make("Self\\Child");
  ScopedKey self = Open("Self", RegAccess::kAll);
  EXPECT_EQ(kRegAccessDenied, reg().DeleteKey(self.get(), ""));  // a subkey
  ScopedKey child = Open("Self\\Child", RegAccess::kAll);
  long rc = reg().DeleteKey(child.get(), "");
  if (answers().deletesThroughItsOwnHandle) {
    EXPECT_EQ(kRegSuccess, rc);
    EXPECT_FALSE(Exists("Self\\Child"));
  } else {
    EXPECT_EQ(kRegAccessDenied, rc);
    EXPECT_TRUE(Exists("Self\\Child"));
  }
}

// --- links --------------------------------------------------------------------

// Plain keys, missing keys and the key itself are no links, on every
// registry (those with links: LinkContractTest, at the end).
TEST_P(RegistryContractTest, KeysThatAreNoLinksAreNotLinks) {
  Make("Plain\\Below");
  std::string target = "untouched";
  EXPECT_FALSE(reg().IsLink(base(), "Plain", &target));
  EXPECT_FALSE(reg().IsLink(base(), "plain\\BELOW", &target));
  EXPECT_FALSE(reg().IsLink(base(), "Plain\\Missing", &target));
  EXPECT_FALSE(reg().IsLink(base(), "", &target));
  EXPECT_FALSE(reg().IsLink(reg().Root(), kScratch, nullptr));
  EXPECT_EQ("untouched", target);
}

// --- limits -------------------------------------------------------------------

// Keys reach kRegMaxDepth levels below the root, whether the path comes
// whole or below an open key; a refused create leaves nothing behind.
TEST_P(RegistryContractTest, KeysAreAtMost512LevelsDeep) {
  // The scratch key is two levels deep.
  std::string deepest = "L3";
  for (int i = 4; i <= kRegMaxDepth; ++i) deepest += "\\L" + std::to_string(i);
  ScopedKey bottom = Make(deepest);
  ASSERT_TRUE(bottom);
  ScopedKey below;
  long rc = reg().CreateKey(bottom.get(), "One\\Two", below.Receive(reg()), nullptr);
  if (answers().refusesDeeperThanMaxDepth) {
    EXPECT_EQ(kRegInvalidParam, rc);
    EXPECT_EQ(kRegInvalidParam,
              reg().CreateKey(bottom.get(), "One", below.Receive(reg()), nullptr));
    EXPECT_TRUE(Subkeys(bottom.get()).empty());
    const std::string tooDeep = "Other\\" + deepest;
    EXPECT_EQ(kRegInvalidParam,
              reg().CreateKey(base(), tooDeep.c_str(), below.Receive(reg()), nullptr));
    EXPECT_FALSE(Exists("Other"));
  } else {
    EXPECT_EQ(kRegSuccess, rc);
  }
}

// --- groups of changes ---------------------------------------------------------

// A batch thrown away leaves nothing where the registry groups changes;
// elsewhere every call stands at once. A kept batch keeps everything.
TEST_P(RegistryContractTest, ABatchIsAllOrNothingWhereTheRegistryGroupsChanges) {
  auto changes = [this](const char* host) {
    ScopedKey key = Make(std::string("Batch\\") + host + "\\Users\\anna");
    EXPECT_EQ(kRegSuccess, SetText(key.get(), "FullName", "Anna"));
    EXPECT_EQ(kRegSuccess, SetText(base(), "Touched", host));
  };
  ASSERT_EQ(kRegSuccess, InBatch(reg(), false, [&] { changes("thrown"); }));
  const bool grouped = GroupsChanges(reg());
  EXPECT_EQ(!grouped, Exists("Batch\\thrown\\Users\\anna"));
  EXPECT_EQ(grouped ? "<2>" : "thrown", Text(base(), "Touched"));

  ASSERT_EQ(kRegSuccess, InBatch(reg(), true, [&] { changes("kept"); }));
  EXPECT_EQ("Anna", Text(Open("Batch\\kept\\Users\\anna").get(), "FullName"));
  EXPECT_EQ("kept", Text(base(), "Touched"));
}

}  // namespace

// Names a factory in gtest's messages.
void PrintTo(const ContractFactory& factory, std::ostream* out) {
  *out << factory.name;
}

namespace {

std::string FactoryName(const ::testing::TestParamInfo<ContractFactory>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Registries, RegistryContractTest,
                         ::testing::ValuesIn(ContractFactories()), FactoryName);

// --- the live network settings -------------------------------------------------

// The cases of registries that show the machine's live network settings
// (ContractAnswers::liveNetworkKeys); none does on Windows, where they are
// the registry's own keys.
class LiveNetworkContractTest : public RegistryContractTest {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LiveNetworkContractTest);

constexpr char kParameters[] =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

// While nothing is stored there, the settings read and refuse every change.
TEST_P(LiveNetworkContractTest, LiveNetworkKeysReadAndRefuseChanges) {
  ScopedKey params;
  ASSERT_EQ(kRegSuccess, reg().OpenKey(reg().Root(), kParameters, RegAccess::kRead,
                                       params.Receive(reg())));
  char data[kDataBufferSize];
  uint32_t size = sizeof data;
  EXPECT_EQ(kRegSuccess, reg().QueryValue(params.get(), "Hostname", nullptr, data, &size));
  EXPECT_EQ(kRegAccessDenied, SetText(params.get(), "Hostname", "other"));
  ScopedKey all;
  ASSERT_EQ(kRegSuccess, reg().OpenKey(reg().Root(), kParameters, RegAccess::kAll,
                                       all.Receive(reg())));
  EXPECT_EQ(kRegAccessDenied, SetText(all.get(), "Hostname", "other"));
  EXPECT_EQ(kRegAccessDenied, reg().DeleteValue(all.get(), "Hostname"));
  const std::string interfaces = std::string(kParameters) + "\\Interfaces";
  EXPECT_EQ(kRegAccessDenied, reg().DeleteKey(reg().Root(), interfaces.c_str()));
  size = sizeof data;
  EXPECT_EQ(kRegSuccess, reg().QueryValue(all.get(), "Hostname", nullptr, data, &size));
}

std::vector<ContractFactory> WithLiveNetworkKeys() {
  std::vector<ContractFactory> factories;
  for (const ContractFactory& f : ContractFactories()) {
    if (f.answers.liveNetworkKeys) factories.push_back(f);
  }
  return factories;
}

INSTANTIATE_TEST_SUITE_P(Registries, LiveNetworkContractTest,
                         ::testing::ValuesIn(WithLiveNetworkKeys()), FactoryName);

// --- symbolic links --------------------------------------------------------------

// The cases of registries with symbolic links (ContractAnswers::links): the
// tree Tree\{Out, Plain\Up} below the scratch key, where Out points to
// Outside (which holds Inner), outside the tree, and Up back at Tree itself.
class LinkContractTest : public RegistryContractTest {
 protected:
  void SetUp() override {
    RegistryContractTest::SetUp();
    if (HasFatalFailure()) return;
    SetText(Make("Outside\\Inner").get(), "Keep", "yes");
    SetText(Make("Tree\\Plain").get(), "Own", "tree");
    ScopedKey tree = Open("Tree", RegAccess::kAll);
    ScopedKey plain = Open("Tree\\Plain", RegAccess::kAll);
    ASSERT_TRUE(subject().MakeLink(tree.get(), "Out", Open("Outside").get(),
                                   &outside_));
    ASSERT_TRUE(subject().MakeLink(plain.get(), "Up", tree.get(), &tree_));
  }

  std::string outside_;  // the registry's names of the links' targets
  std::string tree_;
};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LinkContractTest);

// Opening a link opens its target; IsLink tells a link from the keys
// around it and names its target, on its own or at the end of a path.
TEST_P(LinkContractTest, OpenFollowsALinkAndIsLinkNamesItsTarget) {
  EXPECT_EQ("yes", Text(Open("Tree\\Out\\Inner").get(), "Keep"));
  EXPECT_EQ("tree", Text(Open("Tree\\Plain\\Up\\Plain").get(), "Own"));
  ScopedKey tree = Open("Tree");
  std::string target;
  EXPECT_TRUE(reg().IsLink(tree.get(), "Out", &target));
  EXPECT_EQ(outside_, target);
  EXPECT_TRUE(reg().IsLink(base(), "Tree\\Plain\\Up", &target));
  EXPECT_EQ(tree_, target);
  EXPECT_TRUE(reg().IsLink(base(), "TREE\\out", nullptr));
  EXPECT_FALSE(reg().IsLink(base(), "Tree\\Out\\Inner", &target));
  EXPECT_FALSE(reg().IsLink(base(), "Tree\\Plain", &target));
  EXPECT_EQ(tree_, target);
}

// DeleteKey removes a link itself and leaves its target whole, whether it
// points out of the tree or back at a key above it.
TEST_P(LinkContractTest, DeletingALinkLeavesItsTarget) {
  for (const char* link : {"Tree\\Out", "Tree\\Plain\\Up"}) {
    EXPECT_EQ(kRegSuccess, reg().DeleteKey(base(), link)) << link;
    EXPECT_FALSE(reg().IsLink(base(), link, nullptr)) << link;
    EXPECT_FALSE(Exists(link)) << link;
  }
  EXPECT_EQ("yes", Text(Open("Outside\\Inner").get(), "Keep"));
  EXPECT_EQ("tree", Text(Open("Tree\\Plain").get(), "Own"));
  EXPECT_EQ(std::vector<std::string>{}, Subkeys(Open("Tree\\Plain").get()));
}

std::vector<ContractFactory> WithLinks() {
  std::vector<ContractFactory> factories;
  for (const ContractFactory& f : ContractFactories()) {
    if (f.answers.links) factories.push_back(f);
  }
  return factories;
}

INSTANTIATE_TEST_SUITE_P(Registries, LinkContractTest,
                         ::testing::ValuesIn(WithLinks()), FactoryName);

// --- the in-memory registry -------------------------------------------------------

class MemorySubject : public ContractSubject {
 public:
  Registry& registry() override { return registry_; }
  std::unique_ptr<Registry> Another() override {
    return std::make_unique<ForwardingRegistry>(registry_);
  }

 private:
  MemoryRegistry registry_;
};

}  // namespace

namespace {

// The preview layer over another subject: every call of a case is held by
// the layer (its writes never reach the subject); another connection is
// another user of the same layer.
class PreviewSubject : public ContractSubject {
 public:
  explicit PreviewSubject(std::unique_ptr<ContractSubject> inner)
      : inner_(std::move(inner)), preview_(inner_->registry()) {}
  Registry& registry() override { return preview_; }
  std::unique_ptr<Registry> Another() override {
    return std::make_unique<ForwardingRegistry>(preview_);
  }

 private:
  std::unique_ptr<ContractSubject> inner_;
  PreviewRegistry preview_;
};

}  // namespace

std::vector<ContractFactory> ContractFactories() {
  std::vector<ContractFactory> factories;
  ContractFactory memory;
  memory.name = "Memory";
  memory.make = [] { return std::make_unique<MemorySubject>(); };
  factories.push_back(memory);
  for (ContractFactory& f : PlatformContractFactories()) factories.push_back(f);
  // The preview layer answers as the Windows registry does, whatever it
  // stands on: over the in-memory registry and over the SQLite store.
  const size_t own = factories.size();
  for (size_t i = 0; i < own; ++i) {
    const std::string name = factories[i].name;
    if (name != "Memory" && name != "SqliteStore") continue;
    ContractFactory preview;
    preview.name = name == "Memory" ? "PreviewOverMemory"
                                    : "PreviewOverSqliteStore";
    auto make = factories[i].make;
    preview.make = [make] {
      return std::unique_ptr<ContractSubject>(new PreviewSubject(make()));
    };
    factories.push_back(preview);
  }
  return factories;
}
