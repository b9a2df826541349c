// The machine's registry on platforms other than Windows: the SQLite store
// named by MachineRegistryPath(), with the machine's live network settings
// shown over it (registry_network.h).
#include <memory>
#include <string>

#include "platform/netinfo.h"
#include "platform/registry.h"
#include "platform/registry_network.h"
#include "platform/registry_sqlite.h"

Registry& Registry::Machine() {
  static NetworkOverlay machine(
      OpenSqliteRegistry(MachineRegistryPath().c_str()), MachineRegistryPath(),
      ReadNetInfo);
  return machine;
}
