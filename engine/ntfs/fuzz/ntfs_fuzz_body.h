#pragma once
// One fuzz iteration over NTFS parsing, shared by the libFuzzer target and the
// malformed-input test: the input is parsed as a boot sector, as an MFT record
// (with its attributes, names, runs and index root), and as a whole volume image
// that both scans and the file reader walk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "engine/ntfs/NSRecoverFileNTFS.h"
#include "engine/ntfs/NTFSVolume.h"
#include "engine/ntfs/ScanNTFS.h"

namespace ntfs_fuzz {

class CollectingDelegate : public tovrel::NSScanDelegate {
 public:
  void ScanDeleteFileData(tovrel::NSDeletedFileModelPtr file) override {
    if (files.size() < 64) files.push_back(file);
  }
  void ScanDeepFileData(tovrel::NSDeepScanFileModelPtr) override {}
  void ScanProgress(uint64_t, uint64_t, const std::optional<std::string>&) override {}
  void ScanComplete() override {}
  void ScanFailure(const std::optional<std::string>&) override {}
  std::vector<tovrel::NSDeletedFileModelPtr> files;
};

inline void ParseRecord(const uint8_t* data, size_t size) {
  using namespace tovrel;
  CNTFSVolume volume(nullptr, L"/");  // not opened: only the geometry is used
  volume.m_SectorSize = 512;
  volume.m_ClusterSize = 4096;
  volume.m_FileRecordSize = 1024;
  volume.m_IndexBlockSize = 4096;
  if (size < volume.m_FileRecordSize) return;
  CFileRecord record(&volume);
  if (!record.ParseFileRecord(16, std::span<const uint8_t>(data, volume.m_FileRecordSize)) || !record.ParseAttrs())
    return;
  wchar_t name[256];
  record.GetFileName(name, 256);
  record.GetParentRef();
  record.GetAlterTime();
  record.IsDeleted();
  record.IsDirectory();
  if (CAttrBase* stream = record.FindStream(nullptr)) {
    uint8_t buffer[512];
    uint32_t got = 0;
    stream->GetDataSize();
    stream->ReadData(0, buffer, sizeof buffer, &got);
    stream->ReadData(100, buffer, sizeof buffer, &got);
  }
  CIndexEntry entry;
  record.FindSubEntry(L"NAME", entry);
}

inline void ScanImage(const uint8_t* data, size_t size) {
  using namespace tovrel;
  const int fd = memfd_create("ntfs-fuzz", MFD_CLOEXEC);
  if (fd < 0) return;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  ScanNTFS scanner;
  CollectingDelegate delegate;
  scanner.setDelegate(&delegate);
  scanner.setIsScanNoDelete(true);
  scanner.scan(path, "/", "/");
  scanner.formattedScan(path, "/");
  NSRecoverFileNTFS reader;
  for (const auto& file : delegate.files) reader.GetData(file, path, "/", 0);
  CNTFSVolume volume(path.c_str(), L"/r/");
  if (volume.IsVolumeOK()) volume.GetMFTIndexFromPathNTFS(L"/r/Docs/Work");
  close(fd);
}

inline void FuzzNtfs(const uint8_t* data, size_t size) {
  (void)tovrel::ParseBootSector(tovrel::ByteReader(data, size));
  ParseRecord(data, size);
  ScanImage(data, size);
}

}  // namespace ntfs_fuzz
