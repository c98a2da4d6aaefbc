#pragma once
// Read-only NTFS access: the boot sector's geometry, MFT file records with their
// update-sequence fixups, attributes (resident and non-resident with data runs),
// directory indexes and the cluster bitmap. Every structure is read through
// ByteReader; every walk over on-disk links is bounded.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/disk/Result.h"
#include "platform/coding/ByteReader.h"
#include "engine/ntfs/NTFSLayout.h"

namespace tovrel {

class CNTFSVolume;
class CFileRecord;
class CIndexEntry;

// Singly linked list in spirit: an ordered list that owns its elements, with an
// iteration cursor.
template <typename T>
class CSList {
 public:
  CSList() = default;
  virtual ~CSList() = default;
  CSList(const CSList&) = delete;
  CSList& operator=(const CSList&) = delete;

  uint32_t GetCount() const { return static_cast<uint32_t>(m_items.size()); }
  bool IsEmpty() const { return m_items.empty(); }
  void InsertEntry(std::unique_ptr<T> item) { m_items.push_back(std::move(item)); }
  void RemoveAll() {
    m_items.clear();
    m_cursor = 0;
  }
  T* FindFirstEntry() const {
    m_cursor = 0;
    return FindNextEntry();
  }
  T* FindNextEntry() const { return m_cursor < m_items.size() ? m_items[m_cursor++].get() : nullptr; }
  T* At(size_t i) const { return i < m_items.size() ? m_items[i].get() : nullptr; }
  // Removes the elements `drop` selects, keeping the order of the others.
  template <typename Pred>
  void RemoveIf(Pred drop) {
    std::erase_if(m_items, [&](const std::unique_ptr<T>& item) { return drop(item.get()); });
    m_cursor = 0;
  }
  // Moves the elements `first` selects before the others, each group in its order.
  template <typename Pred>
  void StablePartition(Pred first) {
    std::stable_partition(m_items.begin(), m_items.end(),
                          [&](const std::unique_ptr<T>& item) { return first(item.get()); });
    m_cursor = 0;
  }

  auto begin() const { return m_items.begin(); }
  auto end() const { return m_items.end(); }

 private:
  std::vector<std::unique_ptr<T>> m_items;
  mutable size_t m_cursor = 0;
};

// One decoded data run.
struct tagDataRun_Entry {
  int64_t LCN = 0;  // -1 for a sparse run
  uint64_t Clusters = 0;
  uint64_t StartVCN = 0;
  uint64_t LastVCN = 0;
};

// Data-run list decoding, exposed for tests and fuzzing. `runs` gets the runs; the
// result tells whether the list decoded (false keeps the runs already decoded,
// except when a run passes the VCN span: then the list is emptied).
Status DecodeDataRuns(ByteReader runList, uint64_t vcnSpan, std::vector<tagDataRun_Entry>& runs);

// Applies update-sequence fixups in place over size / kFixupStride strides.
bool ApplyFixups(uint8_t* buffer, size_t size, uint16_t usaOffset);

// Geometry taken from a boot sector; nullopt when the sector is not a sane NTFS one.
struct NTFSGeometry {
  uint16_t sectorSize = 0;
  uint32_t clusterSize = 0;
  uint32_t fileRecordSize = 0;
  uint32_t indexBlockSize = 0;
  uint64_t mftOffset = 0;
  uint64_t volumeBytes = 0;  // total sectors × sector size
};
Result<NTFSGeometry> ParseBootSector(ByteReader sector);

// Upper-case form used by name comparisons: ASCII letters only, so results do not
// depend on the process locale.
wchar_t NtfsUpper(wchar_t c);

// UTF-8 of NTFS name units (one wchar_t per UTF-16 unit): surrogate pairs are joined,
// lone surrogates become U+FFFD.
std::string Utf16UnitsToUtf8(const std::wstring& units);

class CAttrBase {
 public:
  CAttrBase(ByteReader header, CFileRecord* record);
  virtual ~CAttrBase() = default;
  CAttrBase(const CAttrBase&) = delete;
  CAttrBase& operator=(const CAttrBase&) = delete;

  virtual uint64_t GetDataSize(uint64_t* allocSize = nullptr) const = 0;
  virtual bool ReadData(uint64_t offset, void* buffer, uint32_t length, uint32_t* actural) = 0;
  virtual bool HasReadableData() const = 0;

  uint32_t GetAttrType() const { return m_pHeader.u32le_or(0); }
  bool IsNonResident() const { return m_pHeader.u8or(8) != 0; }
  // The attribute's own name; 0 when unnamed, -length when `capacity` is too small.
  int GetAttrName(wchar_t* buffer, int capacity) const;
  // False when a length or offset of the attribute failed its checks.
  bool IsValid() const { return m_bValid; }
  bool IsUnknownType() const { return m_bUnknownType; }
  void SetUnknownType() { m_bUnknownType = true; }

 protected:
  ByteReader m_pHeader;  // the whole attribute inside the owning record's buffer
  uint16_t m_SectorSize;
  uint32_t m_ClusterSize;
  uint32_t m_IndexBlockSize;
  int m_fd;
  uint64_t m_VolumeOffset;
  CFileRecord* m_pFileRecord;
  bool m_bValid = false;
  bool m_bUnknownType = false;
};

class CAttrResident : public CAttrBase {
 public:
  CAttrResident(ByteReader header, CFileRecord* record);
  uint64_t GetDataSize(uint64_t* allocSize = nullptr) const override;
  bool ReadData(uint64_t offset, void* buffer, uint32_t length, uint32_t* actural) override;
  bool HasReadableData() const override { return true; }
  ByteReader Value() const { return m_pData; }

 protected:
  ByteReader m_pData;
  uint32_t m_DataSize = 0;
};

class CAttrNonResident : public CAttrBase {
 public:
  CAttrNonResident(ByteReader header, CFileRecord* record);
  uint64_t GetDataSize(uint64_t* allocSize = nullptr) const override;
  bool ReadData(uint64_t offset, void* buffer, uint32_t length, uint32_t* actural) override;
  bool HasReadableData() const override { return m_bRunsOK; }
  const std::vector<tagDataRun_Entry>& DataRuns() const { return m_DataRuns; }
  // First VCN this piece of the stream maps (0 for the piece that holds the sizes).
  uint64_t GetFirstVCN() const { return m_FirstVCN; }
  // Takes over the runs of the piece that continues this one (an attribute-list
  // extent starting where this one ends); false leaves both unchanged.
  bool AppendExtent(const CAttrNonResident& next);

 protected:
  bool ReadClusters(void* buffer, uint64_t count, int64_t lcn);
  bool ReadVirtualClusters(uint64_t vcn, uint64_t count, void* buffer, uint64_t bufferLength, uint64_t* actural);

  std::vector<tagDataRun_Entry> m_DataRuns;
  bool m_bRunsOK = false;
  uint64_t m_FirstVCN = 0;
  uint64_t m_VcnSpan = 0;  // clusters covered by this attribute (and the extents appended)
  std::vector<uint8_t> m_pClusterBuf;
};

// A $FILE_NAME value (or an index key holding one).
class CFileName {
 public:
  explicit CFileName(ByteReader value = {});
  virtual ~CFileName() = default;

  // Points at a $FILE_NAME value; false when its name does not fit inside it.
  bool SetFileName(ByteReader value);
  bool HasValue() const { return m_bHasValue; }
  uint64_t GetParentRef() const;
  // Sequence number of the parent folder's record when the name was made.
  uint16_t GetParentSequence() const;
  uint32_t GetFilenameFlags() const;
  uint8_t GetNameSpace() const;
  bool IsDirectoryName() const { return (GetFilenameFlags() & ntfs::kFileNameIsDirectory) != 0; }
  // The name widened one unit per character, terminated; its length, 0 for none,
  // -length when `capacity` is too small.
  int GetFileName(wchar_t* buffer, int capacity) const;
  std::wstring Name() const;
  bool IsWin32Name() const;
  // 0 when equal (case-insensitively), positive when `text` sorts after the name.
  int Compare(const wchar_t* text) const;
  const std::wstring& UpperName() const { return m_UpperName; }

 protected:
  ByteReader m_pFileNameAttr;
  std::wstring m_UpperName;
  bool m_bHasValue = false;
};

class CAttr_StdInfo : public CAttrResident {
 public:
  CAttr_StdInfo(ByteReader header, CFileRecord* record);
  int64_t GetAlterTime() const;        // seconds since 1970
  uint64_t GetFileTime() const;        // raw 100-ns units since 1601
  uint32_t GetFilePermission() const;
};

class CAttr_FileName : public CAttrResident, public CFileName {
 public:
  CAttr_FileName(ByteReader header, CFileRecord* record);
};

class CAttr_VolName : public CAttrResident {
 public:
  CAttr_VolName(ByteReader header, CFileRecord* record);
  const std::wstring& GetNameW() const { return m_NameW; }
  const std::string& GetName() const { return m_Name; }

 private:
  std::wstring m_NameW;
  std::string m_Name;
};

class CAttr_VolInfo : public CAttrResident {
 public:
  CAttr_VolInfo(ByteReader header, CFileRecord* record);
  uint16_t GetVersion() const;  // major * 256 + minor
};

template <typename Base>
class CAttr_Data : public Base {
 public:
  CAttr_Data(ByteReader header, CFileRecord* record) : Base(header, record) {}
};

template <typename Base>
class CAttr_Bitmap : public Base {
 public:
  CAttr_Bitmap(ByteReader header, CFileRecord* record) : Base(header, record) {}
};

template <typename Base>
class CAttr_AttrList : public Base {
 public:
  CAttr_AttrList(ByteReader header, CFileRecord* record) : Base(header, record) {}
  // The owning record reads the extension records the list names (they are kept
  // with that record's buffer); this stays empty.
  CSList<CFileRecord> m_FileRecordList;
};

// One entry of a directory index.
class CIndexEntry : public CFileName {
 public:
  CIndexEntry() = default;
  // An entry pointing into a root value or an index block; IsValid tells whether
  // its lengths passed their checks.
  explicit CIndexEntry(ByteReader entry);
  CIndexEntry(const CIndexEntry&) = delete;
  CIndexEntry& operator=(const CIndexEntry&) = delete;

  bool IsValid() const { return m_bValid; }
  uint64_t GetFileReference() const;
  bool IsSubNodePtr() const;
  bool IsLast() const;
  uint64_t GetSubNodeVCN() const;
  bool HasName() const { return HasValue(); }
  // Takes a private copy of `other` (only when this entry may take one).
  void CopyEntry(const CIndexEntry& other);
  void SetMayCopy(bool v) { m_bMayCopy = v; }

 private:
  ByteReader m_Entry;
  std::vector<uint8_t> m_Copy;
  bool m_bOwnsCopy = false;
  bool m_bMayCopy = true;
  bool m_bValid = false;
};

// Entries of an index root or block: first entry at header + first-entry offset,
// walked while the running total of entry lengths stays inside the total size.
void ParseIndexEntries(ByteReader area, uint64_t headerOffset, CSList<CIndexEntry>& out);

class CIndexBlock : public CSList<CIndexEntry> {
 public:
  std::vector<uint8_t> m_Buffer;
};

class CAttr_IndexRoot : public CAttrResident, public CSList<CIndexEntry> {
 public:
  CAttr_IndexRoot(ByteReader header, CFileRecord* record);
  void ParseIndexEntries();
  bool IsFileName() const;
};

class CAttr_IndexAlloc : public CAttrNonResident {
 public:
  CAttr_IndexAlloc(ByteReader header, CFileRecord* record);
  uint64_t GetIndexBlockCount() const { return m_IndexBlockCount; }
  bool ParseIndexBlock(uint64_t vcn, CIndexBlock& block);

 private:
  uint64_t m_IndexBlockCount = 0;
};

class CFileRecord {
 public:
  explicit CFileRecord(CNTFSVolume* volume);
  virtual ~CFileRecord() = default;
  CFileRecord(const CFileRecord&) = delete;
  CFileRecord& operator=(const CFileRecord&) = delete;

  void SetAttrMask(uint32_t mask) { m_AttrMask = mask; }
  bool ParseFileRecord(uint64_t number);
  // Same checks and fixups on a copy of a record the caller read (record-size bytes).
  bool ParseFileRecord(uint64_t number, std::span<const uint8_t> record);
  bool ParseAttrs();

  int GetFileName(wchar_t* buffer, int capacity) const;
  uint64_t GetParentRef() const;
  uint16_t GetParentSequence() const;
  int64_t GetAlterTime() const;
  // Logs and returns the raw modification time.
  uint64_t GetFileTime() const;
  CAttrBase* FindStream(const wchar_t* name = nullptr) const;
  bool IsDeleted() const;
  bool IsDirectory() const;
  uint16_t GetSequenceNumber() const;
  // An extension record holds attributes of another (base) record, not a file.
  bool IsExtension() const;
  // Whether this record still holds what a reference with `sequence` named: the same
  // sequence number, or the next one on a record no longer in use (freeing a record
  // moves it on). A reference with sequence 0 is not checked.
  bool MatchesReference(uint16_t sequence) const;
  const CSList<CAttrBase>& Attributes(uint32_t type) const { return m_AttrLists[(type >> 4) - 1]; }

  bool FindSubEntry(const wchar_t* name, CIndexEntry& result);
  bool VisitIndexBlock(uint64_t vcn, const wchar_t* name, CIndexEntry& result);

  CNTFSVolume* m_pVolume;
  std::vector<uint8_t> m_pRecord;  // empty before a successful parse
  uint64_t m_RecordNumber = ntfs::kNoRecord;
  uint32_t m_AttrMask = 0xFFFFFFFF;
  CSList<CAttrBase> m_AttrLists[16];

 private:
  bool ReadFileRecord(uint64_t number, std::vector<uint8_t>& buffer);
  bool CheckAndFixup(std::vector<uint8_t>& buffer);
  std::unique_ptr<CAttrBase> AllocAttr(ByteReader attr);
  bool ParseAttr(ByteReader attr);
  void ClearAttrs();
  static uint32_t TypeBit(uint32_t type);  // the mask bit that selects a type
  void FollowAttributeList(CAttrBase& list);
  const std::vector<uint8_t>* LoadExtension(uint64_t number, uint16_t sequence);
  void JoinExtents();
  bool SearchEntries(const CSList<CIndexEntry>& entries, const wchar_t* name, CIndexEntry& result, int depth);
  bool VisitIndexBlock(uint64_t vcn, const wchar_t* name, CIndexEntry& result, int depth);

  // Extension records read through $ATTRIBUTE_LIST; attributes point into them, so
  // they live until the next parse (a deque never moves its elements).
  std::deque<std::vector<uint8_t>> m_Extensions;
  std::vector<uint64_t> m_VisitedBlocks;  // per lookup, so a looping index ends
  unsigned m_BlockVisits = 0;
};

class CNTFSVolume {
 public:
  CNTFSVolume(const char* BSDName, const std::wstring& RootDir);
  virtual ~CNTFSVolume();
  CNTFSVolume(const CNTFSVolume&) = delete;
  CNTFSVolume& operator=(const CNTFSVolume&) = delete;

  virtual uint64_t GetVolumeOffset() const { return 0; }

  bool OpenVolume(const char* BSDName);
  bool ReadData(uint64_t offset, void* buffer, uint32_t length, uint32_t* actural) const;
  uint64_t GetRecordsCount() const;
  // One record read straight from the MFT start, no fixups; empty when short.
  std::vector<uint8_t> ReadFileRecordNTFS(uint64_t number) const;
  uint64_t GetMFTIndexFromPathNTFS(const wchar_t* path);
  bool IsVolumeOK() const { return m_bVolumeOK; }
  // Whether the boot sector describes a volume longer than the device holds (a cut-off
  // image or a partition shorter than its volume): what lies past the device's end
  // cannot be read.
  bool CutShort() const { return m_DeviceSize != 0 && m_VolumeBytes > m_DeviceSize; }
  // Why the volume did not open (code None once it did).
  const EngineError& OpenError() const { return m_OpenError; }

  std::string m_DevicePath;
  std::wstring m_RootDir;
  uint16_t m_SectorSize = 0;
  uint32_t m_ClusterSize = 0;
  uint32_t m_FileRecordSize = 0;
  uint32_t m_IndexBlockSize = 0;
  uint64_t m_MftOffset = 0;
  uint64_t m_DeviceSize = 0;  // 0 when unknown
  uint64_t m_VolumeBytes = 0;
  int m_fd = -1;
  bool m_bVolumeOK = false;
  EngineError m_OpenError;
  uint16_t m_Version = 0;
  std::unique_ptr<CFileRecord> m_pMftRecord;
  CAttrBase* m_pMftData = nullptr;  // owned by m_pMftRecord

 private:
  // After the boot sector: $Volume (version 3 or later) and a readable $MFT stream.
  bool ReadSystemRecords();
};

// Reads a plain positioned range, widened to whole sectors when sectors are larger
// than 512 bytes. The count copied, or -1.
int64_t ReadFileAlign(int fd, void* buffer, uint64_t size, uint32_t sectorSize, uint64_t offset);

class CBitmapDataManager {
 public:
  // Share (0..100) of the attribute's clusters that the volume bitmap shows free.
  uint32_t ReadBitmapNTFS(CNTFSVolume* volume, CAttrBase* attr);
  uint32_t ReadBitmapNTFS(CNTFSVolume* volume, uint64_t lcn, uint64_t count);
};

}  // namespace tovrel
