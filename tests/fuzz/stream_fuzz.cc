// Fuzz target: the command interpreter. The input is a command stream, run
// as standard input is run, with the real operations on an in-memory
// registry.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "cli/front_end.h"
#include "config/server_config.h"
#include "platform/registry.h"
#include "tests/fuzz/fuzz_registry_fixture.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzfixture::Silence();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  MemoryRegistry registry;
  fuzzfixture::Fill(registry);
  ServerConfig server(registry);
  ServerOperations operations(server);
  FrontEnd frontEnd(server, operations);
  server.GetDefaultHostName(frontEnd.currentHost, sizeof frontEnd.currentHost);
  std::FILE* input = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (input == nullptr) return 0;
  RunInputStream(frontEnd, input, false);
  std::fclose(input);
  return 0;
}
