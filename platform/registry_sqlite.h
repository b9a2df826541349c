// The registry store of platforms other than Windows: one SQLite file that
// plays HKEY_LOCAL_MACHINE. The file format, the default location and the
// durability and concurrency model are described in docs/store_format.md.
#ifndef DOVRELIN_PLATFORM_REGISTRY_SQLITE_H_
#define DOVRELIN_PLATFORM_REGISTRY_SQLITE_H_

#include <memory>
#include <string>

#include "platform/registry.h"

// The environment variable that names the store file.
constexpr char kRegistryPathVariable[] = "DOVRELIN_REGISTRY";

// A store on the file `path`. Nothing is opened or created here: a missing
// file reads as an empty registry and is created, mode 0600, together with
// any missing directories above it (mode 0700), by the first write. Each
// instance has its own connection; several instances and processes may use
// one file at once. The store holds only its own keys: the live network
// settings are the machine's registry's (registry_network.h).
std::unique_ptr<Registry> OpenSqliteRegistry(const char* path);

// The file Registry::Machine() uses: DOVRELIN_REGISTRY when it is set and
// not empty, else DefaultRegistryPath().
std::string MachineRegistryPath();

// The default store file: /var/lib/dovrelin/registry.db for root; for other
// users $XDG_STATE_HOME/dovrelin/registry.db when XDG_STATE_HOME is an
// absolute path, else ~/.local/state/dovrelin/registry.db.
std::string DefaultRegistryPath();

#endif  // DOVRELIN_PLATFORM_REGISTRY_SQLITE_H_
