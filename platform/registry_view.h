// Which registry view of 64-bit Windows the machine's registry works in,
// decided from plain facts so that the decision is the same for both builds
// and can be tested on every platform. registry_win32.cc gathers the facts
// and acts on the choice; other platforms have one view and never ask.
//
// The server is a 32-bit program, so its configuration is in the 32-bit
// view. Both builds therefore work there unless they are told otherwise
// (--view, DOVRELIN_REGISTRY_VIEW) or only the 64-bit view holds the
// server's product key (someone put it there on purpose). A 64-bit build
// that preferred its own view would write a new host where the server never
// looks, and where both views hold the key the two builds of one package
// would list different users.
#ifndef DOVRELIN_PLATFORM_REGISTRY_VIEW_H_
#define DOVRELIN_PLATFORM_REGISTRY_VIEW_H_

#include <string>

#include "platform/registry.h"

// What the choice depends on.
struct RegViewFacts {
  // The program's own view: k32Bit for the 32-bit build, k64Bit for the
  // 64-bit one.
  RegView own = RegView::k32Bit;
  // The machine has both views (64-bit Windows). 32-bit Windows has only
  // the one, whatever the program asks for.
  bool twoViews = true;
  // The 32-bit and the 64-bit view hold a server product key
  // (kServerProductKeys).
  bool serverIn32 = false;
  bool serverIn64 = false;
  // The view asked for (--view, or DOVRELIN_REGISTRY_VIEW when it is 32 or
  // 64); kAutomatic when neither asks.
  RegView requested = RegView::kAutomatic;
};

struct RegViewChoice {
  RegView view;  // k32Bit or k64Bit, never kAutomatic
  // Chosen without being asked while both views hold the server's product
  // key: the program says so on standard error (MachineViewNotice).
  bool serverInBoth;
};

// The view asked for; else the 64-bit view when only it holds the server's
// product key; else the 32-bit view. On a machine with one view: the
// program's own. The program's own bitness changes nothing on a machine
// with two views.
RegViewChoice ChooseRegView(const RegViewFacts& facts);

// The line (without the program's name) that says both views hold the
// server's product key and names the view `used`:
// "registry: the server's configuration is in both the 32-bit and the
// 64-bit registry view; using the 32-bit view (DOVRELIN_REGISTRY_VIEW=64
// chooses the 64-bit one)".
std::string BothViewsNotice(RegView used);

// Keeps the line Registry::ReportMachineView() writes; the machine's
// registry sets it when it chooses its view (empty: nothing to say).
void SetMachineViewNotice(const std::string& text);

#endif  // DOVRELIN_PLATFORM_REGISTRY_VIEW_H_
