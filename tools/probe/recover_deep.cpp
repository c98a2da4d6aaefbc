// recover --deep-record: copies a carved file from the raw device.
#include <cstdio>
#include <future>

#include "engine/disk/JsonText.h"
#include "engine/volumes/NSFileRecovery.h"
#include "platform/device/Device.h"
#include "tools/probe/Probe.h"
#include "tools/probe/Recover.h"

namespace tovrel::probe {

SaveAnswer RecoverDeep(const Args& args, const std::string& source, const std::string& out) {
  auto json = ParseJsonObject(*args.option("deep-record"));
  if (!json) {
    std::fprintf(stderr, "--deep-record is not a JSON object\n");
    return {kExitUsage, std::nullopt, 0};
  }
  auto model = NSDeepScanFileModel::JsonToObj(*json);
  // SOURCE names the device to read, whatever volume name the record carries.
  model->setVolumeName(source);
  NSFileRecovery recovery;
  std::promise<SaveAnswer> done;
  auto result = done.get_future();
  uint64_t reports = 0;
  recovery.SaveDeepFile(
      model, out,
      [&reports](uint64_t total, uint64_t written) {
        if ((reports++ & 15) == 0 || written == total)
          std::fprintf(stderr, "progress %llu/%llu\n", (unsigned long long)written, (unsigned long long)total);
      },
      // On the save's own thread, whose save error tells a failed write from a failed read.
      [&done](const std::optional<std::string>& error) {
        done.set_value({error ? kExitFailure : kExitOk, error, error ? device::LastSaveError() : 0});
      });
  return result.get();
}

}  // namespace tovrel::probe
