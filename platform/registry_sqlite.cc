// Placeholder until the SQLite store lands: an in-memory registry.
#include "platform/registry.h"
Registry& Registry::Machine() {
  static MemoryRegistry registry;
  return registry;
}
