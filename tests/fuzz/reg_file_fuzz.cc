// Fuzz target: .reg files. Read in small pieces, a file must give what it
// gives read whole (entries or fault). A file that imports is exported; the
// export must import again and export to the very same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry.h"
#include "tools/reg_file.h"
#include "tools/reg_tool.h"
#include "platform/testing/memory_registry.h"

namespace {

// The fuzzer notices only a crash, so a broken round trip is printed and then turned into an
// abort.
[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
  std::abort();
}

// What reading `bytes` in pieces of `piece` bytes (0: whole) gives, written
// plainly.
std::string ReadInPieces(const std::string& bytes, size_t piece) {
  RegMemorySource source(bytes, piece);
  std::string out;
  RegEntrySink sink = [&out](RegEntry& e) {
    out += std::to_string(static_cast<int>(e.kind)) + " " +
           std::to_string(e.line) + " " + e.keyPath + "|" + e.name + "|" +
           std::to_string(e.type) + "|" +
           std::string(e.data.begin(), e.data.end()) + "\n";
    return true;
  };
  RegParseError error;
  RegReadResult result = ReadRegText(source, sink, &error);
  out += std::to_string(static_cast<int>(result)) + " " +
         std::to_string(error.line) + " " + error.message;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string whole = ReadInPieces(bytes, 0);
  const std::string pieces = ReadInPieces(bytes, 1 + size % 7);
  if (pieces != whole) {
    Fail("a text read in pieces gave another result", whole + "\n----\n" +
                                                           pieces);
  }
  std::string err;
  MemoryRegistry first;
  if (ImportRegText(first, bytes, "input", &err) != kRegToolOk) return 0;
  std::string exported;
  if (ExportRegKey(first, kRegRootName, &exported, &err) != kRegToolOk) {
    Fail("an imported registry does not export", err);
  }
  MemoryRegistry second;
  if (ImportRegText(second, exported, "export", &err) != kRegToolOk) {
    Fail("an export does not import", err + "\n" + exported);
  }
  std::string again;
  if (ExportRegKey(second, kRegRootName, &again, &err) != kRegToolOk) {
    Fail("a re-imported export does not export", err);
  }
  if (again != exported) {
    Fail("import, export, import gave another text",
         exported + "\n----\n" + again);
  }
  return 0;
}
