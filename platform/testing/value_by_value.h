// ValueByValueTransaction: a transaction for test doubles that watch
// SetValue. It passes every call to the transaction it wraps, but writes the
// values of SetValues one by one through `registry` (the watching wrapper),
// so that the wrapper sees each value a change writes. Test code only.
#ifndef DOVRELIN_PLATFORM_TESTING_VALUE_BY_VALUE_H_
#define DOVRELIN_PLATFORM_TESTING_VALUE_BY_VALUE_H_

#include <cstddef>
#include <memory>
#include <utility>

#include "platform/forwarding_registry.h"

class ValueByValueTransaction : public ForwardingTransaction {
 public:
  ValueByValueTransaction(Registry& registry,
                          std::unique_ptr<RegTransaction> inner)
      : ForwardingTransaction(std::move(inner)), registry_(registry) {}

  long SetValues(RegKey key, const RegValueWrite* values,
                 size_t count) override {
    return WriteValues(registry_, nullptr, key, values, count);
  }

  // Begins a transaction of `inner` for `registry`, a wrapper of it, as
  // Registry::Begin does: null where `inner` has none.
  static long Begin(Registry& registry, Registry& inner,
                    std::unique_ptr<RegTransaction>* transaction) {
    std::unique_ptr<RegTransaction> begun;
    const long rc = inner.Begin(&begun);
    transaction->reset();
    if (begun) {
      transaction->reset(
          new ValueByValueTransaction(registry, std::move(begun)));
    }
    return rc;
  }

 private:
  Registry& registry_;
};

#endif  // DOVRELIN_PLATFORM_TESTING_VALUE_BY_VALUE_H_
