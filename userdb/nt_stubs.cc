// TEMPORARY link stubs, removed as the real files land.
#include "config/host_config.h"
UserAccount* HostConfig::FindNtUser(const char*, int) { return nullptr; }
UserAccount* HostConfig::NextNtUser(int32_t*) { return nullptr; }
