// The SQLite store's transaction and snapshot objects (Registry::Begin,
// Registry::Snapshot): a transaction is one batch of the store, its
// savepoints and lock the batch's; a snapshot is one read scope.
#include <memory>

#include "platform/store/sqlite_registry.h"

namespace store {

namespace {

// Ties the store's batches and read scopes to the lifetime of objects handed to callers. Begin
// opens the batch before it creates the transaction, whose Commit or destructor then ends it; a
// snapshot opens its scope in its own constructor. Both keep a plain reference to the registry,
// which must outlive them.
class StoreTransaction final : public RegTransaction {
 public:
  explicit StoreTransaction(SqliteRegistry& store) : store_(store) {}
  ~StoreTransaction() override {
    if (open_) store_.EndBatch(false);
  }
  StoreTransaction(const StoreTransaction&) = delete;
  StoreTransaction& operator=(const StoreTransaction&) = delete;

  long Lock() override { return store_.LockForChange(); }
  long BeginSavepoint() override { return store_.BeginSavepoint(); }
  long EndSavepoint(bool keep) override { return store_.EndSavepoint(keep); }
  long SetValues(RegKey key, const RegValueWrite* values,
                 size_t count) override {
    return store_.SetValues(key, values, count);
  }
  long Commit() override {
    if (!open_) return kRegInvalidParam;
    // Cleared before EndBatch, so even when that fails the destructor does not end the batch again
    // and a second Commit gets kRegInvalidParam.
    open_ = false;
    return store_.EndBatch(true);
  }

 private:
  SqliteRegistry& store_;
  bool open_ = true;
};

class StoreSnapshot final : public RegSnapshot {
 public:
  explicit StoreSnapshot(SqliteRegistry& store) : store_(store) {
    store_.BeginReadScope();
  }
  ~StoreSnapshot() override { store_.EndReadScope(); }
  StoreSnapshot(const StoreSnapshot&) = delete;
  StoreSnapshot& operator=(const StoreSnapshot&) = delete;

 private:
  SqliteRegistry& store_;
};

}  // namespace

long SqliteRegistry::Begin(std::unique_ptr<RegTransaction>* transaction) {
  // A transaction the caller still holds is destroyed first, ending its batch before BeginBatch
  // runs; on failure the caller is left with null.
  transaction->reset();
  long rc = BeginBatch();
  if (rc != kRegSuccess) return rc;
  transaction->reset(new StoreTransaction(*this));
  return kRegSuccess;
}

std::unique_ptr<RegSnapshot> SqliteRegistry::Snapshot() {
  return std::unique_ptr<RegSnapshot>(new StoreSnapshot(*this));
}

}  // namespace store
