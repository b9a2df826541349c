// Windows: the network-management entry points are those of netapi32.dll,
// loaded at run time (LoadLibraryA / GetProcAddress).
#include "platform/netapi.h"

#include "platform/system.h"

namespace {
constexpr char kNetApiLibrary[] = "netapi32.dll";
}  // namespace

void* LoadNetApiModule() { return LoadDynamicLibrary(kNetApiLibrary); }

void* FindNetApiExport(void* module, const char* name) {
  return FindLibraryExport(module, name);
}

void FreeNetApiModule(void* module) { FreeDynamicLibrary(module); }
