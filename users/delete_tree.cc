// Removing a user's directory with everything in it (its registry key goes
// with ServerConfig::DeleteKeyTree, config/server_config.cc).
#include <cstring>
#include <string>

#include "platform/system.h"
#include "users/user_account.h"

namespace {

// Removes everything in `path` and then the directory itself; its entries'
// kinds come from the listing, so links are never followed.
int RemoveTree(const char* path);

struct DirectoryWalk {
  const char* path;
};

void RemoveEntry(const char* name, DirEntryKind kind, void* context) {
  const DirectoryWalk* walk = static_cast<const DirectoryWalk*>(context);
  // Always joined with a separator, even after one that ends the path.
  std::string child(walk->path);
  child += PathSeparator();
  child += name;
  if (kind == DirEntryKind::kDirectory) {
    RemoveTree(child.c_str());
  } else {
    // Files, and links as themselves: what a link points to stays.
    RemoveFileOrLink(child.c_str());
  }
}

int RemoveTree(const char* path) {
  DirectoryWalk walk{path};
  ListDirectory(path, RemoveEntry, &walk);
  return RemoveEmptyDirectory(path) ? 1 : 0;
}

struct LinkCheck {
  const char* name;
  bool isLink;
};

void MatchLink(const char* name, DirEntryKind kind, void* context) {
  LinkCheck* check = static_cast<LinkCheck*>(context);
  if (kind == DirEntryKind::kLink && std::strcmp(name, check->name) == 0) {
    check->isLink = true;
  }
}

// True when the last component of `path` is a link (found as such in its
// parent's listing); `bare` receives the path without trailing separators.
bool IsLink(const char* path, std::string* bare) {
  std::string text(path);
  while (text.size() > 1 && IsPathSeparator(text.back())) text.pop_back();
  *bare = text;
  size_t cut = text.size();
  while (cut > 0 && !IsPathSeparator(text[cut - 1])) --cut;
  std::string leaf = text.substr(cut);
  if (leaf.empty() || leaf == "." || leaf == "..") return false;
  std::string parent = cut == 0 ? std::string(".") : text.substr(0, cut);
  LinkCheck check{leaf.c_str(), false};
  ListDirectory(parent.c_str(), MatchLink, &check);
  return check.isLink;
}

}  // namespace

int DeleteDirectoryTree(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  // A user's directory that is itself a link is removed as a link; what it
  // points to lies outside the tree.
  std::string bare;
  if (IsLink(path, &bare)) return RemoveFileOrLink(bare.c_str()) ? 1 : 0;
  return RemoveTree(path);
}
