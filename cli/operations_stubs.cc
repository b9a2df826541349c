// TEMPORARY link stubs, removed as the real file lands.
#include "cli/operations.h"
// Every stub ignores its arguments and yields 0, so a caller sees success from the changing
// operations and "nothing found" from the listings, while nothing is printed, stored or logged.
int AddUserCmd(ServerConfig&, const char*, const char*, const char*, const char*, int32_t, int32_t, int64_t) { return 0; }
int ModifyUserCmd(ServerConfig&, const char*, const char*, const char*, const char*, int32_t, int32_t, int32_t, int64_t) { return 0; }
int DeleteUserCmd(ServerConfig&, const char*, const char*) { return 0; }
int ModifyAllCmd(ServerConfig&, const char*, int32_t, int32_t, int32_t, int64_t) { return 0; }
int ListUserCmd(ServerConfig&, const char*, const char*, bool) { return 0; }
int ListUsersCmd(ServerConfig&, const char*, bool) { return 0; }
