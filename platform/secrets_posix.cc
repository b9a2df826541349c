// The Linux guards of platform/secrets.h: not dumpable, no core file, and
// explicit_bzero for wiping.
#include "platform/secrets.h"

#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>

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
