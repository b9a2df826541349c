// The live network view of the SQLite registry store. While the store holds
// no key SYSTEM\CurrentControlSet\Services\Tcpip, that key and the keys below
// it are made up from the machine's own settings (platform/netinfo.h) and
// are read only:
//   Tcpip\Parameters            Hostname, Domain
//   Tcpip\Parameters\Interfaces\<interface>   IPAddress, Domain
// SYSTEM, CurrentControlSet and Services stand in as placeholders where the
// file lacks them. The live keys are reached by path and enumerate among
// themselves, but are not listed among the subkeys of stored keys.
//
// Live keys are nodes like stored ones (key_cache.h), with negative ids,
// never in the cache's table; they live while a handle holds them.
#ifndef DOVRELIN_PLATFORM_STORE_NETWORK_VIEW_H_
#define DOVRELIN_PLATFORM_STORE_NETWORK_VIEW_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/netinfo.h"
#include "platform/store/key_cache.h"

namespace store {

class NetworkView {
 public:
  NetworkView() = default;
  ~NetworkView();
  NetworkView(const NetworkView&) = delete;
  NetworkView& operator=(const NetworkView&) = delete;

  // The live key `u` (upper-cased) below `parent`, which is not in the
  // file; null when there is none.
  Node* Child(Node* parent, const std::string& u);
  // The names of the live subkeys of the live key `n`, in order.
  std::vector<std::string> ChildNames(const Node* n) const;
  // Frees the live keys no handle holds.
  void Sweep();
  bool empty() const { return nodes_.empty(); }

 private:
  Node* New(NodeKind kind, const Node* parent, const std::string& name,
            std::shared_ptr<const NetInfo> net, size_t netIndex);

  std::vector<Node*> nodes_;
  int64_t nextId_ = -1;
};

}  // namespace store

#endif  // DOVRELIN_PLATFORM_STORE_NETWORK_VIEW_H_
