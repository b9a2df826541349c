// DumpRegistry: every key and value of a registry below a key as text, one
// line each in walk order, for tests that hold a registry's whole content
// against what it was or should be.
#ifndef DOVRELIN_PLATFORM_TESTING_REGISTRY_DUMP_H_
#define DOVRELIN_PLATFORM_TESTING_REGISTRY_DUMP_H_

#include <string>

#include "platform/registry.h"

// "PATH:NAME=DATA" for each value (a text without its terminator), then
// "PATH\SUB" for each subkey followed by its own lines; a subkey that
// cannot be opened is "PATH\SUB cannot be opened". `path` names `key`
// in the lines ("" for the root).
std::string DumpRegistry(Registry& reg, RegKey key,
                         const std::string& path = "");

#endif  // DOVRELIN_PLATFORM_TESTING_REGISTRY_DUMP_H_
