// PreviewRegistry: a registry over another one whose writes are held in
// memory and never reach it. A dry run works through it, and an
// all-or-nothing stream over a registry without transactions (the Windows
// registry) runs through it first and applies what it holds only when
// every line succeeded.
//
// Every write (CreateKey of a missing key, SetValue, DeleteValue,
// DeleteKey) is held; every read (OpenKey, QueryValue, QueryValues,
// EnumKey, EnumValue) sees the inner registry with the held writes applied,
// as the inner registry would answer once they were made there: names
// without regard to case, subkeys in the order of their upper-cased names,
// values in the order they were first written (the inner registry's own
// first, then the new ones), handles to a deleted key failing with
// kRegNotFound.
//
// Begin() gives a transaction over the held writes, whatever the inner
// registry offers: savepoints nest, EndSavepoint(false) throws away what
// was held since its BeginSavepoint, and a transaction destroyed without a
// Commit() throws away everything held since Begin(). So a failing change is
// undone alone in a preview exactly as in a real run. Lock() takes nothing:
// a preview never holds the inner store's write lock.
//
// What is held can be listed (Changes(): each write in order, with the
// stored form a value had before it and the one it gets) and applied to the
// inner registry (Apply()), which replays the writes in their order.
#ifndef DOVRELIN_PLATFORM_PREVIEW_REGISTRY_H_
#define DOVRELIN_PLATFORM_PREVIEW_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/registry.h"

// One held write.
struct HeldChange {
  enum class Kind { kCreateKey, kSetValue, kDeleteValue, kDeleteKey };
  Kind kind = Kind::kSetValue;
  // The key's path below the root, components joined by "\", in the case
  // the writer named them.
  std::string key;
  // The value's name (kSetValue, kDeleteValue).
  std::string value;
  // The value before the write: whether there was one, and its stored form.
  bool hadOld = false;
  uint32_t oldType = kRegNone;
  std::string oldData;
  // The value the write stores (kSetValue).
  uint32_t newType = kRegNone;
  std::string newData;
};

class PreviewRegistry : public Registry {
 public:
  // Reads `inner`, which must outlive it; never writes it but in Apply().
  explicit PreviewRegistry(Registry& inner);
  ~PreviewRegistry() override;
  PreviewRegistry(const PreviewRegistry&) = delete;
  PreviewRegistry& operator=(const PreviewRegistry&) = delete;

  RegKey Root() override;
  long OpenKey(RegKey parent, const char* path, RegAccess access,
               RegKey* out) override;
  long CreateKey(RegKey parent, const char* path, RegKey* out,
                 bool* created) override;
  long QueryValue(RegKey key, const char* name, uint32_t* type, void* data,
                  uint32_t* size) override;
  long SetValue(RegKey key, const char* name, uint32_t type, const void* data,
                uint32_t size) override;
  long DeleteValue(RegKey key, const char* name) override;
  long EnumKey(RegKey key, uint32_t index, char* name, uint32_t size) override;
  long EnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameSize,
                 uint32_t* type, void* data, uint32_t* dataSize) override;
  long DeleteKey(RegKey parent, const char* path) override;
  long CloseKey(RegKey key) override;
  // A key of the inner registry that the preview has not deleted is a link
  // when the inner registry says so; a key the preview made never is.
  bool IsLink(RegKey parent, const char* path, std::string* target) override;
  long Begin(std::unique_ptr<RegTransaction>* transaction) override;
  std::unique_ptr<RegSnapshot> Snapshot() override {
    return inner_.Snapshot();
  }
  std::string LastFailure() const override;

  // Every write held, in the order it was made (those a savepoint or a
  // transaction threw away are gone).
  const std::vector<HeldChange>& Changes() const { return journal_; }

  // Makes every held write in the inner registry, in order, and holds
  // nothing more; kRegSuccess when each went through. On a failure the
  // writes before it are made (the inner registry has no way back), the
  // rest are not, the code is returned and LastFailure() says which write
  // failed. Not while a transaction is open (kRegInvalidParam).
  long Apply();

 private:
  struct Node;
  struct Handle;
  struct Undo;
  class Transaction;
  struct View;

  long Check(RegKey key, Handle** handle);
  View Resolve(const std::vector<std::string>& path);
  Node* NodeAt(const std::vector<std::string>& path);
  Node* Materialize(const std::vector<std::string>& path);
  bool InnerExists(const std::vector<std::string>& path);
  void Record(const std::vector<std::string>& path, Node* existing);
  void Rollback(size_t to);
  long ChildNames(Handle& handle, std::vector<std::string>* names);
  Handle* NewHandle(std::vector<std::string> path, RegAccess access,
                    RegKey inner, uint64_t incarnation);
  long Current(Handle& handle, const char* name, bool* present,
               uint32_t* type, std::string* data);

  Registry& inner_;
  std::unique_ptr<Node> root_;
  Handle* rootHandle_ = nullptr;
  std::unordered_set<Handle*> handles_;
  // Undo entries of the open transaction, and where each of its levels
  // (the transaction, then each savepoint) began: undo and journal sizes.
  std::vector<Undo> undo_;
  struct Mark {
    size_t undo;
    size_t journal;
  };
  std::vector<Mark> marks_;
  std::vector<HeldChange> journal_;
  // Bumped by every change of which keys exist (subkey lists cached by
  // handles are kept only while it stands).
  uint64_t version_ = 1;
  uint64_t generation_ = 0;
  std::string failure_;
};

#endif  // DOVRELIN_PLATFORM_PREVIEW_REGISTRY_H_
