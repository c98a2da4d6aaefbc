#pragma once
// The two kinds of the probe's recover command.
#include <optional>
#include <string>

#include "tools/probe/Probe.h"

namespace tovrel::probe {

// The outcome of one save: the exit code (kExitUsage before anything was tried), the
// engine's completion text, and the errno of a failed create or write of the target.
struct SaveAnswer {
  int exit = kExitOk;
  std::optional<std::string> error;
  int saveError = 0;
};

// Saves the found file of --record or --deep-record to `out` (a file that does not exist yet).
SaveAnswer RecoverDeleted(const Args& args, const std::string& source, const std::string& out);
SaveAnswer RecoverDeep(const Args& args, const std::string& source, const std::string& out);

}  // namespace tovrel::probe
