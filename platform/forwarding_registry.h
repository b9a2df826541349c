// ForwardingRegistry: a registry that passes every call to another one, the
// base of every registry that wraps another and changes a few of its calls
// (ReportingRegistry, platform/registry_faults.h; the test doubles of
// platform/testing/).
#ifndef DOVRELIN_PLATFORM_FORWARDING_REGISTRY_H_
#define DOVRELIN_PLATFORM_FORWARDING_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/registry.h"

// Passes every call to `inner`. Wrappers that change a few calls derive from
// it and override only those. Keys and transactions are those of `inner`: a
// transaction it begins sees the calls made through the wrapper.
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
  // The reads go to `inner` whole, in one call: a wrapper that changes
  // QueryValue must change QueryValues too.
  long QueryValues(RegKey key, RegValueRead* reads, size_t count) override {
    return inner_.QueryValues(key, reads, count);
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
  bool IsLink(RegKey parent, const char* path, std::string* target) override {
    return inner_.IsLink(parent, path, target);
  }
  long Begin(std::unique_ptr<RegTransaction>* transaction) override {
    return inner_.Begin(transaction);
  }
  std::unique_ptr<RegSnapshot> Snapshot() override {
    return inner_.Snapshot();
  }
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

// Passes every call to `inner`, a transaction of another registry; owns it.
// Wrappers of a transaction (one that watches its calls) derive from it.
class ForwardingTransaction : public RegTransaction {
 public:
  explicit ForwardingTransaction(std::unique_ptr<RegTransaction> inner)
      : inner_(std::move(inner)) {}

  long Lock() override { return inner_->Lock(); }
  long BeginSavepoint() override { return inner_->BeginSavepoint(); }
  long EndSavepoint(bool keep) override { return inner_->EndSavepoint(keep); }
  long SetValues(RegKey key, const RegValueWrite* values,
                 size_t count) override {
    return inner_->SetValues(key, values, count);
  }
  long Commit() override { return inner_->Commit(); }

 protected:
  RegTransaction& inner() const { return *inner_; }

 private:
  std::unique_ptr<RegTransaction> inner_;
};

#endif  // DOVRELIN_PLATFORM_FORWARDING_REGISTRY_H_
