// ForwardingRegistry: a registry that passes every call to another one, the
// base of every registry that wraps another and changes a few of its calls
// (ReportingRegistry, platform/registry_faults.h; the test doubles of
// platform/testing/).
#ifndef DOVRELIN_PLATFORM_FORWARDING_REGISTRY_H_
#define DOVRELIN_PLATFORM_FORWARDING_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry.h"

// Passes every call to `inner`. Wrappers that change a few calls (tests
// that fail or watch writes) derive from it and override only those.
class ForwardingRegistry : public Registry {
 public:
  explicit ForwardingRegistry(Registry& inner) : inner_(inner) {}

  RegKey Root() override { return inner_.Root(); }
  long OpenKey(RegKey parent, const char* path, RegAccess access,
               RegKey* out) override {
    return inner_.OpenKey(parent, path, access, out);
  }
  long CreateKey(RegKey parent, const char* path, RegKey* out,
                 bool* created) override {
    return inner_.CreateKey(parent, path, out, created);
  }
  long QueryValue(RegKey key, const char* name, uint32_t* type, void* data,
                  uint32_t* size) override {
    return inner_.QueryValue(key, name, type, data, size);
  }
  long SetValue(RegKey key, const char* name, uint32_t type, const void* data,
                uint32_t size) override {
    return inner_.SetValue(key, name, type, data, size);
  }
  long DeleteValue(RegKey key, const char* name) override {
    return inner_.DeleteValue(key, name);
  }
  long EnumKey(RegKey key, uint32_t index, char* name, uint32_t size) override {
    return inner_.EnumKey(key, index, name, size);
  }
  long EnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameSize,
                 uint32_t* type, void* data, uint32_t* dataSize) override {
    return inner_.EnumValue(key, index, name, nameSize, type, data, dataSize);
  }
  long DeleteKey(RegKey parent, const char* path) override {
    return inner_.DeleteKey(parent, path);
  }
  long CloseKey(RegKey key) override { return inner_.CloseKey(key); }
  long BeginBatch() override { return inner_.BeginBatch(); }
  long EndBatch(bool commit) override { return inner_.EndBatch(commit); }
  bool GroupsChanges() const override { return inner_.GroupsChanges(); }
  long BeginSavepoint() override { return inner_.BeginSavepoint(); }
  long EndSavepoint(bool keep) override { return inner_.EndSavepoint(keep); }
  long LockForChange() override { return inner_.LockForChange(); }
  void BeginReadScope() override { inner_.BeginReadScope(); }
  void EndReadScope() override { inner_.EndReadScope(); }
  long BackUp(const std::string& file) override { return inner_.BackUp(file); }
  long Restore(const std::string& file) override {
    return inner_.Restore(file);
  }
  std::string LastFailure() const override { return inner_.LastFailure(); }

 protected:
  Registry& inner() const { return inner_; }

 private:
  Registry& inner_;
};

#endif  // DOVRELIN_PLATFORM_FORWARDING_REGISTRY_H_
