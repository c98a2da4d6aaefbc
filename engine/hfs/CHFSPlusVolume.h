#pragma once
// Read-only parser of an HFS+ or HFSX volume for the journal scan: the volume
// header, the catalog and extents B-tree headers, the allocation bitmap, folder
// lookups in the live catalog, and the journal with its walks. Opens its device
// itself (read-only); made on the stack by the scan or read that uses it.
//
// The journal walks hand every catalog file record met in a journaled copy of a
// catalog leaf node to an IScanJournalCallback, once per file id and scan.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/disk/Result.h"
#include "platform/coding/ByteReader.h"

namespace tovrel {

struct HFSExtent {
  uint32_t startBlock = 0;
  uint32_t blockCount = 0;
};

struct HFSForkData {
  uint64_t logicalSize = 0;
  uint32_t clumpSize = 0;
  uint32_t totalBlocks = 0;
  std::array<HFSExtent, 8> extents{};
};

// The volume header fields in host order.
struct HFSVolumeHeader {
  uint16_t signature = 0;
  uint16_t version = 0;
  uint32_t attributes = 0;
  uint32_t journalInfoBlock = 0;
  uint32_t fileCount = 0;
  uint32_t folderCount = 0;
  uint32_t blockSize = 0;
  uint32_t totalBlocks = 0;
  HFSForkData allocationFile, extentsFile, catalogFile, attributesFile, startupFile;
};

struct HFSBTreeHeader {
  uint16_t treeDepth = 0;
  uint32_t rootNode = 0;
  uint32_t leafRecords = 0;
  uint32_t firstLeafNode = 0;
  uint32_t lastLeafNode = 0;
  uint16_t nodeSize = 0;
  uint16_t maxKeyLength = 0;
  uint32_t totalNodes = 0;
  uint32_t freeNodes = 0;
  uint8_t btreeType = 0;
  uint8_t keyCompareType = 0;
  uint32_t attributes = 0;
};

struct HFSJournalInfo {
  uint32_t flags = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Where a journaled block lies in the volume.
enum SYSTEM_FILE_RANGE : uint32_t {
  kRangeNone = 0,
  kRangeAllocation = 1,
  kRangeExtents = 2,
  kRangeCatalog = 4,
  kRangeAttributes = 5,
  kRangeStartup = 6,
  kRangeVolumeHeader = 7,
};

class CHFSBitmapData {
 public:
  static constexpr uint64_t kUnit = 4096;
  // Replaces the buffer by n bytes of 0xFF.
  void SetBufferSize(uint64_t n) { m_Buffer.assign(static_cast<size_t>(n), 0xFF); }
  // buffer + offset, or nullptr when offset + size passes the end.
  uint8_t* GetOffsetBuffer(uint64_t offset, uint64_t size) {
    return RangeInside(offset, size, m_Buffer.size()) ? m_Buffer.data() + offset : nullptr;
  }
  uint64_t GetTotalBytes() const { return m_Buffer.size(); }

 private:
  std::vector<uint8_t> m_Buffer;
};

// What a journal walk reports to. IsPause is only read: the walk does not wait.
class IScanJournalCallback {
 public:
  virtual bool IsStop() = 0;
  virtual bool IsPause() = 0;
  virtual void ScanCompleteBytes(uint64_t bytes) = 0;
  virtual void Find(uint32_t catalogNodeID, const std::wstring& path, const std::wstring& name,
                    const std::wstring& time, uint64_t size, const HFSForkData& dataFork) = 0;
  // The live part of the journal is broken: the walk ended early.
  virtual void Abort() = 0;
  virtual void SetTotalBytes(uint64_t bytes) = 0;

 protected:
  ~IScanJournalCallback() = default;
};

// Pure checks of the raw structures, for the volume, the tests and the fuzzer: the
// fields in host order, or the reason for refusing them.
Result<HFSVolumeHeader> ParseHFSVolumeHeader(const ByteReader& raw);
Result<HFSBTreeHeader> ParseHFSBTreeHeader(const ByteReader& node);
// Journal checksum of n bytes; the stored value XOR this is 0xFFFFFFFF when valid.
uint32_t HFSJournalChecksum(const uint8_t* data, size_t n);
// "yyyy-MM-dd HH:mm" of seconds since 1904-01-01 UTC, on the clock of UTC+8.
std::wstring HFSTimeText(uint32_t seconds);

class CHFSPlusVolume {
 public:
  // Folder climbs and B-tree descents never go deeper than this.
  static constexpr unsigned kMaxTreeDepth = 16;
  static constexpr unsigned kMaxPathDepth = 512;
  // The journal is read whole into memory; no journal macOS makes is larger.
  static constexpr uint64_t kMaxJournalBytes = uint64_t(1) << 30;

  CHFSPlusVolume() = default;
  virtual ~CHFSPlusVolume();
  CHFSPlusVolume(const CHFSPlusVolume&) = delete;
  CHFSPlusVolume& operator=(const CHFSPlusVolume&) = delete;

  bool OpenVolume(const std::string& BSDName);
  void CloseVolume();
  bool ParseVolumeHeader();
  bool ParseHeaderNode();
  bool ParseExtentNode();
  bool InitAllocBitmap();

  // False for a volume without a journal (JournalError code None) or a damaged
  // journal info block (JournalError says why).
  bool ReadJournalInfo();
  // False when the journal is elsewhere (JournalError code None) or damaged.
  bool ReadJournal();
  void CloseJournal();
  uint64_t GetJournalTotalBytes() const;
  void ReplayJournal(IScanJournalCallback* callback);
  void ScanExpiredJournal(IScanJournalCallback* callback);

  void ParseJournalBlockList(const ByteReader& list, uint64_t length, uint64_t headerSize);
  SYSTEM_FILE_RANGE GetBlockRange(uint64_t byteOffset) const;
  void ParseJournalBlock(const ByteReader& block, SYSTEM_FILE_RANGE range);
  void ParseJournalCatalogBlock(const ByteReader& node);
  void ReadJournalFileRecord(const ByteReader& node, uint32_t recordOffset, uint32_t tableStart);

  bool GetParentCNID(uint32_t CNID, uint32_t& parent, std::wstring& name);
  bool GetParentCNIDFromChildNode(uint32_t node, uint32_t CNID, uint32_t& parent, std::wstring& name,
                                  unsigned depth = 0);
  // Byte offset of a catalog node on the volume, or -1.
  int64_t GetOffsetFromNodeIndex(uint32_t node) const;
  static std::wstring GetName(const ByteReader& uniStr255);
  std::wstring GetPathFilename(uint32_t CNID);
  static std::wstring GetTimeFormat(uint32_t seconds) { return HFSTimeText(seconds); }
  static bool IsSystemFolderFile(const std::wstring& path, const std::wstring& name);

  // Reads length bytes at a volume byte offset; false when they are not all there.
  bool ReadAt(uint64_t offset, void* buffer, uint64_t length) const;
  // Byte offset on the volume of byte `position` of a fork, and how many bytes
  // from there stay in the same extent; nullopt outside the fork's eight extents.
  std::optional<std::pair<uint64_t, uint64_t>> ForkPosition(const HFSForkData& fork, uint64_t position) const;

  int32_t m_VolumeKind = 0;  // 0 not open, 1 HFS+, 3 HFSX
  int m_fd = -1;
  std::vector<uint8_t> m_pJournal;
  std::string m_DevicePath;
  uint64_t m_DeviceSize = 0;
  HFSVolumeHeader m_VolumeHeader;
  HFSBTreeHeader m_CatalogHeader;
  HFSBTreeHeader m_ExtentsHeader;
  CHFSBitmapData m_AllocBitmap;
  bool m_bAllocBitmapFailed = false;
  CHFSBitmapData m_NodeMap;
  HFSJournalInfo m_JournalInfo;
  IScanJournalCallback* m_pCallback = nullptr;  // not owned
  std::unordered_set<uint32_t> m_FoundFileIDs;
  std::wstring m_RootName;
  // Why the volume did not open (code None once it did).
  const EngineError& OpenError() const { return m_OpenError; }
  EngineError m_OpenError;
  // Why the last journal read refused (code None when it did not).
  const EngineError& JournalError() const { return m_JournalError; }
  EngineError m_JournalError;

 private:
  struct JournalRing {
    uint64_t start = 0, end = 0, size = 0;
    uint32_t blhdrSize = 0, jhdrSize = 0;
  };
  // Copies length bytes of the ring from position pos, wrapping after its end.
  bool CopyRing(uint64_t pos, uint64_t length, std::vector<uint8_t>& out) const;
  uint64_t RingDistance(uint64_t from, uint64_t to) const;
  bool ReadCatalogNode(uint32_t node, std::vector<uint8_t>& buffer) const;

  JournalRing m_Ring;
  // Folder lookups of this scan: id -> (parent, name), or nullopt when not found.
  std::unordered_map<uint32_t, std::optional<std::pair<uint32_t, std::wstring>>> m_FolderCache;
};

}  // namespace tovrel
