// In-memory registry for tests: a tree of nodes, each with its subkeys kept
// in the registry's enumeration order (upper-cased names) and its values in
// creation order.
#include "platform/ascii.h"
#include "platform/testing/memory_registry.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Upper(const std::string& s) {
  std::string u(s);
  for (char& c : u) {
    c = UpperAscii(c);
  }
  return u;
}

}  // namespace

struct MemoryRegistry::Node {
  std::string name;
  Node* parent = nullptr;
  std::map<std::string, std::unique_ptr<Node>> children;  // by upper name
  struct Value {
    std::string name;
    uint32_t type;
    std::vector<unsigned char> data;
  };
  std::vector<Value> values;

  Value* FindValue(const char* n) {
    std::string u = Upper(n ? n : "");
    for (Value& v : values) {
      if (Upper(v.name) == u) return &v;
    }
    return nullptr;
  }
};

// Handles point at a Handle record so that a deleted key makes its open
// handles invalid instead of dangling: deletion marks the node's handles.
struct MemoryRegistry::Handle {
  Node* node;
  bool writable;
};

namespace {
// All handles ever issued by any MemoryRegistry, so a deleted node can
// invalidate them. Tests create few handles; linear search is fine.
std::vector<void*>& LiveHandles() {
  static std::vector<void*> handles;
  return handles;
}
}  // namespace

MemoryRegistry::MemoryRegistry() : root_(new Node) {
  root_->name = "HKEY_LOCAL_MACHINE";
}

MemoryRegistry::~MemoryRegistry() { delete root_; }

RegKey MemoryRegistry::Root() { return root_; }

long MemoryRegistry::NodeOf(RegKey key, Node** node, bool* writable) {
  *node = nullptr;
  if (key == nullptr) return kRegInvalidHandle;
  if (key == root_) {
    *writable = true;
    *node = root_;
    return kRegSuccess;
  }
  for (void* h : LiveHandles()) {
    if (h == key) {
      Handle* handle = static_cast<Handle*>(key);
      // The key was deleted: answered as the SQLite store answers.
      if (handle->node == nullptr) return kRegNotFound;
      *writable = handle->writable;
      *node = handle->node;
      return kRegSuccess;
    }
  }
  return kRegInvalidHandle;
}

MemoryRegistry::Node* MemoryRegistry::Walk(Node* from, const char* path,
                                           bool create, bool* created) {
  if (created) *created = false;
  Node* node = from;
  std::string p = path ? path : "";
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t end = p.find('\\', pos);
    if (end == std::string::npos) end = p.size();
    std::string part = p.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) {
      if (end >= p.size()) break;
      continue;
    }
    auto it = node->children.find(Upper(part));
    if (it == node->children.end()) {
      if (!create) return nullptr;
      auto child = std::make_unique<Node>();
      child->name = part;
      child->parent = node;
      Node* raw = child.get();
      node->children.emplace(Upper(part), std::move(child));
      if (created) *created = true;
      node = raw;
    } else {
      node = it->second.get();
    }
  }
  return node;
}

namespace {

// Levels below the root of the key `path` names below `from`.
template <typename NodeT>
size_t DepthOf(const NodeT* from, const char* path) {
  size_t depth = 0;
  for (const NodeT* n = from; n->parent != nullptr; n = n->parent) ++depth;
  bool inName = false;
  for (const char* p = path != nullptr ? path : ""; *p != '\0'; ++p) {
    if (*p == '\\') {
      inName = false;
    } else if (!inName) {
      inName = true;
      ++depth;
    }
  }
  return depth;
}

// True when a component of `path` is longer than a key name may be.
bool HasTooLongName(const char* path) {
  size_t length = 0;
  for (const char* p = path != nullptr ? path : ""; *p != '\0'; ++p) {
    length = *p == '\\' ? 0 : length + 1;
    if (length > kRegMaxNameLength) return true;
  }
  return false;
}

}  // namespace

long MemoryRegistry::OpenKey(RegKey parent, const char* path, RegAccess access,
                             RegKey* out) {
  if (out == nullptr) return kRegInvalidParam;
  *out = nullptr;
  bool writable = false;
  Node* from = nullptr;
  long rc = NodeOf(parent, &from, &writable);
  if (rc != kRegSuccess) return rc;
  Node* node = Walk(from, path, false, nullptr);
  if (node == nullptr) return kRegNotFound;
  Handle* h = new Handle{node, access == RegAccess::kAll};
  LiveHandles().push_back(h);
  *out = h;
  return kRegSuccess;
}

long MemoryRegistry::CreateKey(RegKey parent, const char* path, RegKey* out,
                               bool* created) {
  if (out == nullptr) return kRegInvalidParam;
  *out = nullptr;
  if (created) *created = false;
  bool writable = false;
  Node* from = nullptr;
  long rc = NodeOf(parent, &from, &writable);
  if (rc != kRegSuccess) return rc;
  Node* existing = Walk(from, path, false, nullptr);
  if (existing == nullptr && (refuseWrites_ || !writable)) {
    return kRegAccessDenied;
  }
  if (existing == nullptr &&
      (DepthOf(from, path) > maxDepth_ || HasTooLongName(path))) {
    return kRegInvalidParam;
  }
  bool made = false;
  Node* node = existing ? existing : Walk(from, path, true, &made);
  if (created) *created = made;
  Handle* h = new Handle{node, true};
  LiveHandles().push_back(h);
  *out = h;
  return kRegSuccess;
}

long MemoryRegistry::QueryValue(RegKey key, const char* name, uint32_t* type,
                                void* data, uint32_t* size) {
  bool writable = false;
  Node* node = nullptr;
  long rc = NodeOf(key, &node, &writable);
  if (rc != kRegSuccess) return rc;
  Node::Value* v = node->FindValue(name);
  if (v == nullptr) return kRegNotFound;
  if (type) *type = v->type;
  uint32_t needed = static_cast<uint32_t>(v->data.size());
  if (data != nullptr) {
    if (size == nullptr) return kRegInvalidParam;
    if (*size < needed) {
      *size = needed;
      return kRegMoreData;
    }
    if (needed) std::memcpy(data, v->data.data(), needed);
  }
  if (size) *size = needed;
  return kRegSuccess;
}

long MemoryRegistry::SetValue(RegKey key, const char* name, uint32_t type,
                              const void* data, uint32_t size) {
  bool writable = false;
  Node* node = nullptr;
  long rc = NodeOf(key, &node, &writable);
  if (rc != kRegSuccess) return rc;
  if (!writable || refuseWrites_) return kRegAccessDenied;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  std::vector<unsigned char> copy(bytes, bytes + (bytes ? size : 0));
  if (Node::Value* v = node->FindValue(name)) {
    v->type = type;
    v->data = std::move(copy);
  } else {
    node->values.push_back({name ? name : "", type, std::move(copy)});
  }
  return kRegSuccess;
}

long MemoryRegistry::DeleteValue(RegKey key, const char* name) {
  bool writable = false;
  Node* node = nullptr;
  long rc = NodeOf(key, &node, &writable);
  if (rc != kRegSuccess) return rc;
  if (!writable || refuseWrites_) return kRegAccessDenied;
  std::string u = Upper(name ? name : "");
  for (auto it = node->values.begin(); it != node->values.end(); ++it) {
    if (Upper(it->name) == u) {
      node->values.erase(it);
      return kRegSuccess;
    }
  }
  return kRegNotFound;
}

long MemoryRegistry::EnumKey(RegKey key, uint32_t index, char* name,
                             uint32_t size) {
  bool writable = false;
  Node* node = nullptr;
  long rc = NodeOf(key, &node, &writable);
  if (rc != kRegSuccess) return rc;
  if (index >= node->children.size()) return kRegNoMoreItems;
  auto it = node->children.begin();
  std::advance(it, index);
  const std::string& n = it->second->name;
  if (n.size() + 1 > size) return kRegMoreData;
  std::memcpy(name, n.c_str(), n.size() + 1);
  return kRegSuccess;
}

long MemoryRegistry::EnumValue(RegKey key, uint32_t index, char* name,
                               uint32_t* nameSize, uint32_t* type, void* data,
                               uint32_t* dataSize) {
  bool writable = false;
  Node* node = nullptr;
  long rc = NodeOf(key, &node, &writable);
  if (rc != kRegSuccess) return rc;
  if (index >= node->values.size()) return kRegNoMoreItems;
  const Node::Value& v = node->values[index];
  if (v.name.size() + 1 > *nameSize) return kRegMoreData;
  std::memcpy(name, v.name.c_str(), v.name.size() + 1);
  *nameSize = static_cast<uint32_t>(v.name.size());
  if (type) *type = v.type;
  uint32_t needed = static_cast<uint32_t>(v.data.size());
  if (data != nullptr) {
    if (dataSize == nullptr) return kRegInvalidParam;
    if (*dataSize < needed) {
      *dataSize = needed;
      return kRegMoreData;
    }
    if (needed) std::memcpy(data, v.data.data(), needed);
  }
  if (dataSize) *dataSize = needed;
  return kRegSuccess;
}

long MemoryRegistry::DeleteKey(RegKey parent, const char* path) {
  bool writable = false;
  Node* from = nullptr;
  long rc = NodeOf(parent, &from, &writable);
  if (rc != kRegSuccess) return rc;
  Node* node = Walk(from, path, false, nullptr);
  if (node == nullptr) return kRegNotFound;
  if (node == root_ || node == from) return kRegAccessDenied;
  if (!node->children.empty() || refuseWrites_) return kRegAccessDenied;
  for (void* h : LiveHandles()) {
    Handle* handle = static_cast<Handle*>(h);
    if (handle->node == node) handle->node = nullptr;
  }
  node->parent->children.erase(Upper(node->name));
  return kRegSuccess;
}

long MemoryRegistry::CloseKey(RegKey key) {
  if (key == root_) return kRegSuccess;
  auto& handles = LiveHandles();
  for (auto it = handles.begin(); it != handles.end(); ++it) {
    if (*it == key) {
      delete static_cast<Handle*>(key);
      handles.erase(it);
      return kRegSuccess;
    }
  }
  return kRegInvalidHandle;
}
