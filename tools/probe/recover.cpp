// recover: writes one found file through the engine's recovery dispatcher.
#include <cstdio>

#include "engine/disk/JsonText.h"
#include "engine/volumes/NSFileRecovery.h"
#include "platform/system/UserIdentity.h"
#include "tools/probe/Probe.h"

namespace tovrel::probe {
namespace {

int Finish(const std::optional<std::string>& error) {
  if (!error) return kExitOk;
  std::fprintf(stderr, "%s\n", error->c_str());
  return kExitFailure;
}

int RecoverDeleted(const Args& args, const std::string& source, const std::string& out) {
  auto json = ParseJsonObject(*args.option("record"));
  if (!json) {
    std::fprintf(stderr, "--record is not a JSON object\n");
    return kExitUsage;
  }
  auto model = NSDeletedFileModel::JsonToObj(*json);
  std::string kind, type;
  if (!ResolveKind(args, source, kind, type)) {
    std::fprintf(stderr, "%s\n", kScanFailureNoAccess);
    return kExitFailure;
  }
  uint64_t mode = 1;
  if (auto m = args.option("mode"); m && (!ParseU64(*m, mode) || (mode != 1 && mode != 2))) return kExitUsage;
  std::string root = args.option("root").value_or("/");
  if (root.empty() || root.back() != '/') root += '/';
  NSFileRecovery recovery;
  std::optional<std::string> error = std::string("no reader for volume kind " + kind);
  recovery.SaveDeleteFile(model, out, source, root, kind, type, mode, nullptr,
                          [&error](const std::optional<std::string>& e) { error = e; });
  return Finish(error);
}

}  // namespace

int RecoverDeep(const Args& args, const std::string& source, const std::string& out);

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
  if (args.option("deep-record")) return RecoverDeep(args, source, *out);
  return RecoverDeleted(args, source, *out);
}

}  // namespace tovrel::probe
