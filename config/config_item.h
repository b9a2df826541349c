// ConfigItem: the base of every configuration object (the server context,
// a host, a user account). It carries a kind tag, a non-owning parent link, a
// reference count, a flags word and a name, and a small table of virtual
// operations, declared in this order: SetName, the destructor, SetFlags,
// GetFlags.
//
// Single-threaded; only the reference count is changed atomically.
#ifndef DOVRELIN_CONFIG_CONFIG_ITEM_H_
#define DOVRELIN_CONFIG_CONFIG_ITEM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

// Size of an object's name, terminator included (255 characters).
constexpr size_t kItemNameSize = 256;

// Kind tags set by each class's constructor.
constexpr uint32_t kKindServerConfig = 0x00010355;
constexpr uint32_t kKindHostConfig = 0x00020314;
constexpr uint32_t kKindUserAccount = 0x00041432;

class ConfigItem {
 public:
  ConfigItem();
  ConfigItem(const ConfigItem&) = delete;
  ConfigItem& operator=(const ConfigItem&) = delete;

  // Copies at most 255 characters of `text` into the name; null: unchanged.
  virtual void SetName(const char* text);
  // Sets the kind tag to 0 and the parent to null.
  virtual ~ConfigItem();
  virtual void SetFlags(uint32_t value);
  virtual uint32_t GetFlags() const;

  // Decrements the reference count atomically; destroys the object through
  // its virtual destructor when the new count is 0 or less.
  void Release();

  uint32_t kindTag = 0;
  ConfigItem* parent = nullptr;  // not owned
  std::atomic<int32_t> referenceCount{1};
  uint32_t flags = 0;
  char name[kItemNameSize] = {};
};

#endif  // DOVRELIN_CONFIG_CONFIG_ITEM_H_
