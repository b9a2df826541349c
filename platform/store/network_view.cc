// The live network view of the SQLite registry store (network_view.h).
#include "platform/store/network_view.h"

#include <algorithm>
#include <utility>

#include "platform/registry.h"
#include "platform/store/names.h"
#include "platform/store/packed_values.h"

namespace store {

namespace {

// Interfaces whose names differ only in case show as the first of them.
bool FirstOfItsName(const NetInfo& net, size_t i) {
  // Only earlier entries are compared, so the first spelling of a name stays and later ones drop
  // out. With "eth0" at 0 and "ETH0" at 1, index 0 gives true and index 1 gives false.
  const std::string& name = net.interfaces[i].name;
  std::string u = UpperString(name.data(), name.size());
  for (size_t j = 0; j < i; ++j) {
    const std::string& other = net.interfaces[j].name;
    if (EqualsUpper(other.data(), other.size(), u.data(), u.size())) {
      return false;
    }
  }
  return true;
}

}  // namespace

NetworkView::~NetworkView() {
  for (Node* n : nodes_) delete n;
}

// The new node belongs to nodes_ from here on. Nothing pins it yet on the caller's behalf, so it
// must get a handle before the next Sweep if it is to outlast the call. Ids count down from -1,
// and the parent is kept by id, not by pointer, so a parent may be swept before its child.
Node* NetworkView::New(NodeKind kind, const Node* parent,
                       const std::string& name,
                       std::shared_ptr<const NetInfo> net, size_t netIndex) {
  Node* n = new Node;
  n->id = nextId_--;
  n->parent = parent->id;
  n->depth = static_cast<uint16_t>(parent->depth + 1);
  n->kind = kind;
  n->net = std::move(net);
  n->netIndex = netIndex;
  std::string vals;
  // Values are packed once, when the node is made; an open live key keeps showing the settings as
  // they were then.
  if (kind == NodeKind::kParameters) {
    const std::string& host = n->net->hostName;
    const std::string& domain = n->net->domain;
    // The size counts the closing NUL, so a host name of 3 characters is stored as 4 bytes.
    AppendPacked(&vals, "Hostname", 8, kRegSz, host.c_str(),
                 static_cast<uint32_t>(host.size() + 1));
    AppendPacked(&vals, "Domain", 6, kRegSz, domain.c_str(),
                 static_cast<uint32_t>(domain.size() + 1));
  } else if (kind == NodeKind::kInterface) {
    // Each string ends in a NUL and one more NUL ends the list: two addresses of 8 characters take
    // 9 + 9 + 1 = 19 bytes, and an interface without addresses gives a single NUL.
    std::string multi;
    for (const std::string& a : n->net->interfaces[netIndex].ipv4) {
      multi.append(a);
      multi.push_back('\0');
    }
    multi.push_back('\0');
    AppendPacked(&vals, "IPAddress", 9, kRegMultiSz, multi.data(),
                 static_cast<uint32_t>(multi.size()));
    AppendPacked(&vals, "Domain", 6, kRegSz, "", 1);
  }
  SetOwned(n, UpperString(name.data(), name.size()), name, vals);
  // Must follow SetOwned, because the tag is worked out from n->uname. Child and ChildNames steer
  // by the tag for placeholders and by the kind for the keys below them.
  n->tag = kind == NodeKind::kPlaceholder ? ChildTag(parent, n->uname) : 0;
  nodes_.push_back(n);
  return n;
}

void NetworkView::Sweep() {
  size_t kept = 0;
  // Pinned nodes move down in place and keep their order. The write position never passes the read
  // position, so no pointer is overwritten before it has been looked at.
  for (Node* n : nodes_) {
    if (n->pins > 0) {
      nodes_[kept++] = n;
    } else {
      delete n;
    }
  }
  nodes_.resize(kept);
}

// Every hit makes a fresh node without looking through nodes_, so opening one live key twice gives
// two nodes with different ids.
Node* NetworkView::Child(Node* parent, const std::string& u) {
  switch (parent->kind) {
    case NodeKind::kRoot:
      if (IsUpperName(u, "SYSTEM")) {
        return New(NodeKind::kPlaceholder, parent, "SYSTEM", nullptr, 0);
      }
      return nullptr;
    case NodeKind::kStored:
    case NodeKind::kPlaceholder:
      if (parent->tag == kTagSystem && IsUpperName(u, "CURRENTCONTROLSET")) {
        return New(NodeKind::kPlaceholder, parent, "CurrentControlSet",
                   nullptr, 0);
      }
      if (parent->tag == kTagControlSet && IsUpperName(u, "SERVICES")) {
        return New(NodeKind::kPlaceholder, parent, "Services", nullptr, 0);
      }
      if (parent->tag == kTagServices && IsUpperName(u, "TCPIP")) {
        // The settings are read here and then shared by pointer with the keys below, so one walk
        // down from Tcpip sees a single consistent set. Another walk through Services reads them
        // anew.
        auto net = std::make_shared<const NetInfo>(ReadNetInfo());
        return New(NodeKind::kTcpip, parent, "Tcpip", std::move(net), 0);
      }
      return nullptr;
    case NodeKind::kTcpip:
      if (IsUpperName(u, "PARAMETERS")) {
        return New(NodeKind::kParameters, parent, "Parameters", parent->net,
                   0);
      }
      return nullptr;
    case NodeKind::kParameters:
      if (IsUpperName(u, "INTERFACES")) {
        return New(NodeKind::kInterfaces, parent, "Interfaces", parent->net,
                   0);
      }
      return nullptr;
    case NodeKind::kInterfaces:
      for (size_t i = 0; i < parent->net->interfaces.size(); ++i) {
        const std::string& name = parent->net->interfaces[i].name;
        if (EqualsUpper(name.data(), name.size(), u.data(), u.size()) &&
            FirstOfItsName(*parent->net, i)) {
          return New(NodeKind::kInterface, parent, name, parent->net, i);
        }
      }
      return nullptr;
    case NodeKind::kInterface:
      return nullptr;
  }
  return nullptr;
}

std::vector<std::string> NetworkView::ChildNames(const Node* n) const {
  std::vector<std::string> names;
  switch (n->kind) {
    case NodeKind::kPlaceholder:
      if (n->tag == kTagSystem) names.push_back("CurrentControlSet");
      if (n->tag == kTagControlSet) names.push_back("Services");
      if (n->tag == kTagServices) names.push_back("Tcpip");
      break;
    case NodeKind::kTcpip:
      names.push_back("Parameters");
      break;
    case NodeKind::kParameters:
      names.push_back("Interfaces");
      break;
    case NodeKind::kInterfaces:
      for (size_t i = 0; i < n->net->interfaces.size(); ++i) {
        if (FirstOfItsName(*n->net, i)) {
          names.push_back(n->net->interfaces[i].name);
        }
      }
      // Names differing only in case are already gone, so no two compare equal and an index means
      // the same name on each call for this node.
      std::sort(names.begin(), names.end(),
                [](const std::string& a, const std::string& b) {
                  return UpperString(a.data(), a.size()) <
                         UpperString(b.data(), b.size());
                });
      break;
    default:
      break;
  }
  return names;
}

}  // namespace store
