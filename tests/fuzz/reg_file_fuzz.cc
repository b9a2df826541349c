// Fuzz target: .reg files. A file that imports is exported; the export must
// import again and export to the very same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry.h"
#include "tools/reg_file.h"
#include "tools/reg_tool.h"

namespace {

// The fuzzer notices only a crash, so a broken round trip is printed and then turned into an
// abort.
[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string err;
  MemoryRegistry first;
  // A refusal is a valid outcome and ends the run. What a failed import may have left in the
  // registry is not looked at.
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
  // Only the two exports are compared, never the input: one content can be spelled in many ways,
  // for instance with comments, blank lines or a hex list split differently.
  if (again != exported) {
    Fail("import, export, import gave another text",
         exported + "\n----\n" + again);
  }
  return 0;
}
