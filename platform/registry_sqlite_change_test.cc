// Tests of one change inside a batch of the SQLite registry store: a change
// that is undone (EndSavepoint(false)) leaves every key and value as before
// it, whichever writes it made, while the changes around it are kept and
// committed with the batch. The store undoes a change's writes by hand
// (SQLite's savepoints only past a change's first rows, or inside a change
// that is undone so), so the cases mix the kinds of write: values, keys
// made and deleted, a call that fails after its first steps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_sqlite.h"

namespace {

constexpr char kUsers[] = "Domains\\host\\Users";

class StoreChangeTest : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/dovrelin-change-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    path_ = dir_ + "/registry.db";
    reg_ = OpenSqliteRegistry(path_.c_str());
    // Users "a" and "b", each with a flags value and a name.
    for (const char* user : {"a", "b"}) {
      ScopedKey key;
      std::string path = std::string(kUsers) + "\\" + user;
      ASSERT_EQ(kRegSuccess, reg_->CreateKey(reg_->Root(), path.c_str(),
                                             key.Receive(*reg_), nullptr));
      ASSERT_EQ(kRegSuccess, SetNumber(key.get(), "Flags", 1));
      ASSERT_EQ(kRegSuccess, SetText(key.get(), "Name", user));
    }
  }
  void TearDown() override {
    batch_.reset();  // a transaction ends before its registry
    reg_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  long SetNumber(RegKey key, const char* name, uint32_t value) {
    return reg_->SetValue(key, name, kRegDword, &value, sizeof value);
  }
  long SetText(RegKey key, const char* name, const char* text) {
    return reg_->SetValue(key, name, kRegSz, text,
                          static_cast<uint32_t>(std::strlen(text) + 1));
  }

  // Every key below the user list with its values, as one text, read from a
  // second connection (what another process sees) or from this one.
  static std::string Describe(Registry& reg) {
    std::string out;
    ScopedKey users;
    if (reg.OpenKey(reg.Root(), kUsers, RegAccess::kRead, users.Receive(reg)) !=
        kRegSuccess) {
      return "no user list";
    }
    char name[256];
    for (uint32_t i = 0;
         reg.EnumKey(users.get(), i, name, sizeof name) == kRegSuccess; ++i) {
      out += std::string("[") + name + "]";
      ScopedKey user;
      if (reg.OpenKey(users.get(), name, RegAccess::kRead, user.Receive(reg)) !=
          kRegSuccess) {
        out += "?";
        continue;
      }
      char valueName[256];
      unsigned char data[256];
      for (uint32_t j = 0;; ++j) {
        uint32_t nameSize = sizeof valueName;
        uint32_t dataSize = sizeof data;
        uint32_t type = 0;
        if (reg.EnumValue(user.get(), j, valueName, &nameSize, &type, data,
                          &dataSize) != kRegSuccess) {
          break;
        }
        out += std::string(" ") + valueName + "=";
        if (type == kRegDword) {
          uint32_t v = 0;
          std::memcpy(&v, data, sizeof v);
          out += std::to_string(v);
        } else {
          out += reinterpret_cast<const char*>(data);
        }
      }
    }
    return out;
  }

  std::string FromOutside() {
    std::unique_ptr<Registry> other = OpenSqliteRegistry(path_.c_str());
    return Describe(*other);
  }

  // Runs `write` on user `user` as one change of the open batch.
  void Change(const char* user, bool keep,
              const std::function<void(RegKey users, RegKey key)>& write) {
    ASSERT_EQ(kRegSuccess, batch_->BeginSavepoint());
    ScopedKey users;
    ASSERT_EQ(kRegSuccess, reg_->OpenKey(reg_->Root(), kUsers,
                                         RegAccess::kAll, users.Receive(*reg_)));
    ScopedKey key;
    ASSERT_EQ(kRegSuccess, reg_->OpenKey(users.get(), user, RegAccess::kAll,
                                         key.Receive(*reg_)));
    write(users.get(), key.get());
    key.Close();
    ASSERT_EQ(kRegSuccess, batch_->EndSavepoint(keep));
  }

  std::string dir_;
  std::string path_;
  std::unique_ptr<Registry> reg_;
  std::unique_ptr<RegTransaction> batch_;  // the open batch
};

struct UndoCase {
  const char* what;
  std::function<void(StoreChangeTest*, RegKey users, RegKey key)> write;
};

// Each case is one change to user "a", undone, between two kept changes to
// user "b"; afterwards both connections see "a" as it was and "b" changed.
TEST_F(StoreChangeTest, AnUndoneChangeLeavesNothingWhateverItWrote) {
  const std::vector<UndoCase> cases = {
      {"one value set",
       [](StoreChangeTest* t, RegKey, RegKey key) {
         EXPECT_EQ(kRegSuccess, t->SetNumber(key, "Flags", 7));
       }},
      {"one value added",
       [](StoreChangeTest* t, RegKey, RegKey key) {
         EXPECT_EQ(kRegSuccess, t->SetText(key, "Extra", "x"));
       }},
      {"one value deleted",
       [](StoreChangeTest* t, RegKey, RegKey key) {
         EXPECT_EQ(kRegSuccess, t->reg_->DeleteValue(key, "Name"));
       }},
      {"several values set",
       [](StoreChangeTest* t, RegKey, RegKey key) {
         EXPECT_EQ(kRegSuccess, t->SetNumber(key, "Flags", 7));
         EXPECT_EQ(kRegSuccess, t->SetText(key, "Name", "changed"));
         EXPECT_EQ(kRegSuccess, t->reg_->DeleteValue(key, "Flags"));
       }},
      {"several values set in one call",
       [](StoreChangeTest* t, RegKey, RegKey key) {
         const uint32_t flags = 7;
         const RegValueWrite values[] = {
             {"Flags", kRegDword, &flags, sizeof flags},
             {"Name", kRegSz, "changed", 8},
             {"New", kRegSz, "new", 4}};
         EXPECT_EQ(kRegSuccess, t->batch_->SetValues(key, values, 3));
       }},
      {"a value set, then a subkey made",
       [](StoreChangeTest* t, RegKey, RegKey key) {
         EXPECT_EQ(kRegSuccess, t->SetNumber(key, "Flags", 7));
         ScopedKey sub;
         EXPECT_EQ(kRegSuccess,
                   t->reg_->CreateKey(key, "Sub", sub.Receive(*t->reg_), nullptr));
       }},
      {"the key deleted",
       [](StoreChangeTest* t, RegKey users, RegKey) {
         EXPECT_EQ(kRegSuccess, t->reg_->DeleteKey(users, "a"));
       }},
      {"the key deleted, then sought",
       [](StoreChangeTest* t, RegKey users, RegKey) {
         EXPECT_EQ(kRegSuccess, t->reg_->DeleteKey(users, "a"));
         ScopedKey gone;
         EXPECT_EQ(kRegNotFound, t->reg_->OpenKey(users, "a", RegAccess::kRead,
                                                  gone.Receive(*t->reg_)));
       }},
      {"a value set, then the key deleted",
       [](StoreChangeTest* t, RegKey users, RegKey key) {
         EXPECT_EQ(kRegSuccess, t->SetNumber(key, "Flags", 7));
         EXPECT_EQ(kRegSuccess, t->reg_->DeleteKey(users, "a"));
       }},
      {"a new key made, then its values set (an add)",
       [](StoreChangeTest* t, RegKey users, RegKey) {
         ScopedKey added;
         EXPECT_EQ(kRegSuccess, t->reg_->CreateKey(
                                    users, "c", added.Receive(*t->reg_), nullptr));
         const uint32_t flags = 3;
         const RegValueWrite values[] = {
             {"Flags", kRegDword, &flags, sizeof flags},
             {"Name", kRegSz, "c", 2}};
         EXPECT_EQ(kRegSuccess, t->batch_->SetValues(added.get(), values, 2));
       }},
      {"keys made two levels down, then a value set in the deepest",
       [](StoreChangeTest* t, RegKey users, RegKey) {
         ScopedKey deep;
         EXPECT_EQ(kRegSuccess, t->reg_->CreateKey(
                                    users, "c\\d", deep.Receive(*t->reg_), nullptr));
         EXPECT_EQ(kRegSuccess, t->SetNumber(deep.get(), "Flags", 4));
       }},
      {"a value set, then a key refused after one made on its way",
       [](StoreChangeTest* t, RegKey users, RegKey key) {
         EXPECT_EQ(kRegSuccess, t->SetNumber(key, "Flags", 7));
         const std::string path = "c\\" + std::string(300, 'n');
         ScopedKey sub;
         EXPECT_EQ(kRegInvalidParam,
                   t->reg_->CreateKey(users, path.c_str(), sub.Receive(*t->reg_),
                                      nullptr));
       }},
      {"a failed write first, then one that succeeds",
       [](StoreChangeTest* t, RegKey, RegKey key) {
         EXPECT_NE(kRegSuccess, t->reg_->DeleteValue(key, "Missing"));
         EXPECT_EQ(kRegSuccess, t->SetNumber(key, "Flags", 7));
       }},
  };
  uint32_t round = 10;
  for (const UndoCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = Describe(*reg_);
    ASSERT_EQ(kRegSuccess, reg_->Begin(&batch_));
    Change("b", true, [&](RegKey, RegKey key) {
      EXPECT_EQ(kRegSuccess, SetNumber(key, "Flags", round));
    });
    Change("a", false, [&](RegKey users, RegKey key) {
      c.write(this, users, key);
    });
    Change("b", true, [&](RegKey, RegKey key) {
      EXPECT_EQ(kRegSuccess, SetText(key, "Name", ("b" + std::to_string(round)).c_str()));
    });
    ASSERT_EQ(kRegSuccess, batch_->Commit());
    // "a" is found by its path too, not only by a walk.
    ScopedKey a;
    EXPECT_EQ(kRegSuccess,
              reg_->OpenKey(reg_->Root(), (std::string(kUsers) + "\\a").c_str(),
                            RegAccess::kRead, a.Receive(*reg_)));
    a.Close();

    std::string expected = before;
    expected.replace(expected.find("[b]"), std::string::npos,
                     "[b] Flags=" + std::to_string(round) + " Name=b" +
                         std::to_string(round));
    EXPECT_EQ(expected, Describe(*reg_));
    EXPECT_EQ(expected, FromOutside());
    ++round;
  }
}

// A key made inside a change that is kept, after one that is undone,
// gets an id of its own and keeps the values set in it, and so do the
// keys of the next batch: their subkeys never mix, in this process or the
// next.
TEST_F(StoreChangeTest, KeysMadeInOneBatchKeepTheirOwnIdsAfterIt) {
  ASSERT_EQ(kRegSuccess, reg_->Begin(&batch_));
  const char* const made[] = {"c", "d", "e"};
  for (const char* name : made) {
    Change("a", name[0] != 'd', [&](RegKey users, RegKey) {
      ScopedKey key;
      ASSERT_EQ(kRegSuccess,
                reg_->CreateKey(users, name, key.Receive(*reg_), nullptr));
      ASSERT_EQ(kRegSuccess, SetText(key.get(), "Name", name));
    });
  }
  ASSERT_EQ(kRegSuccess, batch_->Commit());
  batch_.reset();
  // Another process adds a key with a subkey below it.
  {
    std::unique_ptr<Registry> other = OpenSqliteRegistry(path_.c_str());
    ScopedKey key;
    ASSERT_EQ(kRegSuccess,
              other->CreateKey(other->Root(), std::string(kUsers).append("\\f\\sub").c_str(),
                               key.Receive(*other), nullptr));
  }
  for (const char* name : {"a", "b", "c", "e"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<Registry> other = OpenSqliteRegistry(path_.c_str());
    ScopedKey key;
    ASSERT_EQ(kRegSuccess,
              other->OpenKey(other->Root(),
                             (std::string(kUsers) + "\\" + name).c_str(),
                             RegAccess::kRead, key.Receive(*other)));
    char sub[256];
    EXPECT_EQ(kRegNoMoreItems, other->EnumKey(key.get(), 0, sub, sizeof sub));
  }
  EXPECT_EQ("[a] Flags=1 Name=a[b] Flags=1 Name=b[c] Name=c[e] Name=e[f]",
            FromOutside());
}

// A walk that rewrites each key it enumerates, one change per key as
// modify-all does, across several read-ahead windows: the rows it writes
// are stored together, and still each change is kept or undone alone, the
// walk reads its own writes back, and a batch thrown away stores none.
TEST_F(StoreChangeTest, AWalkThatRewritesEveryKeyKeepsEachChangeAlone) {
  constexpr uint32_t kKeys = 150;  // beyond the first two windows
  {
    ASSERT_EQ(kRegSuccess, reg_->Begin(&batch_));
    ScopedKey users;
    ASSERT_EQ(kRegSuccess, reg_->OpenKey(reg_->Root(), kUsers, RegAccess::kAll,
                                         users.Receive(*reg_)));
    for (uint32_t i = 0; i < kKeys; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "u%03u", i);
      ScopedKey key;
      ASSERT_EQ(kRegSuccess,
                reg_->CreateKey(users.get(), name, key.Receive(*reg_), nullptr));
      ASSERT_EQ(kRegSuccess, SetNumber(key.get(), "Flags", 1));
    }
    ASSERT_EQ(kRegSuccess, batch_->Commit());
    batch_.reset();
  }
  const std::string before = FromOutside();
  // Undone: one in the first window, one at its end, one in the third.
  auto undone = [](uint32_t i) { return i == 5 || i == 63 || i == 140; };
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "thrown away");
    std::unique_ptr<Registry> fresh = OpenSqliteRegistry(path_.c_str());
    Registry& reg = *fresh;
    std::unique_ptr<RegTransaction> batch;
    ASSERT_EQ(kRegSuccess, reg.Begin(&batch));
    ScopedKey users;
    ASSERT_EQ(kRegSuccess, reg.OpenKey(reg.Root(), kUsers, RegAccess::kAll,
                                       users.Receive(reg)));
    char name[256];
    for (uint32_t i = 0;
         reg.EnumKey(users.get(), i, name, sizeof name) == kRegSuccess; ++i) {
      ASSERT_EQ(kRegSuccess, batch->BeginSavepoint());
      ScopedKey key;
      ASSERT_EQ(kRegSuccess, reg.OpenKey(users.get(), name, RegAccess::kAll,
                                         key.Receive(reg)));
      const uint32_t flags = 100 + i;
      const RegValueWrite value = {"Flags", kRegDword, &flags, sizeof flags};
      ASSERT_EQ(kRegSuccess, batch->SetValues(key.get(), &value, 1));
      uint32_t read = 0;
      uint32_t size = sizeof read;
      ASSERT_EQ(kRegSuccess,
                reg.QueryValue(key.get(), "Flags", nullptr, &read, &size));
      EXPECT_EQ(flags, read);
      key.Close();
      ASSERT_EQ(kRegSuccess, batch->EndSavepoint(!undone(i)));
    }
    if (commit) {
      ASSERT_EQ(kRegSuccess, batch->Commit());
    }
    batch.reset();
    if (!commit) {
      EXPECT_EQ(before, FromOutside());
    }
  }
  std::unique_ptr<Registry> other = OpenSqliteRegistry(path_.c_str());
  ScopedKey users;
  ASSERT_EQ(kRegSuccess, other->OpenKey(other->Root(), kUsers, RegAccess::kRead,
                                        users.Receive(*other)));
  char name[256];
  uint32_t i = 0;
  for (; other->EnumKey(users.get(), i, name, sizeof name) == kRegSuccess;
       ++i) {
    SCOPED_TRACE(name);
    ScopedKey key;
    ASSERT_EQ(kRegSuccess, other->OpenKey(users.get(), name, RegAccess::kRead,
                                          key.Receive(*other)));
    uint32_t read = 0;
    uint32_t size = sizeof read;
    ASSERT_EQ(kRegSuccess,
              other->QueryValue(key.get(), "Flags", nullptr, &read, &size));
    EXPECT_EQ(undone(i) ? 1u : 100 + i, read);
  }
  EXPECT_EQ(kKeys + 2, i);  // with "a" and "b"
}

// A kept change whose first write is undone by hand and a batch that is not
// committed: nothing of the batch reaches the file.
TEST_F(StoreChangeTest, AnAbandonedBatchLeavesNothing) {
  const std::string before = FromOutside();
  ASSERT_EQ(kRegSuccess, reg_->Begin(&batch_));
  Change("a", true, [&](RegKey, RegKey key) {
    EXPECT_EQ(kRegSuccess, SetNumber(key, "Flags", 9));
  });
  Change("b", false, [&](RegKey, RegKey key) {
    EXPECT_EQ(kRegSuccess, SetNumber(key, "Flags", 9));
  });
  batch_.reset();  // thrown away
  EXPECT_EQ(before, Describe(*reg_));
  EXPECT_EQ(before, FromOutside());
}

}  // namespace
