// dovrelin-reg: the registry tool. Everything but the process's own streams
// and its log lives in reg_tool.cc (the log's record: reg_change_log.cc).
#include <cstdio>
#include <string>
#include <vector>

#include "cli/change_log.h"
#include "platform/binary_stdin.h"
#include "platform/registry.h"
#include "platform/secrets.h"
#include "platform/system.h"
#include "platform/system_log.h"
#include "tools/reg_change_log.h"
#include "tools/reg_tool.h"

namespace {

constexpr size_t kStdinChunkSize = 65536;

bool ReadAllStdin(std::string* bytes) {
  if (!SetStdinBinary()) return false;
  bytes->clear();
  std::vector<char> chunk(kStdinChunkSize);
  for (;;) {
    size_t n = std::fread(chunk.data(), 1, chunk.size(), stdin);
    bytes->append(chunk.data(), n);
    if (n < chunk.size()) break;
  }
  return std::ferror(stdin) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Imports and exports carry the stored password forms: no dump of them.
  ProtectProcessSecrets();
  SetUpStdout();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::string out;
  std::string err;
  RegView view = RegView::kAutomatic;
  int status = TakeRegToolOptions(&args, &view, &err);
  if (status == kRegToolOk) {
    // Before the first use of the machine's registry, which fixes its view.
    Registry::SelectMachineView(view);
    bool reachesServer = false;
    RegChanges changes;
    status = RunRegTool(args, Registry::Machine(), ReadAllStdin, &out, &err,
                        &reachesServer, &changes);
    // An import or a delete that changed something leaves its record, under
    // the event source the installer registers for both programs.
    if (!changes.empty()) LogRegChanges(*OpenSystemLog(kChangeLogProgram), changes);
    // Where both views hold the server: the line that says which one the
    // command worked in, for commands on the server's configuration only.
    if (reachesServer) Registry::ReportMachineView();
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (std::fflush(stdout) != 0 && status == 0) {
    err += "dovrelin-reg: cannot write standard output\n";
    status = 1;
  }
  std::fwrite(err.data(), 1, err.size(), stderr);
  return status;
}
