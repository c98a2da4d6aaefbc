#pragma once
// The bridge from the deep scan to the carving modules ("FILE_TYPE_COMMON"): its
// content test runs the modules' header checks on the index, and a matched file is
// followed with its module's data and file checks.
//
// Each accepted candidate keeps its own carving state, followed from that copy (at the
// match, through a reader of its own, when the scan tells positions). The last
// accepted state is the current state the header checks see, until the scan passes the
// end of the file it describes.
#include <map>
#include <memory>

#include "engine/carving/Carving.h"
#include "engine/deepscan/CFileSupport.h"

namespace tovrel {

class CFileOtherSupport : public CFileSupport {
 public:
  ~CFileOtherSupport() override;

  // Loads the carving modules (once per process) and clears the current state.
  bool LoadingFile();
  bool GetComplexFileType(const unsigned char* data) override;
  bool GetComplexFileTypeAt(const unsigned char* data, int64_t position) override;
  bool GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) override;
  int64_t GetFileSizeAtOnce(unsigned char*) override { return 0; }
  bool GetThumbnailData(CDiskMappingPointer&, int64_t, unsigned char**, uint32_t*) override { return false; }
  int64_t ContentTestReadable() const override { return kCarvingHeaderReadable; }
  void ScanStarting(const CDiskMappingPointer& reader) override;
  void ScanEnded() override;

 private:
  struct Candidate {
    file_recovery_state state;
    bool followed = false;
    uint64_t size = 0;
  };

  file_stats_entry* m_stats = nullptr;
  // The file found last: the current state of the header checks. Each engine's bridge
  // keeps its own, so that engines in one process never share it.
  file_recovery_state m_current = {};
  std::map<int64_t, Candidate> m_candidates;  // by device offset, until examined
  int64_t m_currentEnd = -1;                  // where the current state expires; -1 unknown
  std::unique_ptr<CDiskMappingPointer> m_follow;
  file_recovery_state m_scratch = {};  // the header checks' candidate
  bool m_scratchClear = false;         // m_scratch is cleared, with its block size set
};

}  // namespace tovrel
