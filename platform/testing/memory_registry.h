// MemoryRegistry: an in-memory registry for tests (both platforms): a tree
// of keys in memory that answers every call of the registry seam
// (platform/registry.h) as the registry does, with no transactions. Test
// code only: built into the test-only library dovrelin_testing.
#ifndef DOVRELIN_PLATFORM_TESTING_MEMORY_REGISTRY_H_
#define DOVRELIN_PLATFORM_TESTING_MEMORY_REGISTRY_H_

#include <cstddef>
#include <cstdint>

#include "platform/registry.h"

// An in-memory registry for tests. Starts empty; Root() is its
// HKEY_LOCAL_MACHINE. It answers as the SQLite store does (the registry
// contract suite, registry_contract_test.cc, holds them to one contract).
// With SetRefuseWrites(true) every CreateKey of a missing
// key, SetValue, DeleteValue and DeleteKey fails with kRegAccessDenied, as a
// store that refuses writes would.
class MemoryRegistry : public Registry {
 public:
  MemoryRegistry();
  ~MemoryRegistry() override;
  MemoryRegistry(const MemoryRegistry&) = delete;
  MemoryRegistry& operator=(const MemoryRegistry&) = delete;

  void SetRefuseWrites(bool refuse) { refuseWrites_ = refuse; }
  // Deepest key CreateKey makes, in levels below the root (kRegMaxDepth at
  // first); a larger limit plays a registry that holds deeper trees, as
  // Wine's does.
  void SetMaxDepth(size_t levels) { maxDepth_ = levels; }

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

 private:
  struct Node;
  struct Handle;
  Node* Walk(Node* from, const char* path, bool create, bool* created);
  // The key `key` names: kRegNotFound when it was deleted,
  // kRegInvalidHandle when `key` is no open key of this registry.
  long NodeOf(RegKey key, Node** node, bool* writable);

  Node* root_;
  bool refuseWrites_ = false;
  size_t maxDepth_ = kRegMaxDepth;
};

#endif  // DOVRELIN_PLATFORM_TESTING_MEMORY_REGISTRY_H_
