#pragma once
// The deep scan: carves files out of a byte range of a raw device by signature.
//
// One engine serves one scan, driven on one thread:
//   NSSuperRecover engine;                 // init
//   engine.setDelegate(&delegate);
//   engine.setIsSearching(true);
//   engine.setIsScanNoDelete(flag);
//   engine.initFileSupport(identifiers);   // nullopt keeps every class
//   engine.SetScanBlockSize(512);
//   engine.SetReadBlockSize(512);
//   engine.DeepScan(path, start, end, offset);   // returns when the scan has ended
// Other threads may set isStop / isPause / isGenerateThumbnail at any time. A scan
// whose source opens ends with exactly one ScanComplete (also after a stop); one whose
// source does not open sends only ScanFailure("无法访问磁盘").
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/deepscan/CFileSignTree.h"
#include "engine/deepscan/CFileSupport.h"
#include "engine/disk/NSScanDelegate.h"
#include "engine/disk/PauseGate.h"

namespace tovrel {

// One deep-scan candidate.
struct StorageData {
  int32_t SupportIndex = 0;  // position of the class in the engine's class list
  int64_t Base = 0;          // device offset of the first scanned byte of its window
  int64_t Offset = 0;        // distance of the candidate's first byte from Base
  int64_t FileSize = 0;
  char Description[32] = {};
  bool IsIntact = false;
  bool Spare = false;
  char ExtName[21] = {};
};

class NSSuperRecover {
 public:
  static constexpr int64_t kMaxFileSize = 10737418240;  // 10 GiB, inclusive
  static constexpr int64_t kMinFileSize = 512;          // inclusive
  static constexpr int32_t kProgressEveryBlocks = 40;
  static constexpr int64_t kIsoDescriptorOffset = 0x8000;
  // Bytes a scan position's tests read at least (the signature tree and most content
  // tests); a class whose content test reads further widens it.
  static constexpr int64_t kScanLookAhead = 256;
  // The main reader's window is read this far ahead of the scan positions at a time.
  static constexpr int64_t kScanFillBytes = 1048576;
  // How long a window waits while thumbnails are being made.
  static constexpr std::chrono::seconds kThumbnailWait{5};

  NSSuperRecover();
  ~NSSuperRecover();
  NSSuperRecover(const NSSuperRecover&) = delete;
  NSSuperRecover& operator=(const NSSuperRecover&) = delete;

  // Makes the 27 classes and keeps those whose identifier the list holds (all when
  // nullopt). Call once.
  void initFileSupport(const std::optional<std::vector<std::string>>& identifiers);
  // Keeps `support` when its identifier is chosen: it joins the class list and its
  // signature enters the tree. A class that is not kept is destroyed.
  void addFileSupport(CFileSupportPtr support, const std::optional<std::vector<std::string>>& identifiers);
  static bool extnameIsSupport(CFileSupport& support, const std::optional<std::vector<std::string>>& identifiers);
  void uninitFileSupport();
  void clear();
  std::vector<std::string> getSupportFileExtension();
  size_t GetFindedFileCount() const { return m_LostFileList.size(); }

  void SetScanBlockSize(int32_t size) { m_nScanBlockSize = size; }
  void SetReadBlockSize(int32_t size) { m_nReadBlockBytes = size; }
  // Size limits (on by default: 512 B to 10 GiB, both inclusive).
  void SetFileSizeLimits(bool on, int64_t minSize = kMinFileSize, int64_t maxSize = kMaxFileSize);
  bool WithinSizeLimits(int64_t size) const;

  // The range a scan of [start, end] covers: the start rounded down and the end (0: the
  // device end) rounded up to the scan block size, so that the positions are the block
  // boundaries whatever range was asked for. A block size of 0 or less leaves the range.
  static std::pair<int64_t, int64_t> ScanRange(int64_t start, int64_t end, int64_t scanBlock);
  // Runs the whole scan on the calling thread, over ScanRange(SPoint, EPoint).
  void DeepScan(const std::string& path, int64_t SPoint, int64_t EPoint, int64_t offset);
  // Waits while paused and not stopped; returns as soon as the pause is lifted or a
  // stop is requested.
  void Pause();

  // The class position for the bytes at a scan position (the tree first, then the
  // content tests); -1 when no class claims them. `length` bytes are readable; a
  // content test is asked only when its readable span is. position: the device offset
  // of bytes, -1 when not scanning.
  int32_t FastGetSpecFileExt(const uint8_t* bytes, size_t length, char* ReturnExtname, int64_t position = -1);
  // A disk image is found at its primary volume descriptor: move the candidate to
  // the image's start. True when it moved.
  static bool DataOffsetCorrect(StorageData& candidate);

  bool isStop() const { return m_isStop.load(std::memory_order_relaxed); }
  bool isPause() const { return m_isPause.load(std::memory_order_relaxed); }
  bool isSearching() const { return m_isSearching.load(std::memory_order_relaxed); }
  bool isScanNoDelete() const { return m_isScanNoDelete.load(std::memory_order_relaxed); }
  bool isGenerateThumbnail() const { return m_isGenerateThumbnail.load(std::memory_order_relaxed); }
  // Whether the scan waits in Pause now.
  bool isHeld() const { return m_pauseGate.Holding(); }
  void setIsStop(bool v) {
    m_isStop.store(v, std::memory_order_relaxed);
    m_pauseGate.Changed();
  }
  void setIsPause(bool v) {
    m_isPause.store(v, std::memory_order_relaxed);
    m_pauseGate.Changed();
  }
  void setIsSearching(bool v) { m_isSearching.store(v, std::memory_order_relaxed); }
  void setIsScanNoDelete(bool v) { m_isScanNoDelete.store(v, std::memory_order_relaxed); }
  void setIsGenerateThumbnail(bool v) { m_isGenerateThumbnail.store(v, std::memory_order_relaxed); }
  void setDelegate(NSScanDelegate* delegate) { m_delegate = delegate; }
  NSScanDelegate* delegate() const { return m_delegate; }

  const CFileSignTree& SigTree() const { return m_SigTree; }
  const std::vector<CFileSupportPtr>& FileInfo() const { return m_FileInfo; }

 private:
  void SearchFile(CDiskMappingPointer& reader);
  void AnalysisFile(CDiskMappingPointer& reader);
  bool DeepAnalysisFile(CDiskMappingPointer& reader, int32_t FileSigID, SUPERREC_FILEINFO* info);
  void ClearLostFileList();

  std::string m_strScanPath;
  int32_t m_nScanBlockSize = 512;
  int32_t m_nReadBlockBytes = 512;
  std::list<StorageData> m_LostFileList;
  int64_t m_globalcount = 0;
  int64_t m_globalbegin = 0;
  // While scanning: the candidates' reader. They are examined each time the positions
  // leave a piece of the read-ahead, while their first bytes are still in memory.
  CDiskMappingPointer* m_analysisReader = nullptr;
  CFileSignTree m_SigTree;
  std::vector<CFileSupportPtr> m_FileInfo;
  struct ContentTest {
    size_t index;     // position of a class with a content test, in order
    size_t readable;  // bytes it reads from the scan position on
  };
  std::vector<ContentTest> m_ContentTests;
  int64_t m_LookAhead = kScanLookAhead;  // bytes read ahead of a scan position
  bool m_bLimitFileSize = true;
  int64_t m_MaxFileSize = kMaxFileSize;
  int64_t m_MinFileSize = kMinFileSize;
  uint64_t m_lScanAllSize = 0;
  uint64_t m_lCurrScanSize = 0;

  std::atomic<bool> m_isStop{false};
  std::atomic<bool> m_isPause{false};
  std::atomic<bool> m_isSearching{false};
  std::atomic<bool> m_isScanNoDelete{false};
  std::atomic<bool> m_isGenerateThumbnail{false};
  PauseGate m_pauseGate;
  NSScanDelegate* m_delegate = nullptr;
};

}  // namespace tovrel
