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
#include "platform/netinfo.h"
#include "platform/registry_network.h"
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

// Settings of a made-up machine: the overlay's cases never read the
// machine's own host name.
NetInfo MadeUpNetInfo() {
  NetInfo net;
  net.hostName = "contract";
  net.domain = "example.org";
  return net;
}

// The machine's registry as Registry::Machine() builds it: the network
// overlay over a store.
class OverlaidStoreSubject : public ContractSubject {
 public:
  OverlaidStoreSubject() : overlay_(Overlay(store_)) {}
  Registry& registry() override { return *overlay_; }
  std::unique_ptr<Registry> Another() override { return Overlay(store_); }

 private:
  static std::unique_ptr<Registry> Overlay(StoreSubject& store) {
    return std::make_unique<NetworkOverlay>(store.Another(), "contract",
                                            MadeUpNetInfo);
  }

  StoreSubject store_;
  std::unique_ptr<Registry> overlay_;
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
  // The store alone knows no key path; the machine's registry shows the
  // live network settings through the overlay over it.
  ContractFactory overlaid;
  overlaid.name = "OverlaidStore";
  overlaid.make = [] { return std::make_unique<OverlaidStoreSubject>(); };
  overlaid.answers = store.answers;
  overlaid.answers.liveNetworkKeys = true;
  return {store, overlaid};
}
