// TEMPORARY link stubs, removed as the real files land.
#include "config/host_config.h"
#include "config/key_paths.h"
#include "config/server_config.h"
#include "config/text.h"

// Yields an empty path: the first byte is terminated when there is room, and the pointer comes
// back as given, null included.
char* BuildKeyPath(char* buffer, RegPathKind, const char*, const char*, size_t capacity) {
  if (buffer && capacity) buffer[0] = '\0';
  return buffer;
}
ServerConfig::ServerConfig() : ServerConfig(Registry::Machine()) {}
ServerConfig::ServerConfig(Registry& r) : registry(r), registryRoot(r.Root()) {}
ServerConfig::~ServerConfig() = default;
void ServerConfig::LoadGlobalSettings() {}
void ServerConfig::GetDefaultHostName(char*, size_t) {}
// The openers from here to OpenPath ignore their arguments and return 13, so the caller's key is
// left as it was.
long ServerConfig::OpenGlobalKey(RegKey*, uint32_t) { return 13; }
long ServerConfig::OpenHostKey(RegKey*, const char*, uint32_t) { return 13; }
long ServerConfig::OpenAddressKey(RegKey*, const char*, uint32_t) { return 13; }
long ServerConfig::OpenUserKey(RegKey*, const char*, const char*, uint32_t) { return 13; }
long ServerConfig::OpenPath(const char*, uint32_t, RegKey*) { return 13; }
// Unlike the openers, this one passes the key on to the registry.
void ServerConfig::CloseKey(RegKey key) { registry.CloseKey(key); }
// The three host lookups return null and leave the cursor unwritten, so a walk ends before its
// first host.
HostConfig* ServerConfig::OpenHost(const char*) { return nullptr; }
HostConfig* ServerConfig::FirstHost(int32_t*) { return nullptr; }
HostConfig* ServerConfig::NextHost(int32_t*) { return nullptr; }
int ServerConfig::IsLocalAddress(const char*) { return 0; }
// The kind tag stays 0 here, and a null name leaves the name empty.
HostConfig::HostConfig(const char* n, ServerConfig* s) { SetName(n); parent = s; }
HostConfig::~HostConfig() = default;
ServerConfig* HostConfig::Server() const { return static_cast<ServerConfig*>(parent); }
void HostConfig::LoadValues() {}
void HostConfig::SetAddress(const char*) {}
void HostConfig::SetTopDirectory(const char*) {}
