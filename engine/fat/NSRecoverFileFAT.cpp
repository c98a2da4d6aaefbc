#include "engine/fat/NSRecoverFileFAT.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/disk/TextConvert.h"
#include "platform/device/Device.h"

namespace tovrel {
namespace {

// The clusters that hold a file, in order, as runs.
struct ClusterPlan {
  bool usable = false;
  std::vector<ClusterRun> runs;
  uint64_t size = 0;
};

ClusterPlan PlanClusters(CFATVolumeBase& volume, const NSDeletedFileModel& model, uint64_t scanMode) {
  ClusterPlan plan;
  plan.size = model.FileSize();
  const uint64_t start = model.StartCluster();
  const uint32_t cs = volume.m_ClusterSize;
  const uint64_t n = (plan.size + cs - 1) / cs;
  const bool formatted = scanMode == 2;
  const bool noRecoverability = model.PerRecoverSuccess() == 0;
  if (formatted || noRecoverability) {
    // The FAT says nothing of this file: one run from its first cluster.
    plan.runs.push_back({start, n});
    plan.usable = true;
  } else if (model.DeleteMark()) {
    // A deleted file keeps no chain: its free clusters from the first one on.
    plan.runs = volume.DeletedData(start, n).runs;
    plan.usable = true;
  } else {
    std::vector<uint32_t> list;
    if (start <= 0xFFFFFFFF && volume.GetFileClusterList(uint32_t(start), list, plan.size) && list.size() == n) {
      for (uint32_t c : list) {
        if (!plan.runs.empty() && plan.runs.back().first + plan.runs.back().count == c) ++plan.runs.back().count;
        else plan.runs.push_back({c, 1});
      }
      plan.usable = true;
    }
  }
  return plan;
}

// Reads the plan's clusters in order and hands each piece to `sink` until `limit`
// bytes went out. false when a cluster cannot be read or the sink refuses: a piece
// that is missing is never replaced by other bytes.
template <typename Sink>
bool ReadClusters(CFATVolumeBase& volume, const ClusterPlan& plan, uint64_t limit, Sink&& sink) {
  const uint32_t cs = volume.m_ClusterSize;
  std::vector<uint8_t> buffer(cs, 0);
  uint64_t done = 0;
  for (const ClusterRun& run : plan.runs) {
    for (uint64_t i = 0; i < run.count && done < limit; ++i) {
      const auto piece = uint32_t(std::min<uint64_t>(cs, limit - done));
      if (!volume.ReadCluster(run.first + i, buffer.data(), piece)) return false;
      if (!sink(buffer.data(), piece, done)) return false;
      done += piece;
    }
  }
  return done == limit;
}

}  // namespace

std::optional<std::vector<uint8_t>> NSRecoverFileFATBase::GetData(const NSDeletedFileModelPtr& model,
                                                                  const std::string& BSDName,
                                                                  const std::string& RootDir, uint64_t ScanModel,
                                                                  uint64_t FileSize) {
  if (!model || BSDName.empty() || RootDir.empty()) return std::nullopt;
  auto volume = OpenFATVolume(m_Type, BSDName, getWStringFromString(RootDir));
  if (!volume->m_bOpened) return std::nullopt;
  const ClusterPlan plan = PlanClusters(*volume, *model, ScanModel);
  if (!plan.usable) return std::nullopt;
  const uint64_t limit = (FileSize != 0 && FileSize <= plan.size) ? FileSize : plan.size;
  std::vector<uint8_t> data;
  data.reserve(size_t(std::min<uint64_t>(limit, 64u << 20)));
  const bool ok = ReadClusters(*volume, plan, limit, [&data](const uint8_t* bytes, uint32_t length, uint64_t) {
    data.insert(data.end(), bytes, bytes + length);
    return true;
  });
  if (!ok) return std::nullopt;
  return data;
}

void NSRecoverFileFATBase::RecvoeryFile(const NSDeletedFileModelPtr& model, const std::string& BSDName,
                                        const std::string& RootDir, uint64_t ScanModel, const std::string& SavePath,
                                        const SaveProgressHandler& handlerProgress,
                                        const SaveCompletionHandler& handler) {
  auto finish = [&handler](std::optional<std::string> error) {
    if (handler) handler(error);
  };
  if (!model || BSDName.empty() || RootDir.empty()) return finish(std::string(recovery_text::kNoInfo));
  const int fd = device::CreateExclusive(SavePath);
  if (fd < 0) return finish(std::string(recovery_text::kOpenFailed));

  auto volume = OpenFATVolume(m_Type, BSDName, getWStringFromString(RootDir));
  bool ok = volume->m_bOpened;
  ClusterPlan plan;
  if (ok) {
    plan = PlanClusters(*volume, *model, ScanModel);
    // A file whose clusters cannot be told (a broken chain) is a failure, not an
    // empty success.
    ok = plan.usable;
  }
  bool stopped = false;
  if (ok) {
    ok = ReadClusters(*volume, plan, plan.size, [&](const uint8_t* bytes, uint32_t length, uint64_t offset) {
      if (isStopSave()) return stopped = true, false;
      if (!WriteSavedBytes(fd, bytes, length, offset)) return false;
      if (handlerProgress) handlerProgress(plan.size, offset + length);
      // A stop asked meanwhile (the progress call may carry it) starts no further read.
      if (offset + length < plan.size && isStopSave()) return stopped = true, false;
      return true;
    });
  }
  if (::close(fd) != 0) ok = false;
  if (stopped) return finish(std::string(recovery_text::kStopped));
  finish(ok ? std::nullopt : std::optional<std::string>(recovery_text::kReadFailed));
}

std::shared_ptr<NSRecoverFileReader> MakeRecoverFileFAT16() { return std::make_shared<NSRecoverFileFAT16>(); }
std::shared_ptr<NSRecoverFileReader> MakeRecoverFileFAT32() { return std::make_shared<NSRecoverFileFAT32>(); }

}  // namespace tovrel
