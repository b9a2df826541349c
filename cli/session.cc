// Session: the registry it reaches and the end of its group of changes.
#include "cli/session.h"

#include "cli/change_group.h"
#include "config/server_config.h"

Registry& Session::registry() const { return server_.registry; }

void Session::EndGroup() {
  if (group_ != nullptr) group_->End();
}
