// The registry view chosen for the machine's registry (registry_view.h),
// the words that name a view, and the line that reports a server found in
// both views. The same on every platform: only registry_win32.cc acts on
// the choice and sets the line.
#include "platform/registry_view.h"

#include <cstring>

#include "platform/error_line.h"
#include "platform/registry.h"

namespace {

RegView selectedView = RegView::kAutomatic;

// The line ReportMachineView() writes, and whether it has.
std::string machineViewNotice;
bool machineViewReported = false;

const char* ViewName(RegView view) {
  return view == RegView::k64Bit ? "64-bit" : "32-bit";
}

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

RegViewChoice ChooseRegView(const RegViewFacts& facts) {
  if (!facts.twoViews) return {facts.own, false};
  if (facts.requested != RegView::kAutomatic) return {facts.requested, false};
  if (facts.serverIn64 && !facts.serverIn32) return {RegView::k64Bit, false};
  return {RegView::k32Bit, facts.serverIn32 && facts.serverIn64};
}

std::string BothViewsNotice(RegView used) {
  const RegView other =
      used == RegView::k64Bit ? RegView::k32Bit : RegView::k64Bit;
  return std::string(
             "registry: the server's configuration is in both the 32-bit "
             "and the 64-bit registry view; using the ") +
         ViewName(used) + " view (DOVRELIN_REGISTRY_VIEW=" +
         (other == RegView::k64Bit ? "64" : "32") + " chooses the " +
         ViewName(other) + " one)";
}

void SetMachineViewNotice(const std::string& text) {
  machineViewNotice = text;
}

void Registry::SelectMachineView(RegView view) { selectedView = view; }

RegView Registry::SelectedMachineView() { return selectedView; }

void Registry::ReportMachineView() {
  if (machineViewReported || machineViewNotice.empty()) return;
  machineViewReported = true;
  WriteErrorLine(machineViewNotice);
}
