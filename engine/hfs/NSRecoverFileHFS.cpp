/*
 * Copies one file's data fork from an HFS+ volume into a newly created target, piece by piece.
 * RecvoeryFile creates the target first, then has FindFork walk the journal for the wanted catalog
 * id, and turns each fork position into a device position before reading. One CHFSPlusVolume
 * serves both the lookup and the reads, so it has to stay open after FindFork returns. Each way
 * out of RecvoeryFile passes through finish, which calls the completion handler once if there is
 * one.
 */
#include "engine/hfs/NSRecoverFileHFS.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/device/Device.h"

namespace tovrel {

std::shared_ptr<NSRecoverFileReader> MakeRecoverFileHFS() { return std::make_shared<NSRecoverFileHFS>(); }

namespace {

constexpr uint64_t kChunk = 65536;

// Stops the walk at the first record of the wanted id: the scan reported the first
// one it met, in the same order.
class ForkFinder : public IScanJournalCallback {
 public:
  explicit ForkFinder(uint32_t id) : m_id(id) {}
  bool IsStop() override { return m_found.has_value(); }
  bool IsPause() override { return false; }
  void ScanCompleteBytes(uint64_t) override {}
  void Find(uint32_t id, const std::wstring&, const std::wstring&, const std::wstring&, uint64_t,
            const HFSForkData& fork) override {
    // The test on m_found keeps the first record even if the walk reports more before it next asks
    // IsStop.
    if (id == m_id && !m_found) m_found = fork;
  }
  void Abort() override {}
  void SetTotalBytes(uint64_t) override {}
  const std::optional<HFSForkData>& found() const { return m_found; }

 private:
  uint32_t m_id;
  std::optional<HFSForkData> m_found;
};

}  // namespace

std::optional<HFSForkData> NSRecoverFileHFS::FindFork(CHFSPlusVolume& volume, uint32_t catalogNodeID,
                                                      uint64_t size) {
  if (!volume.ReadJournalInfo() || !volume.ReadJournal()) return std::nullopt;
  ForkFinder finder(catalogNodeID);
  volume.ReplayJournal(&finder);
  volume.ScanExpiredJournal(&finder);
  volume.CloseJournal();
  // The size is compared only with the first record of this id; a mismatch ends the lookup instead
  // of trying a later record.
  if (!finder.found() || finder.found()->logicalSize != size) return std::nullopt;
  return finder.found();
}

void NSRecoverFileHFS::RecvoeryFile(const NSDeletedFileModelPtr& model, const std::string& BSDName,
                                    const std::string& RootDir, uint64_t, const std::string& SavePath,
                                    const SaveProgressHandler& handlerProgress, const SaveCompletionHandler& handler) {
  auto finish = [&](const char* error) {
    if (handler) handler(error ? std::optional<std::string>(error) : std::nullopt);
  };
  if (!model || BSDName.empty() || RootDir.empty()) return finish(recovery_text::kNoInfo);
  const int fd = device::CreateExclusive(SavePath);
  if (fd < 0) return finish(recovery_text::kOpenFailed);

  CHFSPlusVolume volume;
  const uint64_t size = model->FileSize();
  std::optional<HFSForkData> fork;
  // Ids are 32 bits wide; without this bound the cast would cut a larger number down to some other
  // file's id.
  if (model->FileRecord() <= 0xFFFFFFFFu && volume.OpenVolume(BSDName))
    fork = FindFork(volume, static_cast<uint32_t>(model->FileRecord()), size);
  // A file the journal no longer describes is a failure, never an empty file
  // reported as saved; so is a fork whose eight extents do not hold all of it.
  bool ok = fork.has_value();
  std::vector<uint8_t> buffer;
  uint64_t done = 0;
  while (ok && done < size) {
    const auto at = volume.ForkPosition(*fork, done);
    if (!at) {
      ok = false;
      break;
    }
    // The last limit stops a piece where the run found by ForkPosition ends. With 150000 bytes in
    // one run the pieces are 65536, 65536 and 18928.
    const uint64_t piece = std::min({kChunk, size - done, at->second});
    buffer.resize(static_cast<size_t>(piece));
    ok = volume.ReadAt(at->first, buffer.data(), piece) && WriteSavedBytes(fd, buffer.data(), piece, done);
    done += piece;
    if (ok && handlerProgress) handlerProgress(size, done);
  }
  ::close(fd);
  finish(ok ? nullptr : recovery_text::kReadFailed);
}

}  // namespace tovrel
