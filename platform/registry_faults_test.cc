// The reporting decorator: the first registry fault of a process is handed
// on once with its reason; the answers callers expect are never reported.
#include "platform/registry_faults.h"
#include "platform/forwarding_registry.h"
#include "platform/testing/faulty_registry.h"
#include "platform/testing/memory_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A registry whose next failure carries a reason of its own.
class ReasonedRegistry : public FaultyRegistry {
 public:
  explicit ReasonedRegistry(Registry& inner) : FaultyRegistry(inner) {}
  std::string reason;
  std::string LastFailure() const override { return reason; }
};

TEST(ReportingRegistryTest, ReportsTheFirstFaultOnceWithItsReason) {
  MemoryRegistry memory;
  ReasonedRegistry inner(memory);
  std::vector<std::string> reported;
  ReportingRegistry reg(inner, [&](const std::string& why) {
    reported.push_back(why);
  });

  // Expected answers: a missing key, the end of a walk, a small buffer.
  RegKey k = nullptr;
  EXPECT_EQ(kRegNotFound, reg.OpenKey(reg.Root(), "Missing", RegAccess::kRead, &k));
  ASSERT_EQ(kRegSuccess, reg.CreateKey(reg.Root(), "S\\Key", &k, nullptr));
  char name[1];
  EXPECT_EQ(kRegMoreData, reg.EnumKey(reg.Root(), 0, name, sizeof name));
  EXPECT_EQ(kRegNoMoreItems, reg.EnumKey(k, 0, name, sizeof name));
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ("", reg.LastFailure());

  inner.reason = "/var/lib/x.db: database is locked";
  inner.SetFailAfter(0);
  uint32_t v = 1;
  EXPECT_EQ(kRegWriteFault, reg.SetValue(k, "V", kRegDword, &v, sizeof v));
  inner.reason = "/var/lib/x.db: disk I/O error";
  EXPECT_EQ(kRegWriteFault, reg.DeleteValue(k, "V"));
  EXPECT_EQ(std::vector<std::string>{"/var/lib/x.db: database is locked"},
            reported);
  EXPECT_EQ("/var/lib/x.db: disk I/O error", reg.LastFailure());
  reg.CloseKey(k);
}

// A registry with transactions whose commit fails for a reason of its own.
class FailingCommitRegistry : public ReasonedRegistry {
 public:
  explicit FailingCommitRegistry(Registry& inner) : ReasonedRegistry(inner) {}
  long Begin(std::unique_ptr<RegTransaction>* transaction) override {
    transaction->reset(new Transaction);
    return kRegSuccess;
  }

 private:
  struct Transaction final : RegTransaction {
    long Lock() override { return kRegBusy; }
    long BeginSavepoint() override { return kRegSuccess; }
    long EndSavepoint(bool) override { return kRegSuccess; }
    long SetValues(RegKey, const RegValueWrite*, size_t) override {
      return kRegSuccess;
    }
    long Commit() override { return kRegDiskFull; }
  };
};

// The faults of a transaction are the registry's: a failed commit is
// reported; a lock that cannot be taken is not (the change's write that
// fails for it is).
TEST(ReportingRegistryTest, ATransactionsFaultsAreReportedToo) {
  MemoryRegistry memory;
  FailingCommitRegistry inner(memory);
  inner.reason = "/var/lib/x.db: database or disk is full";
  std::vector<std::string> reported;
  ReportingRegistry reg(inner, [&](const std::string& why) {
    reported.push_back(why);
  });
  std::unique_ptr<RegTransaction> transaction;
  ASSERT_EQ(kRegSuccess, reg.Begin(&transaction));
  ASSERT_TRUE(transaction);
  EXPECT_EQ(kRegBusy, transaction->Lock());
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(kRegDiskFull, transaction->Commit());
  EXPECT_EQ(std::vector<std::string>{"/var/lib/x.db: database or disk is full"},
            reported);
  EXPECT_EQ("/var/lib/x.db: database or disk is full", reg.LastFailure());
}

// A registry that reads several values in one call and fails the reads of
// one value name with a fault of its own; it counts its calls.
class OneCallReads : public ForwardingRegistry {
 public:
  explicit OneCallReads(Registry& inner) : ForwardingRegistry(inner) {}
  long QueryValue(RegKey, const char*, uint32_t*, void*, uint32_t*) override {
    ++valueCalls;
    return kRegInvalidParam;
  }
  long QueryValues(RegKey key, RegValueRead* reads, size_t count) override {
    ++severalCalls;
    const long rc = inner().QueryValues(key, reads, count);
    for (size_t i = 0; i < count; ++i) {
      if (std::string(reads[i].name) == "Damaged") {
        reads[i].result = kRegBadStore;
      }
    }
    return rc;
  }
  std::string LastFailure() const override {
    return "/var/lib/x.db: database disk image is malformed";
  }
  int valueCalls = 0;
  int severalCalls = 0;
};

// The reads of QueryValues go on whole, as one call, and a fault among
// their answers is reported; a value that is missing is not.
TEST(ReportingRegistryTest, SeveralReadsGoOnWholeAndTheirFaultsAreReported) {
  MemoryRegistry memory;
  OneCallReads inner(memory);
  std::vector<std::string> reported;
  ReportingRegistry reg(inner, [&](const std::string& why) {
    reported.push_back(why);
  });
  ScopedKey key;
  ASSERT_EQ(kRegSuccess,
            reg.CreateKey(reg.Root(), "S", key.Receive(reg), nullptr));
  uint32_t v = 7;
  ASSERT_EQ(kRegSuccess, reg.SetValue(key.get(), "V", kRegDword, &v, sizeof v));
  uint32_t read = 0;
  char data[4];
  RegValueRead reads[] = {{"V", &read, sizeof read, 0, 0},
                          {"Missing", data, sizeof data, 0, 0}};
  EXPECT_EQ(kRegNotFound, reg.QueryValues(key.get(), reads, 2));
  EXPECT_EQ(7u, read);
  EXPECT_TRUE(reported.empty());
  RegValueRead damaged[] = {{"V", &read, sizeof read, 0, 0},
                            {"Damaged", data, sizeof data, 0, 0}};
  reg.QueryValues(key.get(), damaged, 2);
  EXPECT_EQ(std::vector<std::string>{
                "/var/lib/x.db: database disk image is malformed"},
            reported);
  EXPECT_EQ(2, inner.severalCalls);
  EXPECT_EQ(0, inner.valueCalls);
}

TEST(ReportingRegistryTest, WithoutAReasonTheCodeIsPutInWords) {
  MemoryRegistry memory;
  memory.SetRefuseWrites(true);
  std::vector<std::string> reported;
  ReportingRegistry reg(memory, [&](const std::string& why) {
    reported.push_back(why);
  });
  RegKey k = nullptr;
  EXPECT_EQ(kRegAccessDenied, reg.CreateKey(reg.Root(), "S", &k, nullptr));
  EXPECT_EQ(std::vector<std::string>{"access denied"}, reported);
}

TEST(RegistryFailureReasonTest, ExpectedAnswersNeverTakeAStaleReason) {
  MemoryRegistry memory;
  ReasonedRegistry reg(memory);
  reg.reason = "/x.db: database is locked";
  EXPECT_EQ("not found", RegistryFailureReason(reg, kRegNotFound));
  EXPECT_EQ("/x.db: database is locked",
            RegistryFailureReason(reg, kRegBusy));
  reg.reason.clear();
  EXPECT_EQ("the registry store is damaged",
            RegistryFailureReason(reg, kRegBadStore));
  EXPECT_EQ("registry error 1234", RegistryFailureReason(reg, 1234));
}

}  // namespace
