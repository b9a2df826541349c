// HostConfig: the host record, loading its values from a host (or address)
// key, and its top directory and address setters.
#include "config/host_config.h"

#include <cstring>

#include "config/reg_values.h"
#include "config/server_config.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

constexpr size_t kMaxAddressChars = kAddressSize - 1;           // 19
constexpr size_t kMaxTopDirectoryChars = kTopDirectorySize - 1;  // 256

bool IsUncPath(const char* path) {
  return (path[0] == '\\' && path[1] == '\\') ||
         (path[0] == '/' && path[1] == '/');
}

}  // namespace

HostConfig::HostConfig(const char* hostName, ServerConfig* server) {
  kindTag = kKindHostConfig;
  SetName(hostName);
  parent = server;
}

// The user source goes first (it reads the host while it gives back what it
// holds), then the record.
HostConfig::~HostConfig() { users.reset(); }

ServerConfig* HostConfig::Server() const {
  return static_cast<ServerConfig*>(parent);
}

void HostConfig::LoadValues() {
  ServerConfig* server = Server();
  if (server == nullptr || !hostKey) return;
  Registry& reg = server->registry;
  RegKey key = hostKey.get();

  // The "TopDir" fallback looks at the flags as they stand before this load.
  const uint32_t flagsBefore = GetFlags();
  if (!ReadTextValue(reg, key, "FtpTopDirectory", topDirectory,
                     sizeof topDirectory) &&
      (flagsBefore & HF_MAIL_USERS) != 0) {
    ReadTextValue(reg, key, "TopDir", topDirectory, sizeof topDirectory);
  }
  ReadTextValue(reg, key, "Address", address, sizeof address);

  uint32_t value = 0;
  if (ReadNumberValue(reg, key, "FtpFlags", &value)) SetFlags(value);
  ReadNumberValue(reg, key, "FtpMaxFiles", &maxFiles);

  char spaceText[kMaxSpaceTextSize];
  if (ReadTextValue(reg, key, "FtpMaxSpace", spaceText, sizeof spaceText)) {
    maxSpace = ParseDecimal64(spaceText);
  }
  ReadNumberValue(reg, key, "FtpTimeout", &timeout);
  ReadNumberValue(reg, key, "FtpMaxConnect", &maxConnect);
  if (ReadNumberValue(reg, key, "FtpMaxAnonConnect", &maxAnonConnect) &&
      maxAnonConnect > maxConnect) {
    maxAnonConnect = maxConnect;
  }
  ReadTextValue(reg, key, "FtpExtAuthDLL", extAuthLibrary,
                sizeof extAuthLibrary);
  ReadTextValue(reg, key, "FtpExtAuthDSN", extAuthDsn, sizeof extAuthDsn);
  ReadTextValue(reg, key, "FtpExtAuthTable", extAuthTable,
                sizeof extAuthTable);
  ReadTextValue(reg, key, "FtpNTDomain", ntDomain, sizeof ntDomain);
  ReadTextValue(reg, key, "FtpNTController", ntController,
                sizeof ntController);
}

void HostConfig::SetAddress(const char* text) {
  if (text == nullptr) return;
  CopyTextMax(address, sizeof address, text, kMaxAddressChars);
}

void HostConfig::SetTopDirectory(const char* path) {
  if (path == nullptr) return;
  char previous[kTopDirectorySize];
  CopyText(previous, sizeof previous, topDirectory);

  // A network path is kept as written. One too long for the field is not
  // taken: cut, it would name another directory.
  if (IsUncPath(path)) {
    if (strnlen(path, kMaxTopDirectoryChars + 1) <= kMaxTopDirectoryChars) {
      CopyText(topDirectory, sizeof topDirectory, path);
    }
    return;
  }
  uint32_t length = GetFullPath(path, static_cast<uint32_t>(kTopDirectorySize),
                                topDirectory);
  if (length == 0 || length >= kTopDirectorySize) {
    CopyText(topDirectory, sizeof topDirectory, previous);
  }
}
