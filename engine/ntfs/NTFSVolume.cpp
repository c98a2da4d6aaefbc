#include "engine/ntfs/NTFSVolume.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <set>

#include "engine/disk/EngineLog.h"
#include "engine/disk/TextConvert.h"
#include "platform/device/Device.h"

namespace tovrel {

using namespace ntfs;

namespace {

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Size of a file record or index block from its boot-sector byte.
std::optional<uint32_t> RecordUnitSize(int8_t value, uint32_t clusterSize) {
  uint64_t size = 0;
  if (value > 0) {
    size = uint64_t(value) * clusterSize;
  } else {
    const int shift = -int(value);
    if (shift > 16) return std::nullopt;
    size = uint64_t(1) << shift;
  }
  // Fixups need whole 512-byte strides; larger units than 64 KiB do not occur.
  if (!IsPowerOfTwo(size) || size < kFixupStride || size > 65536) return std::nullopt;
  return static_cast<uint32_t>(size);
}

// Clusters of up to 2 MiB exist; the byte holds 1..128 sectors as a plain power of
// two, and larger counts as 2^(256 - byte) (0xF8 = 256 sectors).
constexpr uint64_t kMaxClusterSize = 2u << 20;

std::optional<uint32_t> SectorsPerCluster(uint8_t value) {
  if (value <= 0x80) return IsPowerOfTwo(value) ? std::optional<uint32_t>(value) : std::nullopt;
  const unsigned shift = 256u - value;
  if (shift > 21) return std::nullopt;
  return uint32_t(1) << shift;
}

}  // namespace

wchar_t NtfsUpper(wchar_t c) { return (c >= L'a' && c <= L'z') ? wchar_t(c - L'a' + L'A') : c; }

std::string Utf16UnitsToUtf8(const std::wstring& units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size();) {
    const uint32_t c = NextUtf16Scalar(units, i);
    AppendUtf8(out, IsSurrogate(c) ? 0xFFFD : c);  // a lone surrogate is marked
  }
  return out;
}

Result<NTFSGeometry> ParseBootSector(ByteReader sector) {
  using R = Result<NTFSGeometry>;
  if (!sector.equals(offsetof(BootSector, oemName), "NTFS    ", 8))
    return R::Fail(ErrorCode::NotThisFileSystem, "no NTFS name");
  NTFSGeometry g;
  const uint16_t bps = sector.u16le_or(offsetof(BootSector, bytesPerSector));
  if (!IsPowerOfTwo(bps) || bps < 256 || bps > 4096)
    return R::Fail(ErrorCode::BadField, "bytes per sector " + std::to_string(bps) + " rejected");
  const uint8_t spcByte = sector.u8or(offsetof(BootSector, sectorsPerCluster));
  const auto spc = SectorsPerCluster(spcByte);
  if (!spc || uint64_t(*spc) * bps > kMaxClusterSize)
    return R::Fail(ErrorCode::BadField, "sectors per cluster byte " + std::to_string(spcByte) + " rejected");
  g.sectorSize = bps;
  g.clusterSize = *spc * bps;
  auto rec =
      RecordUnitSize(static_cast<int8_t>(sector.u8or(offsetof(BootSector, clustersPerFileRecord))), g.clusterSize);
  auto idx =
      RecordUnitSize(static_cast<int8_t>(sector.u8or(offsetof(BootSector, clustersPerIndexBlock))), g.clusterSize);
  if (!rec || !idx) return R::Fail(ErrorCode::BadField, "file record or index block size rejected");
  g.fileRecordSize = *rec;
  g.indexBlockSize = *idx;
  const uint64_t mftCluster = sector.u64le_or(offsetof(BootSector, mftCluster));
  if (__builtin_mul_overflow(mftCluster, uint64_t(g.clusterSize), &g.mftOffset))
    return R::Fail(ErrorCode::BadRelation, "MFT cluster out of range");
  if (__builtin_mul_overflow(sector.u64le_or(offsetof(BootSector, totalSectors)), uint64_t(bps), &g.volumeBytes))
    g.volumeBytes = UINT64_MAX;
  return g;
}

bool ApplyFixups(uint8_t* buffer, size_t size, uint16_t usaOffset) {
  const size_t strides = size / kFixupStride;
  if (strides == 0 || !RangeInside(usaOffset, 2 * (strides + 1), size)) return false;
  ByteReader r(buffer, size);
  const uint16_t check = r.u16le_or(usaOffset);
  for (size_t i = 1; i <= strides; ++i) {
    const size_t pos = i * kFixupStride - 2;
    if (r.u16le_or(pos) != check) return false;
    // Copy through memcpy: the array may itself lie across a stride end.
    uint8_t value[2];
    std::memcpy(value, buffer + usaOffset + 2 * i, 2);
    std::memcpy(buffer + pos, value, 2);
  }
  return true;
}

Status DecodeDataRuns(ByteReader runList, uint64_t vcnSpan, std::vector<tagDataRun_Entry>& runs) {
  runs.clear();
  uint64_t pos = 0;
  int64_t prevLcn = 0;
  uint64_t nextVcn = 0;
  for (;;) {
    auto header = runList.u8(pos);
    if (!header || *header == 0) return Done{};  // end of the list (or of the attribute)
    const unsigned lengthBytes = *header & 0x0F;
    const unsigned deltaBytes = *header >> 4;
    if (*header > 0x8F || lengthBytes == 0 || lengthBytes > 8) {
      char text[48];
      std::snprintf(text, sizeof text, "bad data-run header 0x%02x", unsigned(*header));
      return Status::Fail(ErrorCode::Damaged, text);
    }
    auto length = runList.uleN(pos + 1, lengthBytes);
    if (!length || static_cast<int64_t>(*length) < 0) return Done{};
    int64_t delta = 0;
    if (deltaBytes) {
      auto d = runList.sleN(pos + 1 + lengthBytes, deltaBytes);
      if (!d) return Done{};
      delta = *d;
    }
    int64_t lcn = 0;
    if (__builtin_add_overflow(prevLcn, delta, &lcn) || lcn < 0)
      return Status::Fail(ErrorCode::Damaged, "data run before cluster 0 or past 2^63");
    if (*length > vcnSpan - nextVcn) {  // the run passes the attribute's VCN range
      runs.clear();
      return Status::Fail(ErrorCode::BadRelation, "data run past the attribute's VCN range");
    }
    tagDataRun_Entry run;
    run.LCN = delta == 0 ? -1 : lcn;
    run.Clusters = *length;
    run.StartVCN = nextVcn;
    run.LastVCN = nextVcn + *length - 1;
    prevLcn = lcn;
    nextVcn += *length;
    runs.push_back(run);
    pos += 1 + lengthBytes + deltaBytes;
  }
}

int64_t ReadFileAlign(int fd, void* buffer, uint64_t size, uint32_t sectorSize, uint64_t offset) {
  if (sectorSize == 512 || sectorSize == 0) return device::ReadAt(fd, buffer, size, offset);
  const uint64_t start = offset - offset % sectorSize;
  const uint64_t head = offset - start;
  uint64_t length = head + size;
  length = (length + sectorSize - 1) / sectorSize * sectorSize;
  if (length == 0) return -1;
  std::vector<uint8_t> temp(length);
  const int64_t n = device::ReadAt(fd, temp.data(), length, start);
  if (n < 0) return -1;
  const uint64_t avail = uint64_t(n) > head ? uint64_t(n) - head : 0;
  const uint64_t count = std::min(avail, size);
  if (count) std::memcpy(buffer, temp.data() + head, count);
  return int64_t(count);
}

// ---------------------------------------------------------------- attributes

CAttrBase::CAttrBase(ByteReader header, CFileRecord* record) : m_pHeader(header), m_pFileRecord(record) {
  const CNTFSVolume* v = record->m_pVolume;
  m_SectorSize = v->m_SectorSize;
  m_ClusterSize = v->m_ClusterSize;
  m_IndexBlockSize = v->m_IndexBlockSize;
  m_fd = v->m_fd;
  m_VolumeOffset = v->GetVolumeOffset();
  const uint8_t nameLength = header.u8or(offsetof(tagATTR_HEADER_COMMON, nameLength));
  const uint16_t nameOffset = header.u16le_or(offsetof(tagATTR_HEADER_COMMON, nameOffset));
  m_bValid = header.size() >= sizeof(tagATTR_HEADER_COMMON) &&
             (nameLength == 0 || header.has(nameOffset, uint64_t(nameLength) * 2));
}

int CAttrBase::GetAttrName(wchar_t* buffer, int capacity) const {
  const uint8_t length = m_pHeader.u8or(offsetof(tagATTR_HEADER_COMMON, nameLength));
  if (length == 0) return 0;
  const uint16_t offset = m_pHeader.u16le_or(offsetof(tagATTR_HEADER_COMMON, nameOffset));
  if (!m_pHeader.has(offset, uint64_t(length) * 2)) return 0;
  if (capacity < length + 1) return -int(length);
  for (int i = 0; i < length; ++i) buffer[i] = wchar_t(m_pHeader.u16le_or(offset + 2 * i));
  buffer[length] = 0;
  return length;
}

CAttrResident::CAttrResident(ByteReader header, CFileRecord* record) : CAttrBase(header, record) {
  if (!m_bValid) return;
  const uint32_t valueLength = header.u32le_or(offsetof(tagATTR_HEADER_RESIDENT, valueLength));
  const uint16_t valueOffset = header.u16le_or(offsetof(tagATTR_HEADER_RESIDENT, valueOffset));
  m_bValid = !IsNonResident() && header.size() >= sizeof(tagATTR_HEADER_RESIDENT) &&
             header.has(valueOffset, valueLength);
  if (!m_bValid) return;
  m_pData = header.sub(valueOffset, valueLength);
  m_DataSize = valueLength;
}

uint64_t CAttrResident::GetDataSize(uint64_t* allocSize) const {
  if (allocSize) *allocSize = m_DataSize;
  return m_DataSize;
}

bool CAttrResident::ReadData(uint64_t offset, void* buffer, uint32_t length, uint32_t* actural) {
  if (actural) *actural = 0;
  if (length == 0) return true;
  if (offset >= m_DataSize) return false;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, m_DataSize - offset));
  if (!m_pData.copy(offset, buffer, n)) return false;
  if (actural) *actural = n;
  return true;
}

CAttrNonResident::CAttrNonResident(ByteReader header, CFileRecord* record) : CAttrBase(header, record) {
  if (!m_bValid) return;
  const uint16_t runOffset = header.u16le_or(offsetof(tagATTR_HEADER_NON_RESIDENT, runListOffset));
  m_bValid = IsNonResident() && header.size() >= sizeof(tagATTR_HEADER_NON_RESIDENT) &&
             runOffset <= header.size() && m_ClusterSize != 0;
  if (!m_bValid) return;
  const uint64_t first = header.u64le_or(offsetof(tagATTR_HEADER_NON_RESIDENT, firstVCN));
  const uint64_t last = header.u64le_or(offsetof(tagATTR_HEADER_NON_RESIDENT, lastVCN));
  m_FirstVCN = first;
  // An empty stream has last VCN -1, which makes the span 0.
  m_VcnSpan = last >= first ? last - first + 1 : 0;
  m_bRunsOK = DecodeDataRuns(header.sub(runOffset, header.size() - runOffset), m_VcnSpan, m_DataRuns).has_value();
}

uint64_t CAttrNonResident::GetDataSize(uint64_t* allocSize) const {
  if (allocSize) *allocSize = m_pHeader.u64le_or(offsetof(tagATTR_HEADER_NON_RESIDENT, allocatedSize));
  return m_pHeader.u64le_or(offsetof(tagATTR_HEADER_NON_RESIDENT, dataSize));
}

bool CAttrNonResident::AppendExtent(const CAttrNonResident& next) {
  if (!m_bRunsOK || !next.m_bRunsOK || next.m_VcnSpan == 0) return false;
  uint64_t end = 0, span = 0;
  if (__builtin_add_overflow(m_FirstVCN, m_VcnSpan, &end) || next.m_FirstVCN != end ||
      __builtin_add_overflow(m_VcnSpan, next.m_VcnSpan, &span))
    return false;
  // Runs count their VCNs from this piece's first VCN.
  for (tagDataRun_Entry run : next.m_DataRuns) {
    run.StartVCN += m_VcnSpan;
    run.LastVCN += m_VcnSpan;
    m_DataRuns.push_back(run);
  }
  m_VcnSpan = span;
  return true;
}

bool CAttrNonResident::ReadClusters(void* buffer, uint64_t count, int64_t lcn) {
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, uint64_t(m_ClusterSize), &bytes)) return false;
  if (lcn == -1) {
    std::memset(buffer, 0, bytes);
    return true;
  }
  uint64_t offset = 0;
  if (lcn < 0 || __builtin_mul_overflow(uint64_t(lcn), uint64_t(m_ClusterSize), &offset) ||
      __builtin_add_overflow(offset, m_VolumeOffset, &offset))
    return false;
  return device::ReadAt(m_fd, buffer, bytes, offset) == int64_t(bytes);
}

bool CAttrNonResident::ReadVirtualClusters(uint64_t vcn, uint64_t count, void* buffer, uint64_t bufferLength,
                                           uint64_t* actural) {
  *actural = 0;
  if (count > m_VcnSpan || vcn > m_VcnSpan - count) return false;
  if (count > bufferLength / m_ClusterSize) return false;
  uint64_t done = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  for (const tagDataRun_Entry& run : m_DataRuns) {
    if (count == 0) break;
    if (run.Clusters == 0 || vcn < run.StartVCN || vcn > run.LastVCN) continue;
    const uint64_t n = std::min(run.LastVCN - vcn + 1, count);
    int64_t lcn = -1;
    if (run.LCN != -1 && __builtin_add_overflow(run.LCN, int64_t(vcn - run.StartVCN), &lcn)) break;
    if (!ReadClusters(out + done * m_ClusterSize, n, lcn)) break;
    done += n;
    vcn += n;
    count -= n;
  }
  *actural = done * m_ClusterSize;
  return true;
}

bool CAttrNonResident::ReadData(uint64_t offset, void* buffer, uint32_t length, uint32_t* actural) {
  if (actural) *actural = 0;
  const uint64_t size = GetDataSize();
  if (offset > size) return false;
  if (length > size - offset) length = static_cast<uint32_t>(size - offset);
  if (length == 0) return true;
  if (!m_bRunsOK) return false;
  const uint64_t cs = m_ClusterSize;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t pos = offset;
  uint64_t remaining = length;
  uint64_t got = 0;
  if (pos % cs != 0 || remaining < cs) {
    m_pClusterBuf.resize(cs);
    if (!ReadVirtualClusters(pos / cs, 1, m_pClusterBuf.data(), cs, &got) || got != cs) return false;
    const uint64_t inside = pos % cs;
    const uint64_t n = std::min(cs - inside, remaining);
    std::memcpy(out, m_pClusterBuf.data() + inside, n);
    out += n;
    pos += n;
    remaining -= n;
  }
  if (remaining >= cs) {
    const uint64_t whole = remaining / cs;
    if (!ReadVirtualClusters(pos / cs, whole, out, whole * cs, &got) || got != whole * cs) return false;
    out += whole * cs;
    pos += whole * cs;
    remaining -= whole * cs;
  }
  if (remaining > 0) {
    m_pClusterBuf.resize(cs);
    if (!ReadVirtualClusters(pos / cs, 1, m_pClusterBuf.data(), cs, &got) || got != cs) return false;
    std::memcpy(out, m_pClusterBuf.data(), remaining);
  }
  if (actural) *actural = length;
  return true;
}

// ---------------------------------------------------------------- names

CFileName::CFileName(ByteReader value) {
  if (value.size()) SetFileName(value);
}

bool CFileName::SetFileName(ByteReader value) {
  m_UpperName.clear();
  m_bHasValue = false;
  m_pFileNameAttr = {};
  const auto length = value.u8(offsetof(tagATTR_FILE_NAME, nameLength));
  if (!length || !value.has(sizeof(tagATTR_FILE_NAME), uint64_t(*length) * 2)) return false;
  m_pFileNameAttr = value;
  m_bHasValue = true;
  m_UpperName.resize(*length);
  for (unsigned i = 0; i < *length; ++i)
    m_UpperName[i] = NtfsUpper(wchar_t(value.u16le_or(sizeof(tagATTR_FILE_NAME) + 2 * i)));
  return true;
}

uint64_t CFileName::GetParentRef() const {
  return m_pFileNameAttr.u64le_or(offsetof(tagATTR_FILE_NAME, parentRef)) & kRecordNumberMask;
}
uint16_t CFileName::GetParentSequence() const {
  return uint16_t(m_pFileNameAttr.u64le_or(offsetof(tagATTR_FILE_NAME, parentRef)) >> 48);
}
uint32_t CFileName::GetFilenameFlags() const { return m_pFileNameAttr.u32le_or(offsetof(tagATTR_FILE_NAME, flags)); }
uint8_t CFileName::GetNameSpace() const { return m_pFileNameAttr.u8or(offsetof(tagATTR_FILE_NAME, nameSpace)); }

std::wstring CFileName::Name() const {
  if (!m_bHasValue) return {};
  const uint8_t length = m_pFileNameAttr.u8or(offsetof(tagATTR_FILE_NAME, nameLength));
  std::wstring name(length, L'\0');
  for (unsigned i = 0; i < length; ++i) name[i] = wchar_t(m_pFileNameAttr.u16le_or(sizeof(tagATTR_FILE_NAME) + 2 * i));
  return name;
}

int CFileName::GetFileName(wchar_t* buffer, int capacity) const {
  if (!m_bHasValue) return 0;
  const std::wstring name = Name();
  if (name.empty()) return 0;
  const int length = int(name.size());
  if (capacity < length + 1) return -length;
  std::copy(name.begin(), name.end(), buffer);
  buffer[length] = 0;
  return length;
}

bool CFileName::IsWin32Name() const {
  return m_bHasValue && m_pFileNameAttr.u8or(offsetof(tagATTR_FILE_NAME, nameLength)) > 0 &&
         GetNameSpace() != kNameSpaceDos;
}

int CFileName::Compare(const wchar_t* text) const {
  const size_t length = std::wcslen(text);
  if (length > 256) return 1;
  std::wstring upper(text, length);
  for (auto& c : upper) c = NtfsUpper(c);
  const int r = upper.compare(m_UpperName);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// ---------------------------------------------------------------- typed attributes

CAttr_StdInfo::CAttr_StdInfo(ByteReader header, CFileRecord* record) : CAttrResident(header, record) {
  // Older volumes have a 48-byte value; the fields read end at 36.
  if (m_bValid && m_DataSize < 36) m_bValid = false;
}

uint64_t CAttr_StdInfo::GetFileTime() const {
  return m_pData.u64le_or(offsetof(tagATTR_STANDARD_INFORMATION, alterTime));
}

int64_t CAttr_StdInfo::GetAlterTime() const {
  constexpr int64_t kEpochDelta = 116444736000000000LL;  // 1601 -> 1970 in 100-ns units
  const int64_t raw = static_cast<int64_t>(GetFileTime());
  int64_t since1970 = 0;
  if (__builtin_sub_overflow(raw, kEpochDelta, &since1970)) since1970 = INT64_MIN;
  return since1970 / 10000000;
}

uint32_t CAttr_StdInfo::GetFilePermission() const {
  return m_pData.u32le_or(offsetof(tagATTR_STANDARD_INFORMATION, permission));
}

CAttr_FileName::CAttr_FileName(ByteReader header, CFileRecord* record) : CAttrResident(header, record) {
  if (m_bValid) m_bValid = SetFileName(m_pData);
}

CAttr_VolName::CAttr_VolName(ByteReader header, CFileRecord* record) : CAttrResident(header, record) {
  if (!m_bValid) return;
  const uint32_t length = m_DataSize / 2;
  m_NameW.resize(length);
  for (uint32_t i = 0; i < length; ++i) m_NameW[i] = wchar_t(m_pData.u16le_or(2 * i));
  m_Name = Utf16UnitsToUtf8(m_NameW);
}

CAttr_VolInfo::CAttr_VolInfo(ByteReader header, CFileRecord* record) : CAttrResident(header, record) {
  if (m_bValid && m_DataSize < 10) m_bValid = false;
}

uint16_t CAttr_VolInfo::GetVersion() const {
  return uint16_t(m_pData.u8or(offsetof(tagATTR_VOLUME_INFORMATION, majorVersion)) << 8 |
                  m_pData.u8or(offsetof(tagATTR_VOLUME_INFORMATION, minorVersion)));
}

// ---------------------------------------------------------------- file records

CFileRecord::CFileRecord(CNTFSVolume* volume) : m_pVolume(volume) {}

void CFileRecord::ClearAttrs() {
  for (auto& list : m_AttrLists) list.RemoveAll();
  m_Extensions.clear();
}

bool CFileRecord::ReadFileRecord(uint64_t number, std::vector<uint8_t>& buffer) {
  const uint32_t size = m_pVolume->m_FileRecordSize;
  if (size == 0 || m_pVolume->m_fd < 0) return false;
  buffer.assign(size, 0);
  uint64_t offset = 0;
  if (__builtin_mul_overflow(number, uint64_t(size), &offset)) return false;
  if (number >= kFirstUserRecord && m_pVolume->m_pMftData) {
    uint32_t got = 0;
    return m_pVolume->m_pMftData->ReadData(offset, buffer.data(), size, &got) && got == size;
  }
  if (__builtin_add_overflow(offset, m_pVolume->m_MftOffset, &offset) ||
      __builtin_add_overflow(offset, m_pVolume->GetVolumeOffset(), &offset))
    return false;
  return ReadFileAlign(m_pVolume->m_fd, buffer.data(), size, m_pVolume->m_SectorSize, offset) == int64_t(size);
}

bool CFileRecord::CheckAndFixup(std::vector<uint8_t>& buffer) {
  ByteReader r(buffer.data(), buffer.size());
  if (!r.equals(offsetof(tagFILE_RECORD_HEADER, magic), "FILE", 4)) return false;
  const uint16_t fixups = r.u16le_or(offsetof(tagFILE_RECORD_HEADER, updateSequenceOffset));
  return ApplyFixups(buffer.data(), buffer.size(), fixups);
}

bool CFileRecord::ParseFileRecord(uint64_t number) {
  ClearAttrs();
  m_pRecord.clear();
  std::vector<uint8_t> buffer;
  if (!ReadFileRecord(number, buffer)) {
    m_RecordNumber = kNoRecord;
    return false;
  }
  m_RecordNumber = number;
  if (!CheckAndFixup(buffer)) return false;
  m_pRecord = std::move(buffer);
  return true;
}

bool CFileRecord::ParseFileRecord(uint64_t number, std::span<const uint8_t> record) {
  ClearAttrs();
  m_pRecord.clear();
  const uint32_t size = m_pVolume->m_FileRecordSize;
  if (record.data() == nullptr || size == 0 || record.size() < size) {
    m_RecordNumber = kNoRecord;
    return false;
  }
  std::vector<uint8_t> buffer(record.begin(), record.begin() + size);
  m_RecordNumber = number;
  if (!CheckAndFixup(buffer)) return false;
  m_pRecord = std::move(buffer);
  return true;
}

std::unique_ptr<CAttrBase> CFileRecord::AllocAttr(ByteReader attr) {
  const bool nonResident = attr.u8or(offsetof(tagATTR_HEADER_COMMON, nonResident)) != 0;
  std::unique_ptr<CAttrBase> a;
  switch (attr.u32le_or(offsetof(tagATTR_HEADER_COMMON, type))) {
    case kAttrStandardInformation: a = std::make_unique<CAttr_StdInfo>(attr, this); break;
    case kAttrAttributeList:
      if (nonResident) a = std::make_unique<CAttr_AttrList<CAttrNonResident>>(attr, this);
      else a = std::make_unique<CAttr_AttrList<CAttrResident>>(attr, this);
      break;
    case kAttrFileName: a = std::make_unique<CAttr_FileName>(attr, this); break;
    case kAttrVolumeName: a = std::make_unique<CAttr_VolName>(attr, this); break;
    case kAttrVolumeInformation: a = std::make_unique<CAttr_VolInfo>(attr, this); break;
    case kAttrData:
      if (nonResident) a = std::make_unique<CAttr_Data<CAttrNonResident>>(attr, this);
      else a = std::make_unique<CAttr_Data<CAttrResident>>(attr, this);
      break;
    case kAttrIndexRoot: a = std::make_unique<CAttr_IndexRoot>(attr, this); break;
    case kAttrIndexAllocation: a = std::make_unique<CAttr_IndexAlloc>(attr, this); break;
    case kAttrBitmap:
      if (nonResident) a = std::make_unique<CAttr_Bitmap<CAttrNonResident>>(attr, this);
      else a = std::make_unique<CAttr_Bitmap<CAttrResident>>(attr, this);
      break;
    default:
      if (nonResident) a = std::make_unique<CAttrNonResident>(attr, this);
      else a = std::make_unique<CAttrResident>(attr, this);
      a->SetUnknownType();
      break;
  }
  return a;
}

bool CFileRecord::ParseAttr(ByteReader attr) {
  const uint32_t type = attr.u32le_or(offsetof(tagATTR_HEADER_COMMON, type));
  const int64_t index = int64_t(type >> 4) - 1;
  if (index < 0 || index > 15) return false;
  auto a = AllocAttr(attr);
  if (!a || !a->IsValid()) return false;
  m_AttrLists[index].InsertEntry(std::move(a));
  return true;
}

bool CFileRecord::ParseAttrs() {
  ClearAttrs();
  if (m_pRecord.empty()) return false;
  const ByteReader record(m_pRecord.data(), m_pRecord.size());
  uint64_t offset = record.u16le_or(offsetof(tagFILE_RECORD_HEADER, firstAttributeOffset));
  // Each step moves by at least a header's length, so the walk ends inside the record.
  for (;;) {
    const auto type = record.u32le(offset);
    if (!type) return false;
    if (*type == kAttrEnd) break;
    const auto length = record.u32le(offset + 4);
    if (!length) return false;
    if (*length == 0) break;
    if (!RangeInside(offset, *length, record.size())) break;
    if (*length < sizeof(tagATTR_HEADER_COMMON)) return false;
    if (m_AttrMask & TypeBit(*type)) {
      if (!ParseAttr(record.sub(offset, *length))) return false;
      // Compressed and encrypted files are not read.
      if (auto* si = dynamic_cast<CAttr_StdInfo*>(m_AttrLists[0].At(0));
          si && (si->GetFilePermission() & (kAttrCompressed | kAttrEncrypted)))
        return false;
    }
    offset += *length;
  }
  // Attributes that did not fit the record live in extension records; a list that
  // cannot be followed leaves the record with what its own buffer holds.
  if (CAttrBase* list = m_AttrLists[(kAttrAttributeList >> 4) - 1].At(0)) FollowAttributeList(*list);
  return true;
}

namespace {

constexpr uint32_t kMaxAttrListBytes = 256 * 1024;  // 8192 entries
constexpr size_t kMaxExtensionRecords = 1024;
constexpr uint32_t kAttrListEntryMin = 26;

bool SequenceMatches(uint16_t recordSequence, bool inUse, uint16_t referenceSequence) {
  if (referenceSequence == 0 || recordSequence == referenceSequence) return true;
  uint16_t next = uint16_t(referenceSequence + 1);
  if (next == 0) next = 1;  // 0 is skipped when the number wraps
  return !inUse && recordSequence == next;
}

// Offset of the attribute with this type and instance id in a record, or nullopt.
std::optional<uint64_t> FindAttribute(ByteReader record, uint32_t type, uint16_t id) {
  uint64_t offset = record.u16le_or(offsetof(tagFILE_RECORD_HEADER, firstAttributeOffset));
  for (;;) {
    const auto t = record.u32le(offset);
    const auto length = record.u32le(offset + 4);
    if (!t || !length || *t == kAttrEnd || *length < sizeof(tagATTR_HEADER_COMMON) ||
        !RangeInside(offset, *length, record.size()))
      return std::nullopt;
    if (*t == type && record.u16le_or(offset + 14) == id) return offset;
    offset += *length;
  }
}

bool SameStream(const CAttrBase& a, const CAttrBase& b) {
  if (a.GetAttrType() != b.GetAttrType()) return false;
  wchar_t na[256], nb[256];
  const int la = a.GetAttrName(na, 256);
  const int lb = b.GetAttrName(nb, 256);
  return la == lb && (la <= 0 || std::wmemcmp(na, nb, size_t(la)) == 0);
}

}  // namespace

uint32_t CFileRecord::TypeBit(uint32_t type) { return uint32_t(1) << ((uint32_t((type >> 4) - 1)) % 32); }

void CFileRecord::FollowAttributeList(CAttrBase& list) {
  const uint64_t size = std::min<uint64_t>(list.GetDataSize(), kMaxAttrListBytes);
  if (size == 0 || !list.HasReadableData()) return;
  std::vector<uint8_t> value(size);
  uint32_t got = 0;
  if (!list.ReadData(0, value.data(), uint32_t(size), &got)) return;
  const ByteReader entries(value.data(), got);
  std::map<uint64_t, const std::vector<uint8_t>*> loaded;  // null: did not load or pass its checks
  std::set<std::pair<uint64_t, uint64_t>> taken;             // (record, offset) already parsed
  for (uint64_t o = 0;;) {
    const auto type = entries.u32le(o);
    const auto length = entries.u16le(o + 4);
    if (!type || !length || *type == kAttrEnd || *length < kAttrListEntryMin || !entries.has(o, *length)) break;
    const uint64_t reference = entries.u64le_or(o + 16);
    const uint16_t id = entries.u16le_or(o + 24);
    o += *length;
    const uint64_t number = reference & kRecordNumberMask;
    // The base record's own attributes were parsed from its buffer.
    if (number == m_RecordNumber || *type < kAttrStandardInformation || (*type >> 4) - 1 > 15 ||
        !(m_AttrMask & TypeBit(*type)))
      continue;
    auto [it, fresh] = loaded.try_emplace(number, nullptr);
    if (fresh) it->second = LoadExtension(number, uint16_t(reference >> 48));
    if (!it->second) continue;
    const ByteReader extension(it->second->data(), it->second->size());
    const auto at = FindAttribute(extension, *type, id);
    if (!at || !taken.emplace(number, *at).second) continue;
    // A damaged attribute there is left out; the others still count.
    ParseAttr(extension.sub(*at, extension.u32le_or(*at + 4)));
  }
  JoinExtents();
}

const std::vector<uint8_t>* CFileRecord::LoadExtension(uint64_t number, uint16_t sequence) {
  if (m_Extensions.size() >= kMaxExtensionRecords) return nullptr;
  // An extension names this record as its base, with a sequence number that fits
  // it; a record reused since (or a stray number) fails these checks.
  auto belongs = [&](std::vector<uint8_t>& buffer) {
    if (!CheckAndFixup(buffer)) return false;
    const ByteReader r(buffer.data(), buffer.size());
    if (r.u16le_or(offsetof(tagFILE_RECORD_HEADER, updateSequenceOffset)) >= sizeof(tagFILE_RECORD_HEADER) &&
        r.u32le_or(offsetof(tagFILE_RECORD_HEADER, recordNumber)) != uint32_t(number))
      return false;
    const uint64_t base = r.u64le_or(offsetof(tagFILE_RECORD_HEADER, baseRecordReference));
    const bool inUse = (r.u16le_or(offsetof(tagFILE_RECORD_HEADER, flags)) & kRecordInUse) != 0;
    return (base & kRecordNumberMask) == m_RecordNumber && MatchesReference(uint16_t(base >> 48)) &&
           SequenceMatches(r.u16le_or(offsetof(tagFILE_RECORD_HEADER, sequenceNumber)), inUse, sequence);
  };
  std::vector<uint8_t> buffer;
  if (!ReadFileRecord(number, buffer) || !belongs(buffer)) {
    // Records of an earlier table lie behind the current one: read them straight.
    buffer = m_pVolume->ReadFileRecordNTFS(number);
    if (buffer.empty() || !belongs(buffer)) return nullptr;
  }
  m_Extensions.push_back(std::move(buffer));
  return &m_Extensions.back();
}

void CFileRecord::JoinExtents() {
  for (auto& list : m_AttrLists) {
    std::vector<CAttrNonResident*> heads, pieces;
    for (const auto& a : list)
      if (auto* nr = dynamic_cast<CAttrNonResident*>(a.get())) (nr->GetFirstVCN() == 0 ? heads : pieces).push_back(nr);
    if (heads.empty() || pieces.empty()) continue;
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](auto* a, auto* b) { return a->GetFirstVCN() < b->GetFirstVCN(); });
    std::set<CAttrBase*> joined;
    for (CAttrNonResident* head : heads)
      // In VCN order each piece must start where the stream so far ends.
      for (CAttrNonResident* piece : pieces)
        if (!joined.count(piece) && SameStream(*head, *piece) && head->AppendExtent(*piece)) joined.insert(piece);
    list.RemoveIf([&joined](CAttrBase* a) { return joined.count(a) != 0; });
    // Pieces left over (their start is missing) come after the whole streams.
    list.StablePartition([](CAttrBase* a) {
      auto* nr = dynamic_cast<CAttrNonResident*>(a);
      return !nr || nr->GetFirstVCN() == 0;
    });
  }
}

int CFileRecord::GetFileName(wchar_t* buffer, int capacity) const {
  for (const auto& a : m_AttrLists[(kAttrFileName >> 4) - 1]) {
    auto* fn = dynamic_cast<CAttr_FileName*>(a.get());
    if (fn && fn->IsWin32Name()) {
      const int n = fn->GetFileName(buffer, capacity);
      if (n != 0) return n;
    }
  }
  return 0;
}

uint64_t CFileRecord::GetParentRef() const {
  for (const auto& a : m_AttrLists[(kAttrFileName >> 4) - 1])
    if (auto* fn = dynamic_cast<CAttr_FileName*>(a.get())) return fn->GetParentRef();
  return kNoRecord;
}

uint16_t CFileRecord::GetParentSequence() const {
  for (const auto& a : m_AttrLists[(kAttrFileName >> 4) - 1])
    if (auto* fn = dynamic_cast<CAttr_FileName*>(a.get())) return fn->GetParentSequence();
  return 0;
}

int64_t CFileRecord::GetAlterTime() const {
  for (const auto& a : m_AttrLists[0])
    if (auto* si = dynamic_cast<CAttr_StdInfo*>(a.get())) return si->GetAlterTime();
  return 0;
}

uint64_t CFileRecord::GetFileTime() const {
  uint64_t raw = 0;
  for (const auto& a : m_AttrLists[0])
    if (auto* si = dynamic_cast<CAttr_StdInfo*>(a.get())) {
      raw = si->GetFileTime();
      break;
    }
  // Diagnostics go to standard error: standard output carries the probe's records.
  EngineLog("【日志】NTFS 时间戳:%lld \n", static_cast<long long>(raw));
  return raw;
}

CAttrBase* CFileRecord::FindStream(const wchar_t* name) const {
  wchar_t attrName[256];
  for (const auto& a : m_AttrLists[(kAttrData >> 4) - 1]) {
    if (a->GetAttrType() != kAttrData) continue;
    const int n = a->GetAttrName(attrName, 256);
    if (name == nullptr) {
      if (n == 0) return a.get();
    } else if (n > 0 && std::wcscmp(attrName, name) == 0) {
      return a.get();
    }
  }
  return nullptr;
}

bool CFileRecord::IsDeleted() const {
  return !m_pRecord.empty() &&
         (ByteReader(m_pRecord.data(), m_pRecord.size()).u16le_or(offsetof(tagFILE_RECORD_HEADER, flags)) &
          kRecordInUse) == 0;
}

bool CFileRecord::IsDirectory() const {
  return (ByteReader(m_pRecord.data(), m_pRecord.size()).u16le_or(offsetof(tagFILE_RECORD_HEADER, flags)) &
          kRecordIsDirectory) != 0;
}

uint16_t CFileRecord::GetSequenceNumber() const {
  return ByteReader(m_pRecord.data(), m_pRecord.size()).u16le_or(offsetof(tagFILE_RECORD_HEADER, sequenceNumber));
}

bool CFileRecord::IsExtension() const {
  return (ByteReader(m_pRecord.data(), m_pRecord.size())
              .u64le_or(offsetof(tagFILE_RECORD_HEADER, baseRecordReference)) &
          kRecordNumberMask) != 0;
}

bool CFileRecord::MatchesReference(uint16_t sequence) const {
  if (m_pRecord.empty()) return false;
  return SequenceMatches(GetSequenceNumber(), !IsDeleted(), sequence);
}

// ---------------------------------------------------------------- volume

CNTFSVolume::CNTFSVolume(const char* BSDName, const std::wstring& RootDir) : m_RootDir(RootDir) {
  if (!BSDName) m_OpenError = {ErrorCode::NoAccess, "no device named"};
  m_bVolumeOK = BSDName && OpenVolume(BSDName) && ReadSystemRecords();
  if (!m_bVolumeOK)
    LogVolumeRefusal("CNTFSVolume", m_DevicePath.empty() && BSDName ? BSDName : m_DevicePath, m_OpenError);
}

bool CNTFSVolume::ReadSystemRecords() {
  CFileRecord volume(this);
  volume.SetAttrMask(kMaskVolume);
  if (!volume.ParseFileRecord(kRecordVolume) || !volume.ParseAttrs()) {
    m_OpenError = {ErrorCode::Damaged, "$Volume record unreadable"};
    return false;
  }
  for (const auto& a : volume.Attributes(kAttrVolumeInformation))
    if (auto* info = dynamic_cast<CAttr_VolInfo*>(a.get())) {
      m_Version = info->GetVersion();
      break;
    }
  if ((m_Version >> 8) < 3) {
    m_OpenError = {ErrorCode::BadField, "NTFS version " + std::to_string(m_Version >> 8) + " before 3"};
    return false;
  }
  auto mft = std::make_unique<CFileRecord>(this);
  mft->SetAttrMask(kMaskData);
  if (!mft->ParseFileRecord(kRecordMft) || !mft->ParseAttrs()) {
    m_OpenError = {ErrorCode::Damaged, "$MFT record unreadable"};
    return false;
  }
  m_pMftData = mft->FindStream(nullptr);
  if (!m_pMftData || !m_pMftData->HasReadableData()) {
    // Without a readable $MFT stream no record behind 15 can be found.
    m_pMftData = nullptr;
    m_OpenError = {ErrorCode::Damaged, "$MFT data unreadable"};
    return false;
  }
  m_pMftRecord = std::move(mft);
  return true;
}

CNTFSVolume::~CNTFSVolume() {
  m_pMftData = nullptr;
  m_pMftRecord.reset();
  if (m_fd != -1) ::close(m_fd);
}

bool CNTFSVolume::OpenVolume(const char* BSDName) {
  if (m_fd != -1) return false;
  auto path = device::DevicePath(BSDName);
  m_OpenError = {ErrorCode::NoAccess, std::string("cannot open ") + (BSDName ? BSDName : "(null)")};
  if (!path) return false;
  m_DevicePath = *path;
  m_fd = device::OpenReadOnly(*path);
  if (m_fd < 0) {
    m_fd = -1;
    return false;
  }
  std::vector<uint8_t> sector(4096);
  int64_t n = device::ReadAt(m_fd, sector.data(), 512, 0);
  if (n != 512) n = device::ReadAt(m_fd, sector.data(), 4096, 0);
  Result<NTFSGeometry> g = n >= 512 ? ParseBootSector(ByteReader(sector.data(), 512))
                                     : Result<NTFSGeometry>::Fail(ErrorCode::NoAccess, "boot sector unreadable");
  if (!g) {
    m_OpenError = g.error();
    ::close(m_fd);
    m_fd = -1;
    return false;
  }
  m_SectorSize = g->sectorSize;
  m_ClusterSize = g->clusterSize;
  m_FileRecordSize = g->fileRecordSize;
  m_IndexBlockSize = g->indexBlockSize;
  m_MftOffset = g->mftOffset;
  m_VolumeBytes = g->volumeBytes;
  if (auto geometry = device::QueryGeometry(m_fd)) m_DeviceSize = geometry->size;
  if (CutShort()) EngineLog("【日志】%s: the volume runs past the end of the device\n", m_DevicePath.c_str());
  m_OpenError = {};
  return true;
}

bool CNTFSVolume::ReadData(uint64_t offset, void* buffer, uint32_t length, uint32_t* actural) const {
  if (m_fd < 0) return false;
  const int64_t n = device::ReadAt(m_fd, buffer, length, offset);
  if (n <= 0) return false;
  if (actural) *actural = static_cast<uint32_t>(n);
  return true;
}

uint64_t CNTFSVolume::GetRecordsCount() const {
  if (!m_pMftData || m_FileRecordSize == 0) return 0;
  const uint64_t count = m_pMftData->GetDataSize() / m_FileRecordSize;
  // A damaged size must not make the scans walk far past the device.
  return m_DeviceSize ? std::min(count, m_DeviceSize / m_FileRecordSize) : count;
}

std::vector<uint8_t> CNTFSVolume::ReadFileRecordNTFS(uint64_t number) const {
  if (m_fd < 0 || m_FileRecordSize == 0) return {};
  uint64_t offset = 0;
  if (__builtin_mul_overflow(number, uint64_t(m_FileRecordSize), &offset) ||
      __builtin_add_overflow(offset, m_MftOffset, &offset) ||
      __builtin_add_overflow(offset, GetVolumeOffset(), &offset))
    return {};
  std::vector<uint8_t> buffer(m_FileRecordSize);
  if (ReadFileAlign(m_fd, buffer.data(), m_FileRecordSize, m_SectorSize, offset) != int64_t(m_FileRecordSize))
    return {};
  return buffer;
}

// ---------------------------------------------------------------- bitmap

uint32_t CBitmapDataManager::ReadBitmapNTFS(CNTFSVolume* volume, CAttrBase* attr) {
  if (!attr) return 0;
  if (!attr->IsNonResident()) return 100;
  auto* nr = dynamic_cast<CAttrNonResident*>(attr);
  if (!nr || nr->DataRuns().empty()) return 0;
  uint64_t sum = 0;
  for (const auto& run : nr->DataRuns()) sum += ReadBitmapNTFS(volume, uint64_t(run.LCN), run.Clusters);
  return static_cast<uint32_t>(sum / nr->DataRuns().size());
}

uint32_t CBitmapDataManager::ReadBitmapNTFS(CNTFSVolume* volume, uint64_t lcn, uint64_t count) {
  CFileRecord record(volume);
  record.SetAttrMask(kMaskData);
  if (!record.ParseFileRecord(kRecordBitmap) || !record.ParseAttrs()) return 0;
  CAttrBase* data = record.FindStream(nullptr);
  if (!data) return 0;
  const uint64_t size = data->GetDataSize();
  const uint64_t first = lcn >> 3;  // sparse runs (LCN -1) land far behind the bitmap
  const unsigned shift = unsigned(lcn & 7);
  if (first > size) return 100;
  const unsigned tail = unsigned((lcn + count) & 7);
  uint64_t bytes = 1;
  if (count > 8 - shift) bytes = ((count - (8 - shift)) >> 3) + 1 + (tail != 0 ? 1 : 0);
  if (bytes > size - first || bytes > UINT32_MAX) return 0;  // a short read
  std::vector<uint8_t> map(bytes);
  uint32_t got = 0;
  if (!data->ReadData(first, map.data(), uint32_t(bytes), &got) || got != bytes) return 0;
  if (bytes == 1) {
    map[0] &= uint8_t((0xFFu >> (8 - count)) << shift);
  } else {
    map[0] &= uint8_t(0xFFu << shift);
    if (tail != 0) map[bytes - 1] &= uint8_t(0xFFu >> (8 - tail));
  }
  const uint64_t zeros = uint64_t(std::count(map.begin(), map.end(), uint8_t(0)));
  return static_cast<uint32_t>(zeros * 100 / bytes);
}

}  // namespace tovrel
