// Saying why a registry call failed, and telling a user once per process.
//
// Registry calls answer with codes. Some of them are ordinary answers that
// the code above the seam expects in normal work ("not found", "no more
// items" at the end of a walk, "more data" for a buffer that is too small);
// every other failure is a fault of the registry itself (a store that cannot
// be read, is damaged or is locked, access refused), and a user is owed its
// reason. The reason comes from the implementation (Registry::LastFailure)
// or, where it gives none, from the code.
#ifndef DOVRELIN_PLATFORM_REGISTRY_FAULTS_H_
#define DOVRELIN_PLATFORM_REGISTRY_FAULTS_H_

#include <functional>
#include <string>
#include <utility>

#include "platform/forwarding_registry.h"
#include "platform/registry.h"

// True for the answers callers expect in normal work: success, kRegNotFound,
// kRegNoMoreItems and kRegMoreData.
bool IsExpectedRegistryAnswer(long code);

// Words for a registry code, for example "access denied".
std::string RegistryCodeText(long code);

// Why a call of `registry` that returned `code` failed: the registry's own
// reason for a fault, the code's words for an expected answer (whose reason
// the registry need not have kept) or when the registry gave none.
std::string RegistryFailureReason(const Registry& registry, long code);

// Passes every call to `inner` unchanged and, the first time a call fails
// with anything but an expected answer, hands the reason to `onFirstFault`.
// Later faults are only kept: LastFailure() names the reason of the last
// one. Results and handles are those of `inner`.
class ReportingRegistry final : public ForwardingRegistry {
 public:
  using FaultSink = std::function<void(const std::string& reason)>;
  ReportingRegistry(Registry& inner, FaultSink onFirstFault)
      : ForwardingRegistry(inner), onFirstFault_(std::move(onFirstFault)) {}

  long OpenKey(RegKey parent, const char* path, RegAccess access,
               RegKey* out) override {
    return Seen(ForwardingRegistry::OpenKey(parent, path, access, out));
  }
  long CreateKey(RegKey parent, const char* path, RegKey* out,
                 bool* created) override {
    return Seen(ForwardingRegistry::CreateKey(parent, path, out, created));
  }
  long QueryValue(RegKey key, const char* name, uint32_t* type, void* data,
                  uint32_t* size) override {
    return Seen(ForwardingRegistry::QueryValue(key, name, type, data, size));
  }
  long QueryValues(RegKey key, RegValueRead* reads, size_t count) override {
    const long rc = ForwardingRegistry::QueryValues(key, reads, count);
    for (size_t i = 0; i < count; ++i) Seen(reads[i].result);
    return rc;
  }
  long SetValue(RegKey key, const char* name, uint32_t type, const void* data,
                uint32_t size) override {
    return Seen(ForwardingRegistry::SetValue(key, name, type, data, size));
  }
  long DeleteValue(RegKey key, const char* name) override {
    return Seen(ForwardingRegistry::DeleteValue(key, name));
  }
  long EnumKey(RegKey key, uint32_t index, char* name, uint32_t size) override {
    return Seen(ForwardingRegistry::EnumKey(key, index, name, size));
  }
  long EnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameSize,
                 uint32_t* type, void* data, uint32_t* dataSize) override {
    return Seen(ForwardingRegistry::EnumValue(key, index, name, nameSize, type,
                                              data, dataSize));
  }
  long DeleteKey(RegKey parent, const char* path) override {
    return Seen(ForwardingRegistry::DeleteKey(parent, path));
  }
  long CloseKey(RegKey key) override {
    return Seen(ForwardingRegistry::CloseKey(key));
  }
  // The transaction's calls are watched too (all but Lock: a lock that
  // cannot be taken fails the change's write, which is reported, and a
  // change that turns out to write nothing owes no reason).
  long Begin(std::unique_ptr<RegTransaction>* transaction) override;
  long BackUp(const std::string& file) override {
    return Seen(ForwardingRegistry::BackUp(file));
  }
  long Restore(const std::string& file) override {
    return Seen(ForwardingRegistry::Restore(file));
  }
  std::string LastFailure() const override { return last_; }

 private:
  class Transaction;
  friend class Transaction;
  long Seen(long code) {
    if (!IsExpectedRegistryAnswer(code)) Fault(code);
    return code;
  }
  void Fault(long code);

  FaultSink onFirstFault_;
  bool reported_ = false;
  std::string last_;
};

#endif  // DOVRELIN_PLATFORM_REGISTRY_FAULTS_H_
