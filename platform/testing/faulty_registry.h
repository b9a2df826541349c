// FaultyRegistry: a registry for tests whose writes fail on demand, over
// any other registry. Test code only (dovrelin_testing).
#ifndef DOVRELIN_PLATFORM_TESTING_FAULTY_REGISTRY_H_
#define DOVRELIN_PLATFORM_TESTING_FAULTY_REGISTRY_H_

#include "platform/forwarding_registry.h"

// Writes through every call to `inner`, but fails the writes chosen by the
// countdown: after SetFailAfter(n), the first n writes succeed and every
// later one fails with kRegWriteFault (n = -1: never fail). Reads always pass.
class FaultyRegistry : public ForwardingRegistry {
 public:
  explicit FaultyRegistry(Registry& inner) : ForwardingRegistry(inner) {}
  void SetFailAfter(long n) { failAfter_ = n; }

  long CreateKey(RegKey parent, const char* path, RegKey* out,
                 bool* created) override {
    if (Fail()) return kRegWriteFault;
    return ForwardingRegistry::CreateKey(parent, path, out, created);
  }
  long SetValue(RegKey key, const char* name, uint32_t type, const void* data,
                uint32_t size) override {
    if (Fail()) return kRegWriteFault;
    return ForwardingRegistry::SetValue(key, name, type, data, size);
  }
  long DeleteValue(RegKey key, const char* name) override {
    if (Fail()) return kRegWriteFault;
    return ForwardingRegistry::DeleteValue(key, name);
  }
  long DeleteKey(RegKey parent, const char* path) override {
    if (Fail()) return kRegWriteFault;
    return ForwardingRegistry::DeleteKey(parent, path);
  }

 private:
  bool Fail() {
    if (failAfter_ < 0) return false;
    if (failAfter_ == 0) return true;
    --failAfter_;
    return false;
  }
  long failAfter_ = -1;
};

#endif  // DOVRELIN_PLATFORM_TESTING_FAULTY_REGISTRY_H_
