// recover: writes one found file through the engine's recovery dispatcher.
#include <cerrno>
#include <cstdio>

#include "engine/disk/JsonText.h"
#include "engine/volumes/NSFileRecovery.h"
#include "platform/device/Device.h"
#include "platform/system/UserIdentity.h"
#include "tools/probe/Probe.h"
#include "tools/probe/Recover.h"

namespace tovrel::probe {

SaveAnswer RecoverDeleted(const Args& args, const std::string& source, const std::string& out) {
  auto json = ParseJsonObject(*args.option("record"));
  if (!json) {
    std::fprintf(stderr, "--record is not a JSON object\n");
    return {kExitUsage, std::nullopt, 0};
  }
  auto model = NSDeletedFileModel::JsonToObj(*json);
  std::string kind, type;
  if (!ResolveKind(args, source, kind, type)) return {kExitFailure, std::string(kScanFailureNoAccess), 0};
  uint64_t mode = 1;
  if (auto m = args.option("mode"); m && (!ParseU64(*m, mode) || (mode != 1 && mode != 2))) return {kExitUsage, std::nullopt, 0};
  std::string root = args.option("root").value_or("/");
  if (root.empty() || root.back() != '/') root += '/';
  NSFileRecovery recovery;
  SaveAnswer answer{kExitFailure, std::string("no reader for volume kind " + kind), 0};
  // The readers save on this thread and answer on it.
  device::ClearSaveError();
  recovery.SaveDeleteFile(model, out, source, root, kind, type, mode, nullptr,
                          [&answer](const std::optional<std::string>& e) {
                            answer = {e ? kExitFailure : kExitOk, e, e ? device::LastSaveError() : 0};
                          });
  return answer;
}

int Recover(const Args& args) {
  auto out = args.option("out");
  if (!out || (!args.option("record") && !args.option("deep-record"))) return kExitUsage;
  const std::string& source = args.positional[1];
  // The engine makes the file new (never through a link, never over a file) with the
  // rights of the user who called the probe through sudo or pkexec.
  const auto writer = OutputWriter();
  if (writer && writer->noWriter) {
    std::fprintf(stderr, "cannot write %s: %s\n", out->c_str(), sys::kNoWriterMessage);
    return kExitFailure;
  }
  sys::WriterScope as(writer);
  // The engine writes a hidden file beside --out, which takes the name only when whole:
  // a failed save leaves nothing, as in the recovery window.
  OutputFile file(writer);
  if (const int error = file.Open(*out, /*replace=*/false); error != 0) {
    // An existing target (or a link, or no regular file) is the engine's open failure.
    const bool taken = error == EEXIST || error == EINVAL;
    std::fprintf(stderr, "%s\n", taken ? recovery_text::kOpenFailed : TargetFailureText(error, file.Folder()).c_str());
    return kExitFailure;
  }
  const SaveAnswer answer = args.option("deep-record") ? RecoverDeep(args, source, file.PartialPath())
                                                       : RecoverDeleted(args, source, file.PartialPath());
  if (answer.exit == kExitUsage) return kExitUsage;
  if (answer.exit == kExitOk && !answer.error) {
    if (const int error = file.Commit(); error != 0) {
      std::fprintf(stderr, "%s\n", TargetFailureText(error, file.Folder()).c_str());
      return kExitFailure;
    }
    return kExitOk;
  }
  file.Abandon();
  // A full target or one the user may not write in is named as such, whatever the
  // reader's text (the readers of deleted files answer every failure as a failed read).
  const std::string target = TargetFailureText(answer.saveError, file.Folder());
  std::fprintf(stderr, "%s\n", !target.empty() ? target.c_str() : answer.error ? answer.error->c_str() : "(null)");
  return kExitFailure;
}

}  // namespace tovrel::probe
