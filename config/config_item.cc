#include "config/config_item.h"

#include "platform/text.h"

ConfigItem::ConfigItem() = default;

void ConfigItem::SetName(const char* text) {
  if (text == nullptr) return;
  CopyText(name, sizeof name, text);
}

ConfigItem::~ConfigItem() {
  kindTag = 0;
  parent = nullptr;
}

void ConfigItem::SetFlags(uint32_t value) { flags = value; }

uint32_t ConfigItem::GetFlags() const { return flags; }

void ConfigItem::Release() {
  // fetch_sub returns the count before the change, hence the minus one: 1 gives 0 and deletes.
  if (referenceCount.fetch_sub(1) - 1 <= 0) delete this;
}
