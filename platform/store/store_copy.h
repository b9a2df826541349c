// Copies of the whole SQLite registry store: a backup into a file of its
// own, and a restore of such a file into the store (store_copy.cc).
#ifndef DOVRELIN_PLATFORM_STORE_STORE_COPY_H_
#define DOVRELIN_PLATFORM_STORE_STORE_COPY_H_

#include <string>

#include "platform/store/store_file.h"

namespace store {

// Registry::BackUp and Registry::Restore of the store on `store`.
long BackUpStore(StoreFile& store, const std::string& file);
long RestoreStore(StoreFile& store, const std::string& file);

}  // namespace store

#endif  // DOVRELIN_PLATFORM_STORE_STORE_COPY_H_
