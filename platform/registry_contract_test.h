// The registries the registry contract suite (registry_contract_test.cc)
// runs against, and what each answers where registries differ. Test-only.
//
// Every registry of the program joins the suite through one factory in
// ContractFactories(): the in-memory registry on every platform, and the
// platform's own registries from PlatformContractFactories(), defined once
// per platform (registry_contract_sqlite_test.cc, the SQLite store;
// registry_contract_win32_test.cc, the Windows registry). A registry built
// over another one (a forwarding or overlay registry) joins the same way: a
// factory that makes it over a fresh inner registry, appended to the list
// its platform file returns (or to ContractFactories() when it exists on
// every platform).
#ifndef DOVRELIN_PLATFORM_REGISTRY_CONTRACT_TEST_H_
#define DOVRELIN_PLATFORM_REGISTRY_CONTRACT_TEST_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"

// A registry under test, with whatever it stands on (a temporary file, an
// inner registry). Destroying it releases all of that.
class ContractSubject {
 public:
  virtual ~ContractSubject() = default;
  virtual Registry& registry() = 0;
  // Another connection to the same keys, as another process has it (the
  // in-memory registry, which lives in one process, gives another user of
  // the same instance). It must not outlive this subject.
  virtual std::unique_ptr<Registry> Another() = 0;
  // Makes the new key `name` below `parent` a symbolic link to the open key
  // `target`, with *targetName the name IsLink gives for the target, where
  // the registry has links (ContractAnswers::links); false elsewhere.
  virtual bool MakeLink(RegKey parent, const char* name, RegKey target,
                        std::string* targetName) {
    (void)parent;
    (void)name;
    (void)target;
    (void)targetName;
    return false;
  }
};

// Where registries answer differently, each factory says what its registry
// does. Every entry is a difference that was checked against the Windows
// registry (under Wine) and kept for the reason given at the factory.
struct ContractAnswers {
  // What every call but CloseKey returns through a handle to a key that
  // has since been deleted.
  long deletedKeyHandle = kRegNotFound;
  // DeleteKey(key, "") deletes `key` itself (when it has no subkeys);
  // otherwise it is refused with kRegAccessDenied.
  bool deletesThroughItsOwnHandle = false;
  // CreateKey refuses to make a missing subkey below a key opened for
  // reading (kRegAccessDenied); otherwise the subkey is made.
  bool readOnlyParentRefusesCreate = true;
  // CreateKey refuses a key deeper than kRegMaxDepth with kRegInvalidParam;
  // otherwise such a key is made.
  bool refusesDeeperThanMaxDepth = true;
  // CreateKey refuses a name component longer than kRegMaxNameLength with
  // kRegInvalidParam; otherwise the key is made.
  bool refusesLongNames = true;
  // EnumValue into a name buffer too small leaves every output as it was;
  // otherwise it fills in what it can (Wine: as much of the name as fits,
  // the type and the data's size). Either way the answer is kRegMoreData
  // and the program reads names into buffers of the longest name.
  bool nameOverflowLeavesOutputs = true;
  // Subkeys enumerate in the order of their upper-cased names (Windows);
  // otherwise of their lower-cased names, where '_' and '[' come before the
  // letters (Wine).
  bool subkeysInUpperCasedOrder = true;
  // Values enumerate in the order they were first written; otherwise in an
  // order of the registry's own (stable while the key is unchanged).
  bool valuesInWriteOrder = true;
  // Names of more than ASCII letters compare without regard to case too
  // (the system's code page); otherwise only a-z and A-Z fold.
  bool foldsBeyondAscii = false;
  // The live network settings (SYSTEM\CurrentControlSet\Services\Tcpip)
  // appear below the root, read-only, while nothing is stored there.
  bool liveNetworkKeys = false;
  // The registry has symbolic links (Registry::IsLink), and its subject
  // makes them (ContractSubject::MakeLink): the Windows registry.
  bool links = false;
};

struct ContractFactory {
  const char* name;  // the test name's suffix: letters, digits, '_'
  std::function<std::unique_ptr<ContractSubject>()> make;
  ContractAnswers answers;
};

// The platform's own registries (one definition per platform).
std::vector<ContractFactory> PlatformContractFactories();

// Every registry the suite runs against.
std::vector<ContractFactory> ContractFactories();

#endif  // DOVRELIN_PLATFORM_REGISTRY_CONTRACT_TEST_H_
