// libFuzzer target for the exFAT parsers: boot sector, entry sets, both scans and
// the file reader over an image held in a memory file.
//
// Input byte 0 picks the form: even = the rest is a whole image (boot sector and
// all); odd = the rest fills the FAT and the cluster heap of a valid small volume,
// so the fuzzer reaches the entry sets at once. Byte 1 of the odd form picks the
// cluster size (512 << (b & 3)) and whether files in use are listed too.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/coding/ByteReader.h"
#include "engine/exfat/CExFATVolume.h"
#include "engine/exfat/NSRecoverFileExFAT.h"
#include "engine/exfat/ScanExFAT.h"

namespace exfat_fuzz {

using namespace tovrel;

class CollectingDelegate : public NSScanDelegate {
 public:
  void ScanDeleteFileData(NSDeletedFileModelPtr file) override {
    if (files.size() < 64) files.push_back(file);
  }
  void ScanDeepFileData(NSDeepScanFileModelPtr) override {}
  void ScanProgress(uint64_t, uint64_t, const std::optional<std::string>&) override {}
  void ScanComplete() override { ++ends; }
  void ScanFailure(const std::optional<std::string>&) override { ++ends; }
  std::vector<NSDeletedFileModelPtr> files;
  int ends = 0;
};

inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

inline std::vector<uint8_t> TemplatedImage(const uint8_t* data, size_t size) {
  const unsigned clusterShift = size > 0 ? (data[0] & 3) : 0;
  const uint32_t clusterSize = 512u << clusterShift;
  const uint32_t clusterCount = 32;
  const uint32_t fatSectors = 1, fatOffsetSectors = 1, heapSectors = 2;
  std::vector<uint8_t> image(size_t(heapSectors) * 512 + size_t(clusterCount) * clusterSize, 0);
  uint8_t* b = image.data();
  b[0] = 0xEB;
  b[1] = 0x76;
  b[2] = 0x90;
  std::memcpy(b + 3, "EXFAT   ", 8);
  Put32(b + 80, fatOffsetSectors);
  Put32(b + 84, fatSectors);
  Put32(b + 88, heapSectors);
  Put32(b + 92, clusterCount);
  Put32(b + 96, 2);
  b[108] = 9;
  b[109] = uint8_t(clusterShift);
  b[110] = 1;
  b[510] = 0x55;
  b[511] = 0xAA;
  if (size > 1) std::memcpy(b + 512, data + 1, std::min(size - 1, image.size() - 512));
  return image;
}

// One fuzz input; the target and the malformed-input test both run it.
inline int FuzzExFat(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool templated = data[0] & 1;
  const bool listAll = size > 1 && (data[1] & 4);
  std::vector<uint8_t> image =
      templated ? TemplatedImage(data + 1, size - 1) : std::vector<uint8_t>(data + 1, data + size);

  // The pure decoders straight on the input.
  (void)ParseExFATBootSector(ByteReader(image.data(), image.size()), image.size());
  const ByteReader set(data, size);
  CExFATVolume::GetEntryType(set);
  CExFATVolume::GetFileName(set, CExFATVolume::GetFileMetaNums(set));
  CExFATVolume::GetFileDateTime(set, data[0] % 4);
  CExFATVolume::ClassifyFolderCluster(set);

  const int fd = memfd_create("exfat-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (!image.empty() && ::write(fd, image.data(), image.size()) != ssize_t(image.size())) {
    ::close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  ScanExFAT scanner;
  CollectingDelegate delegate;
  scanner.setDelegate(&delegate);
  scanner.setIsScanNoDelete(listAll);
  scanner.scan(path, "/", "/");
  scanner.formattedScan(path, "/");
  if (delegate.ends != 2) __builtin_trap();  // every run ends exactly once

  NSRecoverFileExFAT reader;
  for (const auto& file : delegate.files) {
    reader.GetData(file, path, "/", 1, 1 << 16);
    reader.GetData(file, path, "/", 2, 1 << 16);
  }
  ::close(fd);
  return 0;
}

}  // namespace exfat_fuzz
