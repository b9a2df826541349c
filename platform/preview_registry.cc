// The preview layer: held writes as a tree of changed keys over the inner
// registry, an undo log for its transaction and savepoints, and the journal
// of writes that lists and applies them.
//
// A node of the tree stands for a key whose existence or values the preview
// changed, and for every key above one. A node that hides the inner key
// (one created by the preview, or deleted by it) shows nothing of the inner
// registry at its place or below; any other node shows the inner key with
// the node's held values over it. A handle remembers the incarnation of its
// key: deleting a key (and creating it again) gives the place a new one, so
// handles opened before fail as handles of a deleted key do.
#include "platform/preview_registry.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "platform/ascii.h"

namespace {

// Room for a key name read from the inner registry, with its terminator.
constexpr uint32_t kNameBufferSize = kRegMaxNameLength + 1;

std::string Upper(const std::string& text) {
  std::string upper(text);
  for (char& c : upper) c = UpperAscii(c);
  return upper;
}

// The components of `path` ("\" between them; empty ones are skipped).
std::vector<std::string> Components(const char* path) {
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = path != nullptr ? path : ""; *p != '\0'; ++p) {
    if (*p == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(*p);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::string Join(const std::vector<std::string>& path) {
  std::string joined;
  for (const std::string& part : path) {
    if (!joined.empty()) joined.push_back('\\');
    joined += part;
  }
  return joined;
}

std::vector<std::string> Below(const std::vector<std::string>& parent,
                               const std::vector<std::string>& parts) {
  std::vector<std::string> path(parent);
  path.insert(path.end(), parts.begin(), parts.end());
  return path;
}

// Copies `data` out as QueryValue does: the size always, the bytes when
// there is a buffer and it is large enough.
long CopyOut(uint32_t type, const std::string& data, uint32_t* typeOut,
             void* buffer, uint32_t* size) {
  if (typeOut != nullptr) *typeOut = type;
  const uint32_t needed = static_cast<uint32_t>(data.size());
  if (buffer != nullptr) {
    if (size == nullptr) return kRegInvalidParam;
    if (*size < needed) {
      *size = needed;
      return kRegMoreData;
    }
    if (needed > 0) std::memcpy(buffer, data.data(), needed);
  }
  if (size != nullptr) *size = needed;
  return kRegSuccess;
}

// Reads value `name` of the inner key whole: kRegSuccess with its form, or
// the inner registry's answer.
long ReadWhole(Registry& registry, RegKey key, const char* name,
               uint32_t* type, std::string* data) {
  uint32_t size = 0;
  long rc = registry.QueryValue(key, name, type, nullptr, &size);
  while (rc == kRegSuccess) {
    data->assign(size, '\0');
    uint32_t got = size;
    rc = registry.QueryValue(key, name, type, size > 0 ? &(*data)[0] : nullptr,
                             &got);
    if (rc == kRegSuccess) {
      data->resize(got);
      return rc;
    }
    if (rc != kRegMoreData) return rc;
    size = got;
    rc = kRegSuccess;
  }
  return rc;
}

}  // namespace

struct PreviewRegistry::Node {
  struct Value {
    std::string name;
    std::string upper;
    bool present = true;  // false: deleted by the preview
    uint32_t type = kRegNone;
    std::string data;
  };
  // The state of the node itself (what an undo entry keeps).
  struct State {
    std::string name;
    bool exists = true;
    bool hidesInner = false;
    uint64_t incarnation = 0;
    std::vector<Value> values;
  };
  State state;
  std::map<std::string, std::unique_ptr<Node>> children;  // by upper name

  Value* FindValue(const std::string& upper) {
    for (Value& v : state.values) {
      if (v.upper == upper) return &v;
    }
    return nullptr;
  }
};

struct PreviewRegistry::Handle {
  std::vector<std::string> path;  // components below the root
  RegAccess access = RegAccess::kRead;
  RegKey inner = nullptr;  // the inner key, where the inner one shows
  uint64_t incarnation = 0;
  // The subkey list this handle read last, and the version it was read at.
  uint64_t namesVersion = 0;
  std::vector<std::string> names;
};

struct PreviewRegistry::Undo {
  std::vector<std::string> path;
  bool existed = false;      // false: the node was made; undoing erases it
  Node::State state;         // the node's state before
  bool tookChildren = false;  // a deletion took the node's children here
  std::map<std::string, std::unique_ptr<Node>> children;
};

// What a path shows: whether the key exists, its node (null: none), and
// whether the inner key shows through there.
struct PreviewRegistry::View {
  bool exists = false;
  Node* node = nullptr;
  bool inner = false;
};

class PreviewRegistry::Transaction : public RegTransaction {
 public:
  explicit Transaction(PreviewRegistry& registry)
      : registry_(registry), base_(registry.marks_.size()) {
    registry_.marks_.push_back({registry_.undo_.size(),
                                registry_.journal_.size()});
  }
  ~Transaction() override {
    if (!over_) End(false);
  }
  long Lock() override { return kRegSuccess; }
  long BeginSavepoint() override {
    if (over_) return kRegInvalidParam;
    registry_.marks_.push_back({registry_.undo_.size(),
                                registry_.journal_.size()});
    return kRegSuccess;
  }
  long EndSavepoint(bool keep) override {
    if (over_ || registry_.marks_.size() <= base_ + 1) return kRegInvalidParam;
    const Mark mark = registry_.marks_.back();
    registry_.marks_.pop_back();
    if (!keep) {
      registry_.Rollback(mark.undo);
      registry_.journal_.resize(mark.journal);
    }
    return kRegSuccess;
  }
  long SetValues(RegKey key, const RegValueWrite* values,
                 size_t count) override {
    if (over_) return kRegInvalidParam;
    Handle* handle = nullptr;
    long rc = registry_.Check(key, &handle);
    if (rc != kRegSuccess) return rc;
    if (handle->access != RegAccess::kAll) return kRegAccessDenied;
    // The checks above are every way SetValue fails: all or none.
    for (size_t i = 0; i < count; ++i) {
      rc = registry_.SetValue(key, values[i].name, values[i].type,
                              values[i].data, values[i].size);
      if (rc != kRegSuccess) return rc;
    }
    return kRegSuccess;
  }
  long Commit() override {
    if (over_) return kRegInvalidParam;
    End(true);
    return kRegSuccess;
  }

 private:
  void End(bool keep) {
    over_ = true;
    const Mark mark = registry_.marks_[base_];
    registry_.marks_.resize(base_);
    if (!keep) {
      registry_.Rollback(mark.undo);
      registry_.journal_.resize(mark.journal);
    }
    if (registry_.marks_.empty()) registry_.undo_.clear();
  }

  PreviewRegistry& registry_;
  const size_t base_;
  bool over_ = false;
};

PreviewRegistry::PreviewRegistry(Registry& inner)
    : inner_(inner), root_(new Node) {
  rootHandle_ = new Handle;
  rootHandle_->access = RegAccess::kAll;
  rootHandle_->inner = inner_.Root();
  handles_.insert(rootHandle_);
}

PreviewRegistry::~PreviewRegistry() {
  for (Handle* handle : handles_) {
    if (handle->inner != nullptr && handle != rootHandle_) {
      inner_.CloseKey(handle->inner);
    }
    delete handle;
  }
}

RegKey PreviewRegistry::Root() { return rootHandle_; }

std::string PreviewRegistry::LastFailure() const {
  return failure_.empty() ? inner_.LastFailure() : failure_;
}

long PreviewRegistry::Check(RegKey key, Handle** handle) {
  *handle = nullptr;
  Handle* h = static_cast<Handle*>(key);
  if (key == nullptr || handles_.count(h) == 0) return kRegInvalidHandle;
  if (h != rootHandle_) {
    const View view = Resolve(h->path);
    const uint64_t now = view.node != nullptr ? view.node->state.incarnation : 0;
    // Deleted here (or made again since): a handle of a deleted key. A key
    // the inner registry shows is checked by the inner calls themselves.
    if (!view.exists && !(view.node == nullptr && view.inner)) {
      return kRegNotFound;
    }
    if (now != h->incarnation) return kRegNotFound;
  }
  *handle = h;
  return kRegSuccess;
}

// Walks the tree only: a path below the last node on the way shows the
// inner key (view.inner, unless hidden) and is not checked in the inner
// registry here (view.exists stays false then).
PreviewRegistry::View PreviewRegistry::Resolve(
    const std::vector<std::string>& path) {
  View view;
  Node* node = root_.get();
  bool hidden = false;
  for (const std::string& part : path) {
    if (node == nullptr) {
      break;
    }
    auto it = node->children.find(Upper(part));
    if (it == node->children.end()) {
      node = nullptr;
      continue;
    }
    node = it->second.get();
    if (!node->state.exists) return view;
    if (node->state.hidesInner) hidden = true;
  }
  if (node == nullptr) {
    view.inner = !hidden;  // exists only where the inner key does
    return view;
  }
  view.exists = true;
  view.node = node;
  view.inner = !hidden;
  return view;
}

PreviewRegistry::Node* PreviewRegistry::NodeAt(
    const std::vector<std::string>& path) {
  Node* node = root_.get();
  for (const std::string& part : path) {
    auto it = node->children.find(Upper(part));
    if (it == node->children.end()) return nullptr;
    node = it->second.get();
  }
  return node;
}

bool PreviewRegistry::InnerExists(const std::vector<std::string>& path) {
  if (path.empty()) return true;
  ScopedKey key;
  return inner_.OpenKey(inner_.Root(), Join(path).c_str(), RegAccess::kRead,
                        key.Receive(inner_)) == kRegSuccess;
}

void PreviewRegistry::Record(const std::vector<std::string>& path,
                             Node* existing) {
  if (marks_.empty()) return;  // no transaction: nothing to undo to
  Undo undo;
  undo.path = path;
  undo.existed = existing != nullptr;
  if (existing != nullptr) undo.state = existing->state;
  undo_.push_back(std::move(undo));
}

// Makes a node for every key of `path` that has none, as the inner key it
// stands for (existing, showing the inner registry).
PreviewRegistry::Node* PreviewRegistry::Materialize(
    const std::vector<std::string>& path) {
  Node* node = root_.get();
  std::vector<std::string> sofar;
  for (const std::string& part : path) {
    sofar.push_back(part);
    const std::string upper = Upper(part);
    auto it = node->children.find(upper);
    if (it == node->children.end()) {
      Record(sofar, nullptr);
      std::unique_ptr<Node> child(new Node);
      child->state.name = part;
      Node* raw = child.get();
      node->children.emplace(upper, std::move(child));
      node = raw;
    } else {
      node = it->second.get();
    }
  }
  return node;
}

void PreviewRegistry::Rollback(size_t to) {
  ++version_;
  while (undo_.size() > to) {
    Undo undo = std::move(undo_.back());
    undo_.pop_back();
    if (undo.path.empty()) {  // the root's own values
      root_->state = std::move(undo.state);
      continue;
    }
    std::vector<std::string> parentPath(undo.path.begin(),
                                        undo.path.end() - 1);
    Node* parent = NodeAt(parentPath);
    if (parent == nullptr) continue;
    const std::string upper = Upper(undo.path.back());
    if (!undo.existed) {
      parent->children.erase(upper);
      continue;
    }
    auto it = parent->children.find(upper);
    if (it == parent->children.end()) continue;
    it->second->state = std::move(undo.state);
    if (undo.tookChildren) it->second->children = std::move(undo.children);
  }
}

PreviewRegistry::Handle* PreviewRegistry::NewHandle(
    std::vector<std::string> path, RegAccess access, RegKey inner,
    uint64_t incarnation) {
  Handle* handle = new Handle;
  handle->path = std::move(path);
  handle->access = access;
  handle->inner = inner;
  handle->incarnation = incarnation;
  handles_.insert(handle);
  return handle;
}

long PreviewRegistry::OpenKey(RegKey parent, const char* path,
                              RegAccess access, RegKey* out) {
  if (out == nullptr) return kRegInvalidParam;
  *out = nullptr;
  Handle* from = nullptr;
  long rc = Check(parent, &from);
  if (rc != kRegSuccess) return rc;
  std::vector<std::string> full = Below(from->path, Components(path));
  const View view = Resolve(full);
  RegKey inner = nullptr;
  if (view.inner) {
    rc = inner_.OpenKey(inner_.Root(), Join(full).c_str(), RegAccess::kRead,
                        &inner);
    if (rc != kRegSuccess) {
      // A node the preview made stands without an inner key below it.
      if (!view.exists) return rc;
      inner = nullptr;
    }
  } else if (!view.exists) {
    return kRegNotFound;
  }
  *out = NewHandle(std::move(full), access, inner,
                   view.node != nullptr ? view.node->state.incarnation : 0);
  return kRegSuccess;
}

bool PreviewRegistry::IsLink(RegKey parent, const char* path,
                             std::string* target) {
  Handle* from = nullptr;
  if (Check(parent, &from) != kRegSuccess) return false;
  std::vector<std::string> full = Below(from->path, Components(path));
  if (!Resolve(full).inner) return false;
  return inner_.IsLink(inner_.Root(), Join(full).c_str(), target);
}

long PreviewRegistry::CreateKey(RegKey parent, const char* path, RegKey* out,
                                bool* created) {
  if (out == nullptr) return kRegInvalidParam;
  *out = nullptr;
  if (created != nullptr) *created = false;
  Handle* from = nullptr;
  long rc = Check(parent, &from);
  if (rc != kRegSuccess) return rc;
  const std::vector<std::string> parts = Components(path);
  // The first level that is missing, and everything below it, is made.
  size_t missing = parts.size();
  std::vector<std::string> full = from->path;
  for (size_t i = 0; i < parts.size(); ++i) {
    full.push_back(parts[i]);
    const View view = Resolve(full);
    const bool exists = view.exists || (view.inner && InnerExists(full));
    if (!exists) {
      missing = i;
      break;
    }
  }
  if (missing < parts.size()) {
    if (from->access != RegAccess::kAll) return kRegAccessDenied;
    if (from->path.size() + parts.size() > static_cast<size_t>(kRegMaxDepth)) {
      return kRegInvalidParam;
    }
    for (const std::string& part : parts) {
      if (part.size() > kRegMaxNameLength) return kRegInvalidParam;
    }
    ++version_;
    std::vector<std::string> way(from->path);
    way.insert(way.end(), parts.begin(), parts.begin() + missing);
    Node* node = Materialize(way);
    for (size_t i = missing; i < parts.size(); ++i) {
      way.push_back(parts[i]);
      const std::string upper = Upper(parts[i]);
      auto it = node->children.find(upper);
      Node* child = nullptr;
      if (it != node->children.end()) {
        child = it->second.get();  // a key the preview deleted: made anew
        Record(way, child);
        child->state.name = parts[i];
      } else {
        Record(way, nullptr);
        std::unique_ptr<Node> made(new Node);
        made->state.name = parts[i];
        child = made.get();
        node->children.emplace(upper, std::move(made));
      }
      child->state.exists = true;
      child->state.hidesInner = true;
      child->state.incarnation = ++generation_;
      child->state.values.clear();
      HeldChange change;
      change.kind = HeldChange::Kind::kCreateKey;
      change.key = Join(way);
      journal_.push_back(std::move(change));
      node = child;
    }
    if (created != nullptr) *created = true;
    *out = NewHandle(std::move(way), RegAccess::kAll, nullptr,
                     node->state.incarnation);
    return kRegSuccess;
  }
  return OpenKey(parent, path, RegAccess::kAll, out);
}

long PreviewRegistry::Current(Handle& handle, const char* name, bool* present,
                              uint32_t* type, std::string* data) {
  *present = false;
  const std::string upper = Upper(name != nullptr ? name : "");
  Node* node = handle.path.empty() ? root_.get() : NodeAt(handle.path);
  if (node != nullptr) {
    if (Node::Value* held = node->FindValue(upper)) {
      *present = held->present;
      *type = held->type;
      *data = held->data;
      return kRegSuccess;
    }
  }
  if (handle.inner == nullptr) return kRegSuccess;
  const long rc = ReadWhole(inner_, handle.inner, name, type, data);
  if (rc == kRegSuccess) *present = true;
  return rc == kRegNotFound ? kRegSuccess : rc;
}

long PreviewRegistry::QueryValue(RegKey key, const char* name, uint32_t* type,
                                 void* data, uint32_t* size) {
  Handle* handle = nullptr;
  long rc = Check(key, &handle);
  if (rc != kRegSuccess) return rc;
  Node* node = handle->path.empty() ? root_.get() : NodeAt(handle->path);
  if (node != nullptr) {
    if (Node::Value* held = node->FindValue(Upper(name != nullptr ? name : ""))) {
      if (!held->present) return kRegNotFound;
      return CopyOut(held->type, held->data, type, data, size);
    }
  }
  if (handle->inner == nullptr) return kRegNotFound;
  return inner_.QueryValue(handle->inner, name, type, data, size);
}

long PreviewRegistry::SetValue(RegKey key, const char* name, uint32_t type,
                               const void* data, uint32_t size) {
  Handle* handle = nullptr;
  long rc = Check(key, &handle);
  if (rc != kRegSuccess) return rc;
  if (handle->access != RegAccess::kAll) return kRegAccessDenied;
  HeldChange change;
  change.kind = HeldChange::Kind::kSetValue;
  change.key = Join(handle->path);
  change.value = name != nullptr ? name : "";
  rc = Current(*handle, name, &change.hadOld, &change.oldType,
               &change.oldData);
  if (rc != kRegSuccess) return rc;  // the inner key is gone
  change.newType = type;
  const char* bytes = static_cast<const char*>(data);
  change.newData.assign(bytes != nullptr ? bytes : "",
                        bytes != nullptr ? size : 0);
  Node* node = Materialize(handle->path);
  Record(handle->path, node);
  const std::string upper = Upper(change.value);
  if (Node::Value* held = node->FindValue(upper)) {
    held->present = true;
    held->type = type;
    held->data = change.newData;
  } else {
    Node::Value value;
    value.name = change.value;
    value.upper = upper;
    value.type = type;
    value.data = change.newData;
    node->state.values.push_back(std::move(value));
  }
  journal_.push_back(std::move(change));
  return kRegSuccess;
}

long PreviewRegistry::DeleteValue(RegKey key, const char* name) {
  Handle* handle = nullptr;
  long rc = Check(key, &handle);
  if (rc != kRegSuccess) return rc;
  if (handle->access != RegAccess::kAll) return kRegAccessDenied;
  HeldChange change;
  change.kind = HeldChange::Kind::kDeleteValue;
  change.key = Join(handle->path);
  change.value = name != nullptr ? name : "";
  rc = Current(*handle, name, &change.hadOld, &change.oldType,
               &change.oldData);
  if (rc != kRegSuccess) return rc;
  if (!change.hadOld) return kRegNotFound;
  Node* node = Materialize(handle->path);
  Record(handle->path, node);
  const std::string upper = Upper(change.value);
  if (Node::Value* held = node->FindValue(upper)) {
    held->present = false;
    held->data.clear();
  } else {
    Node::Value value;
    value.name = change.value;
    value.upper = upper;
    value.present = false;
    node->state.values.push_back(std::move(value));
  }
  journal_.push_back(std::move(change));
  return kRegSuccess;
}

long PreviewRegistry::ChildNames(Handle& handle,
                                 std::vector<std::string>* names) {
  names->clear();
  Node* node = handle.path.empty() ? root_.get() : NodeAt(handle.path);
  if (handle.inner != nullptr) {
    char name[kNameBufferSize];
    for (uint32_t i = 0;; ++i) {
      const long rc = inner_.EnumKey(handle.inner, i, name, sizeof name);
      if (rc == kRegNoMoreItems) break;
      if (rc != kRegSuccess) return rc;
      if (node != nullptr) {
        auto it = node->children.find(Upper(name));
        // Deleted here, or made anew (listed below with the new ones).
        if (it != node->children.end() &&
            (!it->second->state.exists || it->second->state.hidesInner)) {
          continue;
        }
      }
      names->push_back(name);
    }
  }
  if (node == nullptr) return kRegSuccess;
  bool added = false;
  for (const auto& child : node->children) {
    if (child.second->state.exists && child.second->state.hidesInner) {
      names->push_back(child.second->state.name);
      added = true;
    }
  }
  if (added) {
    std::sort(names->begin(), names->end(),
              [](const std::string& a, const std::string& b) {
                return Upper(a) < Upper(b);
              });
  }
  return kRegSuccess;
}

long PreviewRegistry::EnumKey(RegKey key, uint32_t index, char* name,
                              uint32_t size) {
  Handle* handle = nullptr;
  long rc = Check(key, &handle);
  if (rc != kRegSuccess) return rc;
  Node* node = handle->path.empty() ? root_.get() : NodeAt(handle->path);
  if (node == nullptr || node->children.empty()) {
    if (handle->inner == nullptr) return kRegNoMoreItems;
    return inner_.EnumKey(handle->inner, index, name, size);
  }
  if (handle->namesVersion != version_) {
    rc = ChildNames(*handle, &handle->names);
    if (rc != kRegSuccess) return rc;
    handle->namesVersion = version_;
  }
  if (index >= handle->names.size()) return kRegNoMoreItems;
  const std::string& found = handle->names[index];
  if (found.size() + 1 > size) return kRegMoreData;
  std::memcpy(name, found.c_str(), found.size() + 1);
  return kRegSuccess;
}

long PreviewRegistry::EnumValue(RegKey key, uint32_t index, char* name,
                                uint32_t* nameSize, uint32_t* type, void* data,
                                uint32_t* dataSize) {
  Handle* handle = nullptr;
  long rc = Check(key, &handle);
  if (rc != kRegSuccess) return rc;
  if (nameSize == nullptr) return kRegInvalidParam;
  Node* node = handle->path.empty() ? root_.get() : NodeAt(handle->path);
  if (node == nullptr || node->state.values.empty()) {
    if (handle->inner == nullptr) return kRegNoMoreItems;
    return inner_.EnumValue(handle->inner, index, name, nameSize, type, data,
                            dataSize);
  }
  // The inner key's values as held, then the values new here.
  struct Shown {
    std::string name;
    uint32_t type;
    std::string data;
  };
  std::vector<Shown> shown;
  std::vector<std::string> seen;
  if (handle->inner != nullptr) {
    std::vector<char> innerName(16384);
    for (uint32_t i = 0;; ++i) {
      uint32_t length = static_cast<uint32_t>(innerName.size());
      uint32_t valueType = kRegNone;
      rc = inner_.EnumValue(handle->inner, i, innerName.data(), &length,
                            &valueType, nullptr, nullptr);
      if (rc == kRegNoMoreItems) break;
      if (rc != kRegSuccess) return rc;
      const std::string valueName(innerName.data(), length);
      const std::string upper = Upper(valueName);
      seen.push_back(upper);
      if (Node::Value* held = node->FindValue(upper)) {
        if (held->present) shown.push_back({valueName, held->type, held->data});
        continue;
      }
      Shown value{valueName, valueType, std::string()};
      rc = ReadWhole(inner_, handle->inner, valueName.c_str(), &value.type,
                     &value.data);
      if (rc != kRegSuccess) return rc;
      shown.push_back(std::move(value));
    }
  }
  for (const Node::Value& held : node->state.values) {
    if (!held.present) continue;
    if (std::find(seen.begin(), seen.end(), held.upper) != seen.end()) continue;
    shown.push_back({held.name, held.type, held.data});
  }
  if (index >= shown.size()) return kRegNoMoreItems;
  const Shown& value = shown[index];
  if (value.name.size() + 1 > *nameSize) return kRegMoreData;
  std::memcpy(name, value.name.c_str(), value.name.size() + 1);
  *nameSize = static_cast<uint32_t>(value.name.size());
  return CopyOut(value.type, value.data, type, data, dataSize);
}

long PreviewRegistry::DeleteKey(RegKey parent, const char* path) {
  Handle* from = nullptr;
  long rc = Check(parent, &from);
  if (rc != kRegSuccess) return rc;
  const std::vector<std::string> parts = Components(path);
  if (parts.empty()) return kRegAccessDenied;  // the key itself: refused
  const std::vector<std::string> full = Below(from->path, parts);
  RegKey opened = nullptr;
  rc = OpenKey(rootHandle_, Join(full).c_str(), RegAccess::kRead, &opened);
  if (rc != kRegSuccess) return rc;
  char probe[kNameBufferSize];
  const long sub = EnumKey(opened, 0, probe, sizeof probe);
  CloseKey(opened);
  if (sub != kRegNoMoreItems) {
    return sub == kRegSuccess || sub == kRegMoreData ? kRegAccessDenied : sub;
  }
  ++version_;
  std::vector<std::string> parentPath(full.begin(), full.end() - 1);
  Node* node = Materialize(parentPath);
  const std::string upper = Upper(parts.back());
  auto it = node->children.find(upper);
  Node* child = nullptr;
  if (it != node->children.end()) {
    child = it->second.get();
    if (!marks_.empty()) {
      Record(full, child);
      undo_.back().tookChildren = true;
      undo_.back().children = std::move(child->children);
    }
    child->children.clear();
  } else {
    Record(full, nullptr);
    std::unique_ptr<Node> made(new Node);
    made->state.name = parts.back();
    child = made.get();
    node->children.emplace(upper, std::move(made));
  }
  child->state.exists = false;
  child->state.hidesInner = true;
  child->state.incarnation = ++generation_;
  child->state.values.clear();
  HeldChange change;
  change.kind = HeldChange::Kind::kDeleteKey;
  change.key = Join(full);
  journal_.push_back(std::move(change));
  return kRegSuccess;
}

long PreviewRegistry::CloseKey(RegKey key) {
  Handle* handle = static_cast<Handle*>(key);
  if (handle == rootHandle_) return kRegSuccess;
  if (key == nullptr || handles_.erase(handle) == 0) return kRegInvalidHandle;
  if (handle->inner != nullptr) inner_.CloseKey(handle->inner);
  delete handle;
  return kRegSuccess;
}

long PreviewRegistry::Begin(std::unique_ptr<RegTransaction>* transaction) {
  transaction->reset();
  if (!marks_.empty()) return kRegInvalidParam;
  transaction->reset(new Transaction(*this));
  return kRegSuccess;
}

long PreviewRegistry::Apply() {
  if (!marks_.empty()) return kRegInvalidParam;
  failure_.clear();
  long result = kRegSuccess;
  size_t done = 0;
  // The key written last stays open for the writes after it.
  std::string openPath;
  ScopedKey open;
  for (const HeldChange& change : journal_) {
    long rc = kRegSuccess;
    const char* what = "";
    switch (change.kind) {
      case HeldChange::Kind::kCreateKey: {
        what = "create key";
        ScopedKey made;
        rc = inner_.CreateKey(inner_.Root(), change.key.c_str(),
                              made.Receive(inner_), nullptr);
        break;
      }
      case HeldChange::Kind::kDeleteKey:
        what = "delete key";
        open.Close();
        openPath.clear();
        rc = inner_.DeleteKey(inner_.Root(), change.key.c_str());
        break;
      case HeldChange::Kind::kSetValue:
      case HeldChange::Kind::kDeleteValue: {
        if (!open || openPath != change.key) {
          openPath = change.key;
          rc = change.key.empty()
                   ? kRegSuccess
                   : inner_.OpenKey(inner_.Root(), change.key.c_str(),
                                    RegAccess::kAll, open.Receive(inner_));
        }
        RegKey key = change.key.empty() ? inner_.Root() : open.get();
        if (rc != kRegSuccess) {
          what = "open key";
          openPath.clear();
          break;
        }
        if (change.kind == HeldChange::Kind::kSetValue) {
          what = "write value";
          rc = inner_.SetValue(key, change.value.c_str(), change.newType,
                               change.newData.data(),
                               static_cast<uint32_t>(change.newData.size()));
        } else {
          what = "delete value";
          rc = inner_.DeleteValue(key, change.value.c_str());
        }
        break;
      }
    }
    if (rc != kRegSuccess) {
      result = rc;
      failure_ = std::string(what) + " " + change.key +
                 (change.value.empty() ? std::string() : " " + change.value) +
                 ": " + (inner_.LastFailure().empty()
                             ? "code " + std::to_string(rc)
                             : inner_.LastFailure());
      break;
    }
    ++done;
  }
  open.Close();
  journal_.erase(journal_.begin(),
                 journal_.begin() + static_cast<std::ptrdiff_t>(done));
  if (result == kRegSuccess) {
    root_.reset(new Node);
    ++version_;
  }
  return result;
}
