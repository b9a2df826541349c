// The name of the machine's store where it is the SQLite store: its file.
#include "platform/registry.h"
#include "platform/registry_sqlite.h"

std::string Registry::MachineStoreName() { return MachineRegistryPath(); }
