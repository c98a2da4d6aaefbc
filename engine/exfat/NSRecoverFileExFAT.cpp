#include "engine/exfat/NSRecoverFileExFAT.h"

#include <unistd.h>

#include <cerrno>

#include "engine/exfat/CExFATVolume.h"
#include "engine/disk/TextConvert.h"
#include "platform/device/Device.h"

namespace tovrel {

std::shared_ptr<NSRecoverFileReader> MakeRecoverFileExFAT() { return std::make_shared<NSRecoverFileExFAT>(); }

namespace {

constexpr uint64_t kFormattedScanMode = 2;

// Reads the clusters in order and hands each piece (a whole cluster, the last one
// cut to the bytes still missing) to `sink`, up to `limit` bytes. False when a
// cluster does not read or the sink refuses a piece: never a stale or shifted piece.
template <typename Sink>
bool ReadPieces(CExFATVolume& volume, const std::vector<uint32_t>& clusters, uint64_t limit, Sink&& sink) {
  const uint32_t cs = volume.m_ClusterSize;
  std::vector<uint8_t> buffer(cs);
  uint64_t done = 0;
  for (size_t i = 0; i < clusters.size() && done < limit; ++i) {
    const uint64_t piece = std::min<uint64_t>(cs, limit - done);
    if (!volume.ReadCluster(clusters[i], buffer.data(), piece)) return false;
    done += piece;
    if (!sink(buffer.data(), piece, done)) return false;
  }
  return done == limit;
}

}  // namespace

std::optional<std::vector<uint32_t>> NSRecoverFileExFAT::FileClusters(CExFATVolume& volume,
                                                                       const NSDeletedFileModel& model,
                                                                       uint64_t scanMode) {
  const uint64_t size = model.FileSize();
  const uint64_t n = volume.ClustersForSize(size);
  std::vector<uint32_t> list;
  if (n == 0) return list;
  if (n > volume.m_ClusterCount) return std::nullopt;  // no such file fits the volume
  const uint64_t start = model.StartCluster();
  const int64_t percent = model.PerRecoverSuccess();

  auto contiguous = [&]() -> std::optional<std::vector<uint32_t>> {
    if (!volume.IsHeapCluster(start) || !volume.IsHeapCluster(start + n - 1)) return std::nullopt;
    list.clear();
    for (uint64_t i = 0; i < n; ++i) list.push_back(static_cast<uint32_t>(start + i));
    return list;
  };
  if (scanMode == kFormattedScanMode) return contiguous();  // the FAT is a new one

  // A file that used a FAT chain (it has a percentage) is read along that chain
  // while the chain is intact; for a deleted file every link must be free too, or
  // the chain is another file's by now.
  if (percent != NSDeletedFileModel::kNoRecoverability && start <= 0xFFFFFFFFu) {
    const auto first = static_cast<uint32_t>(start);
    if (model.DeleteMark() ? volume.GetFreeChain(first, size, list)
                           : volume.GetFileClusterList(first, list, size) && list.size() == n)
      return list;
  }
  // Deleted data whose chain is gone lies in the free clusters from its first one on;
  // data stored without a chain (no percentage) is contiguous by definition.
  if (model.DeleteMark() && percent != NSDeletedFileModel::kNoRecoverability && volume.IsHeapCluster(start)) {
    const DeletedClusters data = volume.DeletedData(static_cast<uint32_t>(start), size);
    list.clear();
    for (const ClusterRun& run : data.runs) {
      if (!volume.IsHeapCluster(run.first) || !volume.IsHeapCluster(run.first + run.count - 1)) return std::nullopt;
      for (uint64_t i = 0; i < run.count; ++i) list.push_back(static_cast<uint32_t>(run.first + i));
    }
    return list;
  }
  if (model.DeleteMark() || percent == 0) return contiguous();
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> NSRecoverFileExFAT::GetData(const NSDeletedFileModelPtr& model,
                                                                const std::string& BSDName, const std::string& RootDir,
                                                                uint64_t Type, uint64_t FileSize) {
  if (!model || BSDName.empty() || RootDir.empty()) return std::nullopt;
  CExFATVolume volume(BSDName, s2ws(RootDir));
  if (!volume.m_bOpened) return std::nullopt;
  const auto clusters = FileClusters(volume, *model, Type);
  if (!clusters) return std::nullopt;
  const uint64_t size = model->FileSize();
  const uint64_t limit = FileSize != 0 && FileSize <= size ? FileSize : size;
  std::vector<uint8_t> data;
  data.reserve(static_cast<size_t>(limit));
  const bool whole = ReadPieces(volume, *clusters, limit, [&](const uint8_t* bytes, uint64_t length, uint64_t) {
    data.insert(data.end(), bytes, bytes + length);
    return true;
  });
  if (!whole) return std::nullopt;
  return data;
}

void NSRecoverFileExFAT::RecvoeryFile(const NSDeletedFileModelPtr& model, const std::string& BSDName,
                                      const std::string& RootDir, uint64_t ScanModel, const std::string& SavePath,
                                      const SaveProgressHandler& handlerProgress, const SaveCompletionHandler& handler) {
  auto finish = [&](const char* error) {
    if (handler) handler(error ? std::optional<std::string>(error) : std::nullopt);
  };
  if (!model || BSDName.empty() || RootDir.empty()) return finish(recovery_text::kNoInfo);
  const int fd = device::CreateExclusive(SavePath);
  if (fd < 0) return finish(recovery_text::kOpenFailed);

  CExFATVolume volume(BSDName, s2ws(RootDir));
  std::optional<std::vector<uint32_t>> clusters;
  if (volume.m_bOpened) clusters = FileClusters(volume, *model, ScanModel);
  if (!clusters) {
    // A volume that does not open or a file that cannot be placed is a failure,
    // never an empty file reported as saved.
    ::close(fd);
    return finish(recovery_text::kReadFailed);
  }
  const uint64_t size = model->FileSize();
  bool stopped = false;
  const bool ok = ReadPieces(volume, *clusters, size, [&](const uint8_t* bytes, uint64_t length, uint64_t done) {
    if (isStopSave()) return stopped = true, false;
    if (!WriteSavedBytes(fd, bytes, length, done - length)) return false;
    if (handlerProgress) handlerProgress(size, done);
    // A stop asked meanwhile (the progress call may carry it) starts no further read.
    if (done < size && isStopSave()) return stopped = true, false;
    return true;
  });
  ::close(fd);
  finish(stopped ? recovery_text::kStopped : ok ? nullptr : recovery_text::kReadFailed);
}

}  // namespace tovrel
