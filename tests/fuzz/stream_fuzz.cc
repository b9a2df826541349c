// Fuzz target: the command interpreter. The input is a command stream, run
// as standard input is run, with the real operations on an in-memory
// registry.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "cli/front_end.h"
#include "cli/interpreter.h"
#include "tests/fuzz/fuzz_front_end.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzfixture::Silence();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzzfixture::FuzzFrontEnd frontEnd;
  std::FILE* input = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (input == nullptr) return 0;
  RunInputStream(frontEnd.get(), input, false);
  std::fclose(input);
  return 0;
}
