// Parts of the Windows registry that the Windows tests reach besides
// Registry::Machine(). Windows only; included by platform/ alone.
#ifndef DOVRELIN_PLATFORM_REGISTRY_WIN32_H_
#define DOVRELIN_PLATFORM_REGISTRY_WIN32_H_

#include <memory>
#include <string>

#include "platform/registry.h"

// The machine's registry in the view given (k32Bit or k64Bit; kAutomatic
// chooses as Machine() does, without the setting).
std::unique_ptr<Registry> NewWin32Registry(RegView view);

// The words LastFailure() gives for the registry's error `code` on the key
// `where`: the system's message for the code, and for access denied, unless
// the program runs with administrator rights, the advice to run it so.
std::string DescribeRegistryFailure(long code, const std::string& where,
                                    bool elevated);

#endif  // DOVRELIN_PLATFORM_REGISTRY_WIN32_H_
