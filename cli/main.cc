// dovrelin: maintains the user lists of the Ferrox Server's hosts.
#include "cli/front_end.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  SetUpStdout();
  return ExitStatusFor(DovrelinMain(argc, argv));
}
