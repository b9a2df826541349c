// The registry view chosen for the machine's registry, and the words that
// name a view. The same on every platform: only registry_win32.cc acts on
// the choice.
#include <cstring>

#include "platform/registry.h"

namespace {

RegView selectedView = RegView::kAutomatic;

}  // namespace

bool ParseRegView(const char* text, RegView* view) {
  if (text == nullptr || view == nullptr) return false;
  if (std::strcmp(text, "32") == 0) {
    *view = RegView::k32Bit;
    return true;
  }
  if (std::strcmp(text, "64") == 0) {
    *view = RegView::k64Bit;
    return true;
  }
  return false;
}

void Registry::SelectMachineView(RegView view) { selectedView = view; }

RegView Registry::SelectedMachineView() { return selectedView; }
