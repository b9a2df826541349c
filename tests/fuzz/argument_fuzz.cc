// Fuzz target: the argument scan. The input is split at NUL bytes into the
// arguments of one command line (at most kMaxArguments), run with the real
// operations on an in-memory registry. Command lines that name a command
// file ("-f") are passed over: the stream target covers what a file holds,
// and the fuzzer must not open files of its own choosing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/front_end.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_front_end.h"

namespace {

constexpr size_t kMaxArguments = 64;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzfixture::Silence();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1, "dovrelin");
  std::string word;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '\0') {
      words.push_back(word);
      word.clear();
      if (words.size() > kMaxArguments) return 0;
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  for (const std::string& w : words) {
    if (w.size() == 2 && (w[0] == '-' || w[0] == '/') &&
        LowerAscii(w[1]) == 'f') {
      return 0;
    }
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);

  fuzzfixture::FuzzFrontEnd frontEnd;
  RunCommandLine(frontEnd.get(), static_cast<int>(words.size()), argv.data());
  return 0;
}
