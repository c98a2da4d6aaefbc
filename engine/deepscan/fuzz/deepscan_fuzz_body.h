// One fuzz input over the deep-scan format classes (file information, sizes, types,
// previews and thumbnails, at the first byte and at a position the input picks) and the
// whole engine; the fuzz target and the malformed-input test both run it.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/deepscan/CFileSupport.h"
#include "engine/deepscan/FileCursor.h"
#include "engine/deepscan/NSSuperRecover.h"

namespace deepscan_fuzz {

using namespace tovrel;

class NullDelegate : public NSScanDelegate {
 public:
  void ScanDeleteFileData(NSDeletedFileModelPtr) override {}
  void ScanDeepFileData(NSDeepScanFileModelPtr) override {}
  void ScanProgress(uint64_t, uint64_t, const std::optional<std::string>&) override {}
  void ScanComplete() override {}
  void ScanFailure(const std::optional<std::string>&) override {}
};

inline int FuzzDeepScan(const uint8_t* data, size_t size) {
  const int fd = memfd_create("deepscan-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != ssize_t(size)) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  // Every class at the first byte and at a position the input chooses.
  const int64_t second = size > 2 ? int64_t((data[0] | (data[1] << 8)) % size) : 0;
  for (int64_t start : {int64_t(0), second}) {
    // Readers as the scan makes them: windows read on demand.
    CDiskMappingPointer reader(path.c_str(), start, 0, 0, 512, 512, /*fillOnDemand=*/true);
    if (reader.m_nError != 0) continue;
    CDiskMappingPointer copy(reader);
    for (auto& support : MakeFormatClasses()) {
      copy.SetDiskPointer(start);
      SUPERREC_FILEINFO info{};
      info.InfoSize = sizeof info;
      support->GetRawFileInfo(copy, &info);
      ByteReader here = WindowView(reader).sub(0, CFileSupport::kContentTestBytes);
      reader.Fill(reader.m_CurPos, reader.m_CurPos + CFileSupport::kContentTestBytes);
      if (here.size()) {
        support->GetFileSizeAtOnce(const_cast<uint8_t*>(here.data()));
        support->GetComplexFileType(here.data());
      }
    }
  }
  // Preview data from the whole input and thumbnail data through a reader, of every
  // class (the text class writes into the caller's buffer).
  CDiskMappingPointer thumbnails(path.c_str(), 0, 0, 0, 512, 512, /*fillOnDemand=*/true);
  for (auto& support : MakeFormatClasses()) {
    unsigned char* out = nullptr;
    uint32_t length = 1;
    if (dynamic_cast<CFileTextSupport*>(support.get())) {
      unsigned char buffer[64] = "rtf";
      out = buffer;
      length = sizeof buffer;
      support->GetPreviewData(const_cast<uint8_t*>(data), int64_t(size), &out, &length);
    } else {
      support->GetPreviewData(const_cast<uint8_t*>(data), int64_t(size), &out, &length);
      std::free(out);
    }
    if (thumbnails.m_nError != 0 || !thumbnails.SetDiskPointer(0)) continue;
    out = nullptr;
    length = 1;
    support->GetThumbnailData(thumbnails, int64_t(size), &out, &length);
    std::free(out);
  }

  // The whole engine over the input.
  NullDelegate delegate;
  NSSuperRecover engine;
  engine.setDelegate(&delegate);
  engine.initFileSupport(std::nullopt);
  engine.SetScanBlockSize(512);
  engine.SetReadBlockSize(512);
  engine.DeepScan(path, 0, 0, 0);
  close(fd);
  return 0;
}

}  // namespace deepscan_fuzz
