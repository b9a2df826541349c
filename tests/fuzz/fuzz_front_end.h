// What the command fuzz targets run against: the real front end and
// operations on a small in-memory registry, a server whose default host
// "sales" keeps no user directories (nothing is created on disk), with two
// users, and a second host "support". Everything the fuzz targets print
// goes to /dev/null.
#ifndef DOVRELIN_TESTS_FUZZ_FUZZ_FRONT_END_H_
#define DOVRELIN_TESTS_FUZZ_FUZZ_FRONT_END_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cli/front_end.h"
#include "cli/server_operations.h"
#include "cli/session.h"
#include "config/host_config.h"
#include "config/server_config.h"
#include "platform/registry.h"
#include "users/user_account.h"
#include "platform/testing/memory_registry.h"

namespace fuzzfixture {

inline void SetText(Registry& registry, const char* path, const char* name,
                    const char* text) {
  RegKey key = nullptr;
  if (registry.CreateKey(registry.Root(), path, &key, nullptr) != kRegSuccess) {
    std::abort();
  }
  registry.SetValue(key, name, kRegSz, text,
                    static_cast<uint32_t>(std::strlen(text) + 1));
  registry.CloseKey(key);
}

inline void SetNumber(Registry& registry, const char* path, const char* name,
                      uint32_t value) {
  RegKey key = nullptr;
  if (registry.CreateKey(registry.Root(), path, &key, nullptr) != kRegSuccess) {
    std::abort();
  }
  registry.SetValue(key, name, kRegDword, &value, sizeof value);
  registry.CloseKey(key);
}

inline void Fill(Registry& registry) {
  constexpr char kDomains[] = "Software\\Orvane\\Kestrix\\Domains\\";
  SetText(registry, "Software\\Orvane\\Kestrix\\Global", "HostName", "sales");
  for (const char* host : {"sales", "support"}) {
    const std::string key = std::string(kDomains) + host;
    SetNumber(registry, key.c_str(), "FtpFlags", HF_NO_USER_DIRS);
    SetText(registry, key.c_str(), "FtpTopDirectory",
            "/nonexistent/dovrelin-fuzz");
  }
  const std::string users = std::string(kDomains) + "sales\\Users\\";
  SetText(registry, (users + "john").c_str(), "FullName", "John Smith");
  SetNumber(registry, (users + "john").c_str(), "FtpFlags",
            UF_HOSTADM | UF_DISABLED);
  SetText(registry, (users + "mary").c_str(), "FullName", "Mary, \"M\"");
}

// Output to /dev/null; a fixed default password (no random source).
inline void Silence() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  setenv("DOVRELIN_DEFAULT_PASSWORD", "fuzz-pw", 1);
}

// A fresh front end on a fresh registry, for one input.
class FuzzFrontEnd {
 public:
  FuzzFrontEnd() {
    Fill(registry_);
    server_.reset(new ServerConfig(registry_));
    session_.reset(new Session(*server_));
    operations_.reset(new ServerOperations(*session_));
    frontEnd_.reset(new FrontEnd(*session_, *operations_));
    server_->GetDefaultHostName(frontEnd_->currentHost,
                                sizeof frontEnd_->currentHost);
  }
  FrontEnd& get() { return *frontEnd_; }

 private:
  MemoryRegistry registry_;
  std::unique_ptr<ServerConfig> server_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<ServerOperations> operations_;
  std::unique_ptr<FrontEnd> frontEnd_;
};

}  // namespace fuzzfixture

#endif  // DOVRELIN_TESTS_FUZZ_FUZZ_FRONT_END_H_
