// Times dovrelin-reg's import of .reg texts that grow in one direction, to
// show that the cost grows with the input's size and not with its square:
//   hex    one REG_BINARY value whose hex list goes on over N lines;
//   deep   one key line naming a path N levels deep (refused past the
//          registry's depth limit, after reading the whole line).
// Each text is parsed and applied to an in-memory registry; the time per
// line (hex) or per level (deep) should stay flat as N doubles.
//
// Usage: import_bench [--max N]   (default N = 160000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/registry.h"
#include "tools/reg_tool.h"

namespace {

std::string HexText(size_t lines) {
  std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Bench]\n";
  text += "\"Blob\"=hex:00,\\\n";
  for (size_t i = 1; i < lines; ++i) text += "  01,02,03,04,05,06,07,08,\\\n";
  text += "  ff\n";
  return text;
}

std::string DeepText(size_t levels) {
  std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software";
  for (size_t i = 1; i < levels; ++i) text += "\\k";
  text += "]\n";
  return text;
}

double Seconds(const std::string& text) {
  MemoryRegistry registry;
  std::string err;
  auto start = std::chrono::steady_clock::now();
  ImportRegText(registry, text, "bench.reg", &err);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

}  // namespace

int main(int argc, char** argv) {
  size_t max = 160000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--max") == 0) {
      max = std::strtoul(argv[i + 1], nullptr, 10);
    }
  }
  std::printf("%-6s %10s %10s %14s\n", "kind", "N", "seconds", "us per N");
  for (size_t n = max / 16; n <= max; n *= 2) {
    double s = Seconds(HexText(n));
    std::printf("%-6s %10zu %10.3f %14.3f\n", "hex", n, s, 1e6 * s / n);
  }
  for (size_t n = max / 16; n <= max; n *= 2) {
    double s = Seconds(DeepText(n));
    std::printf("%-6s %10zu %10.3f %14.3f\n", "deep", n, s, 1e6 * s / n);
  }
  return 0;
}
