// Reasons of registry failures, and the decorator that reports the first.
#include "platform/registry_faults.h"

#include <memory>
#include <utility>

// Sorts registry codes into expected answers and faults, and turns a fault into text. The calls
// that ReportingRegistry and its transactions watch pass their codes through Seen, which sends the
// unexpected ones to Fault. Fault stores the text and calls the sink for the first of them. A
// transaction holds a reference to the ReportingRegistry that began it, so that registry must
// outlive it.
bool IsExpectedRegistryAnswer(long code) {
  return code == kRegSuccess || code == kRegNotFound ||
         code == kRegNoMoreItems || code == kRegMoreData;
}

std::string RegistryCodeText(long code) {
  switch (code) {
    case kRegSuccess:
      return "success";
    case kRegNotFound:
      return "not found";
    case kRegAccessDenied:
      return "access denied";
    case kRegInvalidHandle:
      return "invalid key handle";
    case kRegInvalidData:
      return "invalid data";
    case kRegNoMemory:
      return "out of memory";
    case kRegWriteFault:
      return "the registry store failed";
    case kRegInvalidParam:
      return "invalid parameter";
    case kRegDiskFull:
      return "disk full";
    case kRegBusy:
      return "the registry store is locked by another program";
    case kRegMoreData:
      return "more data than the buffer holds";
    case kRegNoMoreItems:
      return "no more items";
    case kRegBadStore:
      return "the registry store is damaged";
    case kRegCantOpen:
      return "the registry store cannot be opened";
    case kRegIoFailed:
      return "an input/output operation of the registry failed";
    default:
      return "registry error " + std::to_string(code);
  }
}

std::string RegistryFailureReason(const Registry& registry, long code) {
  // The registry is asked for faults alone: after kRegNotFound it may still hold the text of an
  // earlier kRegBusy.
  if (!IsExpectedRegistryAnswer(code)) {
    std::string reason = registry.LastFailure();
    if (!reason.empty()) return reason;
  }
  return RegistryCodeText(code);
}

// Takes the reason right after the failing call, before another call can replace it. reported_ is
// set before the sink runs, so a fault raised from within the sink changes last_ but does not call
// the sink again.
void ReportingRegistry::Fault(long code) {
  last_ = RegistryFailureReason(inner(), code);
  if (reported_) return;
  reported_ = true;
  if (onFirstFault_) onFirstFault_(last_);
}

// A transaction of the inner registry whose faults are reported as the
// registry's own.
class ReportingRegistry::Transaction final : public ForwardingTransaction {
 public:
  Transaction(ReportingRegistry& owner, std::unique_ptr<RegTransaction> inner)
      : ForwardingTransaction(std::move(inner)), owner_(owner) {}

  long BeginSavepoint() override {
    return owner_.Seen(ForwardingTransaction::BeginSavepoint());
  }
  long EndSavepoint(bool keep) override {
    return owner_.Seen(ForwardingTransaction::EndSavepoint(keep));
  }
  long SetValues(RegKey key, const RegValueWrite* values,
                 size_t count) override {
    return owner_.Seen(ForwardingTransaction::SetValues(key, values, count));
  }
  long Commit() override {
    return owner_.Seen(ForwardingTransaction::Commit());
  }

 private:
  ReportingRegistry& owner_;
};

long ReportingRegistry::Begin(std::unique_ptr<RegTransaction>* transaction) {
  std::unique_ptr<RegTransaction> inner;
  long rc = Seen(ForwardingRegistry::Begin(&inner));
  // The pointer decides here, not the code: a Begin that succeeds without giving a transaction
  // leaves the caller with null and success.
  if (inner) {
    transaction->reset(new Transaction(*this, std::move(inner)));
  } else {
    transaction->reset();
  }
  return rc;
}
