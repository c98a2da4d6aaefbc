// Directory indexes ($INDEX_ROOT / $INDEX_ALLOCATION) and the lookup of a folder's
// record number from its path.
#include <algorithm>
#include <cwchar>

#include "engine/disk/TextConvert.h"
#include "engine/ntfs/NTFSIndex.h"
#include "engine/ntfs/NTFSVolume.h"

namespace tovrel {

using namespace ntfs;

namespace {
constexpr int kMaxIndexDepth = 32;         // B-trees of real folders are a few levels deep
constexpr unsigned kMaxBlockVisits = 65536;  // per lookup
}  // namespace

// Checks an entry before exposing it: m_Entry and m_bValid are set only once every test has
// passed. The stated length must equal the view it was cut to. With a sub-node the last 8 bytes
// hold its VCN and are closed to the key, so a 112-byte entry leaves bytes 16 to 103, at most 88
// bytes of key. A zero key length is valid and leaves the entry without a name.
CIndexEntry::CIndexEntry(ByteReader entry) {
  const uint16_t length = entry.u16le_or(offsetof(tagINDEX_ENTRY, entryLength));
  const uint16_t keyLength = entry.u16le_or(offsetof(tagINDEX_ENTRY, keyLength));
  const uint8_t flags = entry.u8or(offsetof(tagINDEX_ENTRY, flags));
  if (length < sizeof(tagINDEX_ENTRY) || length != entry.size()) return;
  const uint64_t keyRoom = (flags & kIndexEntrySubNode) ? uint64_t(length) - 8 : length;
  if ((flags & kIndexEntrySubNode) && length < sizeof(tagINDEX_ENTRY) + 8) return;
  if (!RangeInside(sizeof(tagINDEX_ENTRY), keyLength, keyRoom)) return;
  if (keyLength != 0 && !SetFileName(entry.sub(sizeof(tagINDEX_ENTRY), keyLength))) return;
  m_Entry = entry;
  m_bValid = true;
}

uint64_t CIndexEntry::GetFileReference() const { return m_Entry.u64le_or(offsetof(tagINDEX_ENTRY, fileReference)); }
bool CIndexEntry::IsSubNodePtr() const {
  return (m_Entry.u8or(offsetof(tagINDEX_ENTRY, flags)) & kIndexEntrySubNode) != 0;
}
bool CIndexEntry::IsLast() const { return (m_Entry.u8or(offsetof(tagINDEX_ENTRY, flags)) & kIndexEntryLast) != 0; }
// Returns 0 without a sub-node, but 0 is also a usable VCN, so callers test IsSubNodePtr first.
uint64_t CIndexEntry::GetSubNodeVCN() const {
  return IsSubNodePtr() ? m_Entry.u64le_or(m_Entry.size() - 8) : 0;
}

// Gives the result its own bytes. Entries found in an index block look into that block's buffer,
// which is gone once VisitIndexBlock returns. The reader is moved onto m_Copy before the key is
// read again, so the name is also taken from the copy.
void CIndexEntry::CopyEntry(const CIndexEntry& other) {
  if (!m_bMayCopy) return;
  m_Copy.assign(other.m_Entry.data(), other.m_Entry.data() + other.m_Entry.size());
  m_bOwnsCopy = true;
  m_Entry = ByteReader(m_Copy.data(), m_Copy.size());
  m_bValid = other.m_bValid;
  const uint16_t keyLength = m_Entry.u16le_or(offsetof(tagINDEX_ENTRY, keyLength));
  if (keyLength != 0) SetFileName(m_Entry.sub(sizeof(tagINDEX_ENTRY), keyLength));
  else SetFileName({});
}

// Appends the entries behind an index header to the list. Offsets count from the header, not from
// the area: in an index root the header is at 16, so a first offset of 16 puts the first entry at
// 32. A malformed entry ends the walk, and those already added stay.
void ParseIndexEntries(ByteReader area, uint64_t headerOffset, CSList<CIndexEntry>& out) {
  const auto firstOffset = area.u32le(headerOffset);
  const auto totalSize = area.u32le(headerOffset + 4);
  if (!firstOffset || !totalSize) return;
  uint64_t pos = headerOffset + *firstOffset;
  auto length = area.u16le(pos + 8);
  if (!length) return;
  uint64_t running = *length;
  // Every entry is at least 16 bytes long and inside the area, so the walk ends.
  while (running <= *totalSize) {
    if (*length < sizeof(tagINDEX_ENTRY) || !area.has(pos, *length)) return;
    auto entry = std::make_unique<CIndexEntry>(area.sub(pos, *length));
    if (!entry->IsValid()) return;
    // Read before the move empties the pointer. The end entry is stored too, because it can carry
    // the sub-node for names that sort after every key in the node.
    const bool last = entry->IsLast();
    out.InsertEntry(std::move(entry));
    if (last) return;
    pos += *length;
    length = area.u16le(pos + 8);
    if (!length) return;
    running += *length;
  }
}

// Entries are parsed only for an index over file names; with another indexed type the list stays
// empty and FindSubEntry rejects the root.
CAttr_IndexRoot::CAttr_IndexRoot(ByteReader header, CFileRecord* record) : CAttrResident(header, record) {
  if (m_bValid && IsFileName()) ParseIndexEntries();
}

bool CAttr_IndexRoot::IsFileName() const {
  return m_pData.u32le_or(offsetof(tagATTR_INDEX_ROOT, indexedType)) == kAttrFileName;
}

void CAttr_IndexRoot::ParseIndexEntries() {
  CSList<CIndexEntry>::RemoveAll();
  tovrel::ParseIndexEntries(m_pData, offsetof(tagATTR_INDEX_ROOT, header), *this);
}

CAttr_IndexAlloc::CAttr_IndexAlloc(ByteReader header, CFileRecord* record) : CAttrNonResident(header, record) {
  const uint64_t size = GetDataSize();
  // The block count is set only if the stream divides evenly into blocks, for instance 16384 /
  // 4096 = 4. ParseIndexBlock uses it as the upper bound for block numbers.
  if (m_bValid && m_bRunsOK && m_IndexBlockSize != 0 && size % m_IndexBlockSize == 0)
    m_IndexBlockCount = size / m_IndexBlockSize;
}

// Loads one index block and parses its entries. The old entries are dropped before the buffer they
// look into.
bool CAttr_IndexAlloc::ParseIndexBlock(uint64_t vcn, CIndexBlock& block) {
  block.RemoveAll();
  block.m_Buffer.clear();
  // Sub-node VCNs count clusters, or 512-byte units when blocks are smaller than a cluster.
  const uint64_t unit = m_IndexBlockSize >= m_ClusterSize ? m_ClusterSize : kFixupStride;
  uint64_t offset = 0;
  // With 4096-byte blocks and 8192-byte clusters the unit is 512, so VCN 8 gives offset 4096,
  // block 1. A VCN that overflows or falls inside a block is refused.
  if (__builtin_mul_overflow(vcn, unit, &offset) || offset % m_IndexBlockSize != 0) return false;
  if (offset / m_IndexBlockSize >= m_IndexBlockCount) return false;
  block.m_Buffer.assign(m_IndexBlockSize, 0);
  uint32_t got = 0;
  if (!ReadData(offset, block.m_Buffer.data(), m_IndexBlockSize, &got) || got != m_IndexBlockSize) return false;
  ByteReader r(block.m_Buffer.data(), block.m_Buffer.size());
  if (!r.equals(offsetof(tagINDEX_BLOCK_HEADER, magic), "INDX", 4)) return false;
  const uint16_t fixups = r.u16le_or(offsetof(tagINDEX_BLOCK_HEADER, updateSequenceOffset));
  // Must run before the entries are parsed: on disk the last two bytes of each 512-byte stride are
  // replaced by a check value. The bytes are restored in place, so the reader above sees them.
  if (!ApplyFixups(block.m_Buffer.data(), block.m_Buffer.size(), fixups)) return false;
  tovrel::ParseIndexEntries(r, offsetof(tagINDEX_BLOCK_HEADER, header), block);
  return true;
}

// Searches one node in key order. A positive comparison moves on to the next entry; a negative one
// means the name can only be in the sub-node below this entry, so without a sub-node the search
// ends. An entry without a name has nothing to compare and is simply descended into.
bool CFileRecord::SearchEntries(const CSList<CIndexEntry>& entries, const wchar_t* name, CIndexEntry& result,
                                int depth) {
  for (const auto& e : entries) {
    if (!e->HasName()) {
      if (e->IsSubNodePtr() && VisitIndexBlock(e->GetSubNodeVCN(), name, result, depth + 1)) return true;
      continue;
    }
    const int c = e->Compare(name);
    if (c == 0) {
      result.CopyEntry(*e);
      return true;
    }
    if (c > 0) continue;
    if (!e->IsSubNodePtr()) return false;
    if (VisitIndexBlock(e->GetSubNodeVCN(), name, result, depth + 1)) return true;
  }
  return false;
}

// Looks a name up in this record's directory index, starting at the root node. The visit list and
// counter are cleared first because they apply to a single lookup. Attribute lists are indexed by
// type: 0x90 >> 4 is 9, less 1 gives slot 8.
bool CFileRecord::FindSubEntry(const wchar_t* name, CIndexEntry& result) {
  m_VisitedBlocks.clear();
  m_BlockVisits = 0;
  const auto& roots = m_AttrLists[(kAttrIndexRoot >> 4) - 1];
  auto* root = dynamic_cast<CAttr_IndexRoot*>(roots.At(0));
  if (!root || !root->IsFileName()) return false;
  return SearchEntries(*root, name, result, 0);
}

bool CFileRecord::VisitIndexBlock(uint64_t vcn, const wchar_t* name, CIndexEntry& result) {
  return VisitIndexBlock(vcn, name, result, 1);
}

bool CFileRecord::VisitIndexBlock(uint64_t vcn, const wchar_t* name, CIndexEntry& result, int depth) {
  // Bounds the recursion depth and the total number of blocks read, so a damaged index cannot keep
  // the lookup running.
  if (depth > kMaxIndexDepth || ++m_BlockVisits > kMaxBlockVisits) return false;
  // A block already searched in this lookup means the index loops.
  if (std::find(m_VisitedBlocks.begin(), m_VisitedBlocks.end(), vcn) != m_VisitedBlocks.end()) return false;
  m_VisitedBlocks.push_back(vcn);
  const auto& allocs = m_AttrLists[(kAttrIndexAllocation >> 4) - 1];
  auto* alloc = dynamic_cast<CAttr_IndexAlloc*>(allocs.At(0));
  if (!alloc) return false;
  // Lives only for this call, so a match has to be copied into result before returning.
  CIndexBlock block;
  if (!alloc->ParseIndexBlock(vcn, block)) return false;
  return SearchEntries(block, name, result, depth);
}

// Walks the path from the root directory, one component at a time, and returns the last folder's
// record number or kNoRecord. The root prefix is removed by length alone, so the path must begin
// with m_RootDir. The root path itself gives record 5.
uint64_t CNTFSVolume::GetMFTIndexFromPathNTFS(const wchar_t* path) {
  if (!path) return kNoRecord;
  const std::wstring full(path);
  if (full.size() < m_RootDir.size()) return kNoRecord;
  const std::wstring rest = full.substr(m_RootDir.size(), kPathComponentMax);
  if (rest.empty()) return kRecordRoot;
  CFileRecord record(this);
  // Set once for all the records parsed into this object; the lookup needs both the index root and
  // the index allocation.
  record.SetAttrMask(kMaskIndex);
  if (!record.ParseFileRecord(kRecordRoot) || !record.ParseAttrs()) return kNoRecord;
  uint64_t result = kNoRecord;
  const wchar_t* position = rest.c_str();
  std::wstring component;
  // Every component consumes at least one character, so this ends.
  while (NextPathComponent(position, component) != 0) {
    CIndexEntry entry;
    // Every component must name a directory, including the last, so the path of a plain file gives
    // kNoRecord.
    if (!record.FindSubEntry(component.c_str(), entry) || !entry.IsDirectoryName()) return kNoRecord;
    // The low 48 bits are the record number and the upper 16 a sequence number: 0x0003000000000040
    // becomes record 64.
    const uint64_t number = entry.GetFileReference() & kRecordNumberMask;
    // Reuses the same record object for the child folder, which then becomes the place where the
    // next component is searched.
    if (!record.ParseFileRecord(number) || !record.ParseAttrs()) return kNoRecord;
    result = number;
  }
  return result;
}

}  // namespace tovrel
