// Making symbolic links in the Windows registry, for the tests of the code
// that must not follow them: the program itself never makes a link. Test
// code only, Windows only (registry_link_win32.cc, in dovrelin_testing).
#ifndef DOVRELIN_PLATFORM_TESTING_REGISTRY_LINK_H_
#define DOVRELIN_PLATFORM_TESTING_REGISTRY_LINK_H_

#include <string>

#include "platform/registry.h"

// Makes the new key `name` below `parent` a symbolic link to the key
// `target`: both open keys of the Windows registry (Registry::Machine() or
// NewWin32Registry give them), `parent` not the root. On success
// *targetName (may be null) holds the registry's name for the target, as
// Registry::IsLink gives it. Returns the code of the call that failed, or
// kRegSuccess.
long MakeRegistryLink(RegKey parent, const char* name, RegKey target,
                      std::string* targetName);

#endif  // DOVRELIN_PLATFORM_TESTING_REGISTRY_LINK_H_
