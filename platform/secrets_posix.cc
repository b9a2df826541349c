// The Linux guards of platform/secrets.h: not dumpable, no core file, and
// explicit_bzero for wiping.
#include "platform/secrets.h"

#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal's settings while its echo is off.
struct termios savedTerminal;

}  // namespace

bool HideInputEcho() {
  if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return false;
  struct termios quiet = savedTerminal;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
  return tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
}

void RestoreInputEcho() {
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
}

bool ProtectProcessSecrets() {
  // Not dumpable: no core dump, and no other process of the same user may
  // attach to it or read its memory through /proc.
  const bool notDumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  struct rlimit none = {0, 0};
  const bool noCore = setrlimit(RLIMIT_CORE, &none) == 0;
  return notDumpable && noCore;
}

bool ProcessSecretsProtected() {
  struct rlimit core = {};
  return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 &&
         getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 &&
         core.rlim_max == 0;
}

void WipeMemory(void* data, size_t size) {
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}
