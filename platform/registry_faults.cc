// Reasons of registry failures, and the decorator that reports the first.
#include "platform/registry_faults.h"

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
  if (!IsExpectedRegistryAnswer(code)) {
    std::string reason = registry.LastFailure();
    if (!reason.empty()) return reason;
  }
  return RegistryCodeText(code);
}

void ReportingRegistry::Fault(long code) {
  last_ = RegistryFailureReason(inner(), code);
  if (reported_) return;
  reported_ = true;
  if (onFirstFault_) onFirstFault_(last_);
}
