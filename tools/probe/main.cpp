// tovrel-probe: drives the engine without the GUI, for tests, benchmarks and debugging.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/ipc/Ipc.h"
#include "tools/probe/Probe.h"

namespace {

// The session commands run in tovrel-probe-session beside this program, which takes
// this process over (same command line, output and exit status); without it they are
// not known, as in a build without Qt.
int RunSession(char** argv) {
  const std::filesystem::path dir = tovrel::ipc::OwnExecutableDir();
  const std::string program = (dir / "tovrel-probe-session").string();
  if (!dir.empty()) {
    argv[0] = const_cast<char*>(program.c_str());
    ::execv(program.c_str(), argv);
    if (errno != ENOENT) {
      std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(errno));
      return tovrel::probe::kExitFailure;
    }
  }
  tovrel::probe::Usage();
  return tovrel::probe::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tovrel::probe;
  Args args;
  if (!ParseCommandLine(argc, argv, args)) return kExitUsage;
  const auto& p = args.positional;
  if (p.size() == 3 && p[0] == "scan" && (p[1] == "deleted" || p[1] == "formatted"))
    return ScanVolume(args, p[1] == "formatted");
  if (p.size() == 3 && p[0] == "scan" && p[1] == "deep") return ScanDeep(args);
  if (p.size() == 2 && p[0] == "recover") return Recover(args);
  if (p.size() == 1 && p[0] == "disks") return Disks(args);
  if (p.size() == 2 && p[0] == "rtf") return Rtf(args);
  if (p.size() == 2 && p[0] == "preview") return Preview(args);
  if (p.size() == 2 && p[0] == "thumbnail") return Thumbnail(args);
  if (IsSessionCommand(args)) return RunSession(argv);
  Usage();
  return kExitUsage;
}
