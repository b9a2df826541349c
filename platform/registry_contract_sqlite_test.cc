// The SQLite store in the registry contract suite (registry_contract_test.h):
// a store on a file of its own in a temporary directory, removed with it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/registry_contract_test.h"
#include "platform/registry_sqlite.h"

namespace {

class StoreSubject : public ContractSubject {
 public:
  StoreSubject() {
    char pattern[] = "/tmp/dovrelin-contract-XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
    registry_ = OpenSqliteRegistry(Path().c_str());
  }
  ~StoreSubject() override {
    registry_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  Registry& registry() override { return *registry_; }
  std::unique_ptr<Registry> Another() override {
    return OpenSqliteRegistry(Path().c_str());
  }

 private:
  std::string Path() const { return dir_ + "/registry.db"; }

  std::string dir_;
  std::unique_ptr<Registry> registry_;
};

}  // namespace

std::vector<ContractFactory> PlatformContractFactories() {
  ContractFactory store;
  store.name = "SqliteStore";
  store.make = [] { return std::make_unique<StoreSubject>(); };
  // A handle to a deleted key answers as the key would: not found (the
  // Windows registry answers ERROR_KEY_DELETED, which the program treats
  // as every other failure).
  store.answers.deletedKeyHandle = kRegNotFound;
  store.answers.liveNetworkKeys = true;
  // A registry over the store joins here with a factory of its own, for
  // example a network overlay over a fresh store and over the in-memory
  // registry, each with answers.liveNetworkKeys set.
  return {store};
}
