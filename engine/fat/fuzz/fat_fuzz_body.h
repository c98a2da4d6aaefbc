// libFuzzer target for the FAT16 and FAT32 parsers: the input is read as a boot
// sector and as directory entries, then mounted whole as a volume image (through an
// in-memory file) for both scans of both types and a read of the first file found.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/fat/FATVolume.h"
#include "engine/fat/NSRecoverFileFAT.h"
#include "engine/fat/ScanFAT.h"

namespace fat_fuzz {

struct FirstFile : tovrel::NSScanDelegate {
  tovrel::NSDeletedFileModelPtr first;
  void ScanDeleteFileData(tovrel::NSDeletedFileModelPtr f) override {
    if (!first) first = std::move(f);
  }
  void ScanDeepFileData(tovrel::NSDeepScanFileModelPtr) override {}
  void ScanProgress(uint64_t, uint64_t, const std::optional<std::string>&) override {}
  void ScanComplete() override {}
  void ScanFailure(const std::optional<std::string>&) override {}
};

// One fuzz input; the target and the malformed-input test both run it.
inline int FuzzFat(const uint8_t* data, size_t size) {
  using namespace tovrel;
  const ByteReader bytes(data, size);
  (void)ParseFATBootSector(bytes, FATType::FAT16);
  (void)ParseFATBootSector(bytes, FATType::FAT32);
  for (uint64_t offset = 0; offset + kFATDirEntrySize <= size; offset += kFATDirEntrySize) {
    if (auto e = DecodeFATDirEntry(bytes, offset)) FATEntryTimesPlausible(*e);
    DecodeFATLongEntry(bytes, offset);
  }
  FATLongFileName(bytes, int64_t(size / kFATDirEntrySize));
  FATLongFileName(bytes, int64_t(size / kFATDirEntrySize) + 3);
  for (FATType type : {FATType::FAT16, FATType::FAT32}) ClassifyFATFolderCluster(bytes, 3, 0x10000, type);

  const int fd = memfd_create("fat-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) == ssize_t(size)) {
    const std::string image = "/proc/self/fd/" + std::to_string(fd);
    for (bool fat32 : {false, true}) {
      std::unique_ptr<CVolumeScanner> scanner = fat32 ? MakeScanFAT32() : MakeScanFAT16();
      FirstFile found;
      scanner->setDelegate(&found);
      scanner->setIsScanNoDelete(true);
      scanner->scan(image, "/", "/");
      scanner->formattedScan(image, "/");
      if (found.first && found.first->FileSize() <= (1u << 20)) {
        std::unique_ptr<NSRecoverFileFATBase> reader;
        if (fat32) reader = std::make_unique<NSRecoverFileFAT32>();
        else reader = std::make_unique<NSRecoverFileFAT16>();
        reader->GetData(found.first, image, "/", 1, 0);
        reader->GetData(found.first, image, "/", 2, 0);
      }
      auto volume = OpenFATVolume(fat32 ? FATType::FAT32 : FATType::FAT16, image, L"/");
      volume->GetClusterIndexFromPath(L"/A/B/C");
    }
  }
  close(fd);
  return 0;
}

}  // namespace fat_fuzz
