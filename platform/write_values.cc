// WriteValues: several values of one key, in one write where the registry's
// transaction offers it.
#include "platform/registry.h"

long WriteValues(Registry& registry, RegTransaction* transaction, RegKey key,
                 const RegValueWrite* values, size_t count) {
  if (transaction != nullptr) {
    return transaction->SetValues(key, values, count);
  }
  long first = kRegSuccess;
  for (size_t i = 0; i < count; ++i) {
    long rc = registry.SetValue(key, values[i].name, values[i].type,
                                values[i].data, values[i].size);
    if (first == kRegSuccess) first = rc;
  }
  return first;
}
