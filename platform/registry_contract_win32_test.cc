// The Windows registry in the registry contract suite
// (registry_contract_test.h): the machine's registry in the view the
// program works in, in the build's Wine prefix when the tests run under
// Wine. The suite works below a scratch key that it removes.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/registry_contract_test.h"
#include "platform/registry_win32.h"
#include "platform/testing/registry_link.h"

namespace {

// ERROR_KEY_DELETED: a call through a handle to a deleted key.
constexpr long kRegKeyDeleted = 1018;

// Wine's ntdll names its version; Windows' does not.
bool RunsUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr &&
         GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class Win32Subject : public ContractSubject {
 public:
  Registry& registry() override { return *registry_; }
  std::unique_ptr<Registry> Another() override {
    return NewWin32Registry(RegView::kAutomatic);
  }
  bool MakeLink(RegKey parent, const char* name, RegKey target,
                std::string* targetName) override {
    return MakeRegistryLink(parent, name, target, targetName) == kRegSuccess;
  }

 private:
  std::unique_ptr<Registry> registry_ = NewWin32Registry(RegView::kAutomatic);
};

}  // namespace

std::vector<ContractFactory> PlatformContractFactories() {
  ContractFactory windows;
  windows.name = "Windows";
  windows.make = [] { return std::make_unique<Win32Subject>(); };
  windows.answers.deletedKeyHandle = kRegKeyDeleted;
  windows.answers.deletesThroughItsOwnHandle = true;
  windows.answers.foldsBeyondAscii = true;
  windows.answers.links = true;
  if (RunsUnderWine()) {
    // Wine's registry differs from Windows' where the program does not
    // lean on it: it orders subkeys by their lower-cased names, keeps
    // values sorted by name, fills in part of a name too long for its
    // buffer, creates subkeys below a key opened for reading, and holds
    // longer names and deeper trees.
    windows.answers.subkeysInUpperCasedOrder = false;
    windows.answers.valuesInWriteOrder = false;
    windows.answers.nameOverflowLeavesOutputs = false;
    windows.answers.readOnlyParentRefusesCreate = false;
    windows.answers.refusesLongNames = false;
    windows.answers.refusesDeeperThanMaxDepth = false;
  }
  return {windows};
}
