// dovrelin: maintains the user lists of the Ferrox Server's hosts.
#include "cli/front_end.h"
#include "platform/secrets.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  // Any run may be handed a password (its arguments, a command stream):
  // from the start the process leaves no dump that could hold one.
  ProtectProcessSecrets();
  SetUpStdout();
  return ExitStatusFor(DovrelinMain(argc, argv));
}
