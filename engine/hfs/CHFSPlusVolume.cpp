/*
 * Opens an HFS+ or HFSX volume for reading and finds file records in the blocks its journal has
 * logged. OpenVolume parses the volume header, then the header nodes of the catalog and extents
 * trees, each step using what the one before stored. For the journal, ReadJournalInfo comes first,
 * then ReadJournal, then ReplayJournal for the live part of the ring and ScanExpiredJournal for
 * the rest. Both walks hand transactions to one parser, which maps each logged block to a system
 * file and searches catalog leaf nodes. A file found gets its path from the folder threads of the
 * catalog on disk and goes to the callback.
 */
#include "engine/hfs/CHFSPlusVolume.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "engine/disk/EngineLog.h"
#include "engine/hfs/HFSPlusLayout.h"
#include "engine/disk/TextConvert.h"
#include "platform/device/Device.h"

namespace tovrel {

using namespace hfs;

namespace {

// Clearing the lowest set bit leaves 0 for a power of two: 4096 & 4095 is 0, while 6 & 5 is 4.
// Zero would pass that mask too, so it is excluded first.
bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Decodes a big-endian fork at byte `at`. A field past the end of the reader becomes 0 and no
// error is reported, so callers check that the whole structure is there before they call.
HFSForkData ReadFork(const ByteReader& r, uint64_t at) {
  HFSForkData f;
  f.logicalSize = r.u64be(at + offsetof(ForkData, logicalSize)).value_or(0);
  f.clumpSize = r.u32be(at + offsetof(ForkData, clumpSize)).value_or(0);
  f.totalBlocks = r.u32be(at + offsetof(ForkData, totalBlocks)).value_or(0);
  for (size_t i = 0; i < f.extents.size(); ++i) {
    const uint64_t e = at + offsetof(ForkData, extents) + i * sizeof(ExtentDescriptor);
    f.extents[i].startBlock = r.u32be(e).value_or(0);
    f.extents[i].blockCount = r.u32be(e + 4).value_or(0);
  }
  return f;
}

// Checks the extents a header-node read depends on: the first is there and every
// one lies inside the volume. The error's text is said of the fork.
std::optional<EngineError> CheckSystemFork(const HFSForkData& fork, uint32_t totalBlocks) {
  // The tree's header node is read at the start of extent 0, so an empty first extent would give
  // no place to read it from.
  if (fork.logicalSize == 0 || fork.extents[0].blockCount == 0) return EngineError{ErrorCode::BadField, "is empty"};
  // Unused extents are 0 + 0 and pass. The sum is taken in 64 bits: start 0xFFFFFFFF with 2 blocks
  // must not wrap round to 1 and look valid.
  for (const HFSExtent& e : fork.extents)
    if (uint64_t(e.startBlock) + e.blockCount > totalBlocks)
      return EngineError{ErrorCode::BadRelation, "has an extent outside the volume"};
  return std::nullopt;
}

// A count that does not read is 0, so loops over the records do nothing.
uint16_t RecordCount(const ByteReader& node) { return node.u16be(offsetof(NodeDescriptor, numRecords)).value_or(0); }

// Offset of record i, or nullopt when it does not lie between the descriptor and
// the offset table (whose lowest entry is `tableStart`).
std::optional<uint32_t> RecordOffset(const ByteReader& node, uint32_t i, uint32_t tableStart) {
  // The offset table grows backwards from the node's end: in a 4096-byte node, record 0 has its
  // offset at byte 4094 and record 1 at 4092. Callers first get a nonzero TableStart, which proves
  // that the slots for i below the record count exist and that this subtraction does not wrap.
  const auto offset = node.u16be(node.size() - 2 * (uint64_t(i) + 1));
  if (!offset || *offset < sizeof(NodeDescriptor) || *offset >= tableStart) return std::nullopt;
  return *offset;
}

// Start of a node's offset table for its record count; 0 when the table cannot fit.
uint32_t TableStart(const ByteReader& node) {
  // The table has one slot more than there are records, for the offset of the free space. A
  // 4096-byte node with 10 records has a 22-byte table starting at 4074.
  const uint64_t table = 2 * (uint64_t(RecordCount(node)) + 1);
  // A real table comes after the node descriptor, so 0 cannot be a valid start and serves as the
  // failure value.
  if (node.size() < sizeof(NodeDescriptor) + table) return 0;
  return static_cast<uint32_t>(node.size() - table);
}

}  // namespace

// The sum wraps in 32 bits by design. Bytes 1, 2 give 1, then (1 << 8) ^ (1 + 2) = 259. The
// journal stores the complement of this value, computed with the checksum field itself set to 0;
// callers have to zero that field in a copy first.
uint32_t HFSJournalChecksum(const uint8_t* data, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = (sum << 8) ^ (sum + data[i]);
  return sum;
}

// Turns seconds since the start of 1904 into text. For 0 the shift gives 28800, so the result is
// "1904-01-01 08:00". The sum is made in 64 bits because the largest 32-bit values would wrap when
// eight hours are added.
std::wstring HFSTimeText(uint32_t seconds) {
  // The whole moment is taken on the clock of UTC+8, so date and hour agree.
  const int64_t shifted = int64_t(seconds) + 8 * 3600;
  const int64_t rest = shifted % 86400;
  // Civil date of a day count (Gregorian leap years), counted from 0000-03-01:
  // 1904-01-01 is day 695361 of that count.
  const int64_t days = shifted / 86400 + 695361;
  // An era is 400 years, or 146097 days, after which the leap-year pattern repeats. Day 695361
  // falls in era 4 with 110973 days left over.
  const int64_t era = days / 146097;
  const int64_t doe = days - era * 146097;
  // The divisions take out the leap days before dividing by 365. For 110973 this is (110973 - 76 +
  // 3 - 0) / 365 = 303, which with era 4 gives year 1903, counted from March.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = yoe + era * 400;
  // Day of the year counted from 1 March, starting at 0: 110973 - 110667 = 306.
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, which puts the leap day at the end of the year, where it shifts
  // no other month. 153 is the length of five months from March on. Day 306 gives month 10, which
  // is January, and day 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year that began the year before, so 1903
  // becomes 1904 here.
  if (month <= 2) ++year;
  wchar_t text[64];
  std::swprintf(text, 64, L"%d-%02d-%02d %02d:%02d", int(year), int(month), int(day), int(rest / 3600),
                int(rest / 60 % 60));
  return text;
}

// Decodes the header and checks the relations that later steps compute with. Only the catalog and
// extents forks must be usable; the allocation, attributes and startup forks are taken over
// unchecked, so whoever reads those must check them.
Result<HFSVolumeHeader> ParseHFSVolumeHeader(const ByteReader& raw) {
  using R = Result<HFSVolumeHeader>;
  // With the whole structure present, the zero fallbacks below do not come into play.
  if (!raw.has(0, sizeof(VolumeHeader)))
    return R::Fail(ErrorCode::NotThisFileSystem, "volume header shorter than 512 bytes");
  HFSVolumeHeader h;
  h.signature = raw.u16be(offsetof(VolumeHeader, signature)).value_or(0);
  h.version = raw.u16be(offsetof(VolumeHeader, version)).value_or(0);
  h.attributes = raw.u32be(offsetof(VolumeHeader, attributes)).value_or(0);
  h.journalInfoBlock = raw.u32be(offsetof(VolumeHeader, journalInfoBlock)).value_or(0);
  h.fileCount = raw.u32be(offsetof(VolumeHeader, fileCount)).value_or(0);
  h.folderCount = raw.u32be(offsetof(VolumeHeader, folderCount)).value_or(0);
  h.blockSize = raw.u32be(offsetof(VolumeHeader, blockSize)).value_or(0);
  h.totalBlocks = raw.u32be(offsetof(VolumeHeader, totalBlocks)).value_or(0);
  h.allocationFile = ReadFork(raw, offsetof(VolumeHeader, allocationFile));
  h.extentsFile = ReadFork(raw, offsetof(VolumeHeader, extentsFile));
  h.catalogFile = ReadFork(raw, offsetof(VolumeHeader, catalogFile));
  h.attributesFile = ReadFork(raw, offsetof(VolumeHeader, attributesFile));
  h.startupFile = ReadFork(raw, offsetof(VolumeHeader, startupFile));
  // The signature is tested before the other fields, so that another file system is reported as
  // NotThisFileSystem and not as an HFS+ volume with bad fields.
  if (h.signature != kSignatureHFSPlus && h.signature != kSignatureHFSX)
    return R::Fail(ErrorCode::NotThisFileSystem, "signature is not H+ or HX");
  if (h.blockSize < 512 || !IsPowerOfTwo(h.blockSize))
    return R::Fail(ErrorCode::BadField, "block size is not a power of two of at least 512");
  if (h.totalBlocks == 0) return R::Fail(ErrorCode::BadField, "block count is 0");
  // This needs totalBlocks, hence its place after the test for 0. The texts join up, as in
  // "catalog file is empty".
  if (auto why = CheckSystemFork(h.catalogFile, h.totalBlocks)) return R::Fail(why->code, "catalog file " + why->text);
  if (auto why = CheckSystemFork(h.extentsFile, h.totalBlocks)) return R::Fail(why->code, "extents file " + why->text);
  return h;
}

// Serves the catalog and the extents tree alike. The first 512 bytes of node 0 are enough, which
// matters because the node size is not known until this header has been read.
Result<HFSBTreeHeader> ParseHFSBTreeHeader(const ByteReader& node) {
  using R = Result<HFSBTreeHeader>;
  const uint64_t at = kHeaderRecordOffset;
  if (!node.has(0, at + sizeof(HeaderRecord))) return R::Fail(ErrorCode::Damaged, "header node too short");
  if (node.u8or(offsetof(NodeDescriptor, kind)) != kNodeHeader)
    return R::Fail(ErrorCode::Damaged, "node 0 is not a header node");
  HFSBTreeHeader h;
  h.treeDepth = node.u16be(at + offsetof(HeaderRecord, treeDepth)).value_or(0);
  h.rootNode = node.u32be(at + offsetof(HeaderRecord, rootNode)).value_or(0);
  h.leafRecords = node.u32be(at + offsetof(HeaderRecord, leafRecords)).value_or(0);
  h.firstLeafNode = node.u32be(at + offsetof(HeaderRecord, firstLeafNode)).value_or(0);
  h.lastLeafNode = node.u32be(at + offsetof(HeaderRecord, lastLeafNode)).value_or(0);
  h.nodeSize = node.u16be(at + offsetof(HeaderRecord, nodeSize)).value_or(0);
  h.maxKeyLength = node.u16be(at + offsetof(HeaderRecord, maxKeyLength)).value_or(0);
  h.totalNodes = node.u32be(at + offsetof(HeaderRecord, totalNodes)).value_or(0);
  h.freeNodes = node.u32be(at + offsetof(HeaderRecord, freeNodes)).value_or(0);
  h.btreeType = node.u8or(at + offsetof(HeaderRecord, btreeType));
  h.keyCompareType = node.u8or(at + offsetof(HeaderRecord, keyCompareType));
  h.attributes = node.u32be(at + offsetof(HeaderRecord, attributes)).value_or(0);
  // Nodes are allocated and addressed by this size later, so a value from a damaged header must
  // stop here.
  if (h.nodeSize < kMinNodeSize || h.nodeSize > kMaxNodeSize || !IsPowerOfTwo(h.nodeSize))
    return R::Fail(ErrorCode::BadField, "node size is not a power of two in 512..32768");
  if (h.totalNodes == 0) return R::Fail(ErrorCode::BadField, "tree has no nodes");
  // Node numbers start at 0, so a root equal to totalNodes is already outside. An empty tree with
  // root 0 passes; GetParentCNID catches that case by its depth of 0.
  if (h.rootNode >= h.totalNodes) return R::Fail(ErrorCode::BadRelation, "root node outside the tree");
  return h;
}

CHFSPlusVolume::~CHFSPlusVolume() { CloseVolume(); }

// Can be called repeatedly: setting m_fd to -1 keeps a second call from closing a descriptor
// number the system may have given out again. It also lets OpenVolume run again, which refuses
// while m_fd is 0 or more.
void CHFSPlusVolume::CloseVolume() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  CloseJournal();
}

// Succeeds only for a full read inside the device; a short read counts as a failure, and the
// buffer may then be partly filled.
bool CHFSPlusVolume::ReadAt(uint64_t offset, void* buffer, uint64_t length) const {
  if (m_fd < 0 || !RangeInside(offset, length, m_DeviceSize)) return false;
  return device::ReadAt(m_fd, buffer, length, offset) == int64_t(length);
}

bool CHFSPlusVolume::OpenVolume(const std::string& BSDName) {
  // An object that is already open keeps its volume and its m_OpenError unchanged.
  if (m_fd >= 0) return false;
  m_DevicePath = device::DevicePath(BSDName).value_or(std::string());
  m_fd = device::OpenReadOnly(BSDName);
  if (m_fd < 0) {
    m_OpenError = {ErrorCode::NoAccess, "device does not open"};
    EngineLog("【CHFSPlusVolume::OpenVolume】open失败 %s\n", m_DevicePath.c_str());
    return false;
  }
  const auto geometry = device::QueryGeometry(m_fd);
  // With no geometry the size is 0, so the range test in ReadAt refuses the volume header and the
  // opening fails there.
  m_DeviceSize = geometry ? geometry->size : 0;
  // Every step must hold: a later one reads where an earlier one points.
  bool ok = ParseVolumeHeader();
  if (!ok) EngineLog("【CHFSPlusVolume::OpenVolume】ParseVolumeHeader()失败 %s\n", m_OpenError.text.c_str());
  // The assignment sits inside the condition so that one failure skips every later step, and
  // m_OpenError keeps the text of the step that failed.
  if (ok && !(ok = ParseHeaderNode()))
    EngineLog("【CHFSPlusVolume::OpenVolume】ParseHeaderNode()失败 %s\n", m_OpenError.text.c_str());
  if (ok && !(ok = ParseExtentNode()))
    EngineLog("【CHFSPlusVolume::OpenVolume】ParseExtentNode()失败 %s\n", m_OpenError.text.c_str());
  if (!ok) {
    // ParseVolumeHeader may have set the kind before a later step failed, so it is taken back
    // here.
    m_VolumeKind = 0;
    CloseVolume();
    return false;
  }
  m_OpenError = {};
  uint32_t parent = 0;
  // The thread record of the root folder carries the volume's name. This needs the catalog header
  // parsed above. The result is ignored: a volume whose root thread is not found still opens, and
  // m_RootName stays as it was.
  GetParentCNID(kRootFolderID, parent, m_RootName);
  return true;
}

bool CHFSPlusVolume::ParseVolumeHeader() {
  uint8_t raw[sizeof(VolumeHeader)];
  if (!ReadAt(kVolumeHeaderOffset, raw, sizeof(raw))) {
    m_OpenError = {ErrorCode::NoAccess, "volume header does not read"};
    return false;
  }
  const ByteReader header(raw, sizeof(raw));
  // Logged before parsing, so the value also appears for a volume that is then refused. An H+
  // signature prints as 18475.
  EngineLog("【CHFSPlusVolume::ParseVolumeHeader】m_VolumeHeader.signature:%d \n",
            header.u16be(offsetof(VolumeHeader, signature)).value_or(0));
  Result<HFSVolumeHeader> h = ParseHFSVolumeHeader(header);
  if (!h) {
    m_OpenError = h.error();
    return false;
  }
  // Stored only after all checks have passed, because ForkPosition, InitAllocBitmap and the tree
  // readers compute device offsets from it.
  m_VolumeHeader = *h;
  // 3 stands for HFSX and 1 for HFS+; OpenVolume sets 0 when opening fails.
  m_VolumeKind = m_VolumeHeader.signature == kSignatureHFSX ? 3 : 1;
  // The bitmap is not needed to find files in the journal.
  if (!InitAllocBitmap())
    EngineLog("【CHFSPlusVolume::ParseVolumeHeader】ParseVolumeHeader InitAllocBitmap failed.\n");
  return true;
}

// Loads the allocation file into memory through the extents held in the volume header. Each
// failure sets m_bAllocBitmapFailed, and the caller logs it and goes on.
bool CHFSPlusVolume::InitAllocBitmap() {
  const HFSForkData& fork = m_VolumeHeader.allocationFile;
  const uint64_t bs = m_VolumeHeader.blockSize;
  // A bitmap larger than the device cannot be read: never size memory by it.
  if (fork.logicalSize > m_DeviceSize) {
    EngineLog("【CHFSPlusVolume::InitAllocBitmap】pBuff == NULL \n");
    m_bAllocBitmapFailed = true;
    return false;
  }
  m_AllocBitmap.SetBufferSize(fork.logicalSize);
  uint64_t done = 0;
  for (const HFSExtent& e : fork.extents) {
    // Start block 0 is taken as an unused extent and ends the list, since the volume's first block
    // belongs to no system file.
    if (e.startBlock == 0 || done >= fork.logicalSize) break;
    // The last extent may be longer than what is left of the file. With 4096-byte blocks, 3 blocks
    // and 10000 bytes left, 10000 are read, not 12288, which keeps the read inside the buffer.
    const uint64_t want = std::min<uint64_t>(uint64_t(e.blockCount) * bs, fork.logicalSize - done);
    uint8_t* buffer = m_AllocBitmap.GetOffsetBuffer(done, want);
    if (!buffer) {
      EngineLog("【CHFSPlusVolume::InitAllocBitmap】pBuff == NULL \n");
      m_bAllocBitmapFailed = true;
      return false;
    }
    if (!ReadAt(uint64_t(e.startBlock) * bs, buffer, want)) {
      EngineLog("【CHFSPlusVolume::InitAllocBitmap】readbyte != dataSize \n");
      m_bAllocBitmapFailed = true;
      return false;
    }
    done += want;
  }
  // The extents ended before the logical size was reached. Extents kept in the extents tree are
  // not looked up, so a bitmap with more of them than the header holds also ends here.
  if (done != m_AllocBitmap.GetTotalBytes()) {
    EngineLog("【CHFSPlusVolume::InitAllocBitmap】m_AllocBitmap.GetTotalBytes() != allocReadedBytes \n");
    m_bAllocBitmapFailed = true;
    return false;
  }
  return true;
}

// Reads the catalog's node 0 twice: first its smallest possible size, to learn the real node size,
// then the whole node, for the map record in it.
bool CHFSPlusVolume::ParseHeaderNode() {
  const uint64_t at = uint64_t(m_VolumeHeader.catalogFile.extents[0].startBlock) * m_VolumeHeader.blockSize;
  uint8_t head[kMinNodeSize];
  if (!ReadAt(at, head, sizeof(head))) {
    m_OpenError = {ErrorCode::Damaged, "catalog header node does not read"};
    return false;
  }
  Result<HFSBTreeHeader> h = ParseHFSBTreeHeader(ByteReader(head, sizeof(head)));
  // Six bytes are the shortest catalog key: a 4-byte parent ID and a 2-byte name length, with an
  // empty name.
  if (h && h->maxKeyLength < kMinCatalogKeyLength)
    h = Result<HFSBTreeHeader>::Fail(ErrorCode::BadField, "catalog key length below 6");
  // Without this a node number below totalNodes could still point past the end of the catalog
  // file.
  if (h && uint64_t(h->totalNodes) * h->nodeSize > m_VolumeHeader.catalogFile.logicalSize)
    h = Result<HFSBTreeHeader>::Fail(ErrorCode::BadRelation, "catalog nodes do not fit the catalog file");
  if (!h) {
    m_OpenError = h.error();
    EngineLog("【CHFSPlusVolume::ParseHeaderNode】readbyte == sizeof(buf) \n");
    return false;
  }
  // Must be set before ReadCatalogNode, which takes node size and node count from it.
  m_CatalogHeader = *h;
  std::vector<uint8_t> node(m_CatalogHeader.nodeSize);
  if (!ReadCatalogNode(0, node)) {
    m_OpenError = {ErrorCode::Damaged, "catalog header node does not read"};
    return false;
  }
  const ByteReader r(node.data(), node.size());
  // A forward link of 0 means that no map nodes follow, so the map record in this node is the
  // whole map. If the link does not read, the fallback 1 leaves the map unloaded.
  if (r.u32be(offsetof(NodeDescriptor, fLink)).value_or(1) == 0) {
    // The 8 bytes taken off are the offset table: a header node has three records, which makes
    // four 2-byte slots with the one for free space.
    const uint64_t mapBytes = node.size() - kMapRecordOffset - 8;
    m_NodeMap.SetBufferSize(mapBytes);
    r.copy(kMapRecordOffset, m_NodeMap.GetOffsetBuffer(0, mapBytes), mapBytes);
  }
  return true;
}

bool CHFSPlusVolume::ParseExtentNode() {
  const uint64_t at = uint64_t(m_VolumeHeader.extentsFile.extents[0].startBlock) * m_VolumeHeader.blockSize;
  uint8_t head[kMinNodeSize];
  if (!ReadAt(at, head, sizeof(head))) {
    m_OpenError = {ErrorCode::Damaged, "extents header node does not read"};
    return false;
  }
  const Result<HFSBTreeHeader> h = ParseHFSBTreeHeader(ByteReader(head, sizeof(head)));
  if (!h) {
    // The prefix tells this error from one of the catalog tree, as both come from the same parser
    // with the same texts.
    m_OpenError = {h.code(), "extents tree: " + h.text()};
    EngineLog("【CHFSPlusVolume::ParseExtentNode】readbyte == GetNodeSize() \n");
    return false;
  }
  m_ExtentsHeader = *h;
  return true;
}

// Maps a byte position in a fork to its device offset and the bytes left in that extent. With
// 4096-byte blocks and extents {100, 2} and {500, 4}, position 10000 is block 2, byte 1808. The
// first extent is passed over, so the offset is 500 * 4096 + 1808 = 2049808, with 14576 bytes
// left.
std::optional<std::pair<uint64_t, uint64_t>> CHFSPlusVolume::ForkPosition(const HFSForkData& fork,
                                                                           uint64_t position) const {
  const uint64_t bs = m_VolumeHeader.blockSize;
  if (bs == 0) return std::nullopt;
  uint64_t block = position / bs;
  for (const HFSExtent& e : fork.extents) {
    if (e.startBlock == 0 && e.blockCount == 0) continue;
    if (block < e.blockCount) {
      if (uint64_t(e.startBlock) + e.blockCount > m_VolumeHeader.totalBlocks) return std::nullopt;
      const uint64_t offset = (uint64_t(e.startBlock) + block) * bs + position % bs;
      const uint64_t left = (uint64_t(e.blockCount) - block) * bs - position % bs;
      return std::make_pair(offset, left);
    }
    // The block number becomes relative to the next extent. It cannot wrap, because here it is at
    // least blockCount.
    block -= e.blockCount;
  }
  // The position lies past the extents held in the fork itself.
  return std::nullopt;
}

// Gives the device offset of a catalog node, or -1 when the node is outside the tree, outside the
// catalog file or not in one piece. A node size of 0 means the catalog header has not been parsed
// yet.
int64_t CHFSPlusVolume::GetOffsetFromNodeIndex(uint32_t node) const {
  const uint64_t ns = m_CatalogHeader.nodeSize;
  if (ns == 0 || node >= m_CatalogHeader.totalNodes) return -1;
  const uint64_t position = uint64_t(node) * ns;
  if (!RangeInside(position, ns, m_VolumeHeader.catalogFile.logicalSize)) return -1;
  const auto at = ForkPosition(m_VolumeHeader.catalogFile, position);
  // A node split over two extents is not read.
  if (!at || at->second < ns) return -1;
  return static_cast<int64_t>(at->first);
}

// The buffer gets the node size even on failure, so its contents count only when this returns
// true. The sign is tested first, as -1 cast to unsigned would become a huge offset.
bool CHFSPlusVolume::ReadCatalogNode(uint32_t node, std::vector<uint8_t>& buffer) const {
  const int64_t offset = GetOffsetFromNodeIndex(node);
  buffer.resize(m_CatalogHeader.nodeSize);
  return offset >= 0 && ReadAt(uint64_t(offset), buffer.data(), buffer.size());
}

// Reads a 16-bit length followed by that many big-endian UTF-16 units. An empty, overlong or
// cut-off name gives an empty string. Each unit becomes one wchar_t, so surrogate pairs are not
// joined.
std::wstring CHFSPlusVolume::GetName(const ByteReader& uniStr255) {
  const uint16_t length = uniStr255.u16be(0).value_or(0);
  if (length == 0 || length > kMaxNameLength || !uniStr255.has(2, uint64_t(length) * 2)) return {};
  std::wstring name;
  name.reserve(length);
  for (uint16_t i = 0; i < length; ++i) name.push_back(wchar_t(uniStr255.u16be(2 + 2 * uint64_t(i)).value_or(0)));
  return name;
}

// Looks up a folder's thread record, which holds its parent's ID and its own name. Both outputs
// are written only when this returns true.
bool CHFSPlusVolume::GetParentCNID(uint32_t CNID, uint32_t& parent, std::wstring& name) {
  if (m_CatalogHeader.treeDepth == 0) return false;  // an empty catalog
  return GetParentCNIDFromChildNode(m_CatalogHeader.rootNode, CNID, parent, name);
}

// Reads one node per call and goes down one level per recursion, until a leaf holds the thread
// record or shows that there is none.
bool CHFSPlusVolume::GetParentCNIDFromChildNode(uint32_t nodeNumber, uint32_t CNID, uint32_t& parent,
                                                std::wstring& name, unsigned depth) {
  // A tree deeper than HFS+ allows, or an index pointing back up, ends the descent.
  if (depth >= kMaxTreeDepth) return false;
  std::vector<uint8_t> buffer;
  if (!ReadCatalogNode(nodeNumber, buffer)) return false;
  const ByteReader node(buffer.data(), buffer.size());
  const uint32_t tableStart = TableStart(node);
  const uint16_t count = RecordCount(node);
  const uint8_t kind = node.u8or(offsetof(NodeDescriptor, kind));
  // The limit in the header comes from the disk, so the format's own maximum caps it.
  const uint16_t maxKey = std::min<uint16_t>(m_CatalogHeader.maxKeyLength, kMaxCatalogKeyLength);
  if (tableStart == 0) return false;

  if (kind == kNodeIndex) {
    // The child to follow is that of the last record whose key is at most
    // (CNID, empty name): the thread record is the first key of its parent id.
    std::optional<uint32_t> child;
    // Keys ascend. For CNID 25 and index keys with parents 2, 20 and 30, the loop takes the child
    // of 2, then that of 20, and stops at 30: a thread of 25 can only stand below the record of
    // 20.
    for (uint32_t i = 0; i < count; ++i) {
      const auto at = RecordOffset(node, i, tableStart);
      if (!at) break;
      const uint16_t keyLength = node.u16be(*at).value_or(0);
      // The fallback 0xFFFF exceeds the longest name, so a length that does not read makes the
      // record fail the test below.
      const uint16_t nameLength = node.u16be(*at + offsetof(CatalogKeyHead, nameLength)).value_or(0xFFFF);
      // The child's node number follows the key; the 2 is the key length field, which the length
      // does not count.
      const auto pointer = node.u32be(*at + 2 + uint64_t(keyLength));
      // A damaged record is passed over, and the descent goes on with the records around it.
      if (keyLength < kMinCatalogKeyLength || keyLength > maxKey || nameLength > kMaxNameLength || !pointer) continue;
      const uint32_t keyParent = node.u32be(*at + offsetof(CatalogKeyHead, parentID)).value_or(0);
      // A key with the same parent but a name sorts after the thread record, so its child would be
      // too far to the right.
      const bool atMost = keyParent < CNID || (keyParent == CNID && nameLength == 0);
      if (!atMost) {
        if (!child) child = *pointer;  // below the first key: the first child is the nearest
        break;
      }
      child = *pointer;
    }
    if (!child || *child == nodeNumber) return false;
    return GetParentCNIDFromChildNode(*child, CNID, parent, name, depth + 1);
  }
  if (kind != kNodeLeaf) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const auto at = RecordOffset(node, i, tableStart);
    if (!at) return false;
    const uint16_t keyLength = node.u16be(*at).value_or(0);
    if (keyLength < kMinCatalogKeyLength || keyLength > maxKey) continue;
    const uint32_t keyParent = node.u32be(*at + offsetof(CatalogKeyHead, parentID)).value_or(0);
    // Leaf keys ascend by parent ID, so once CNID is passed the record cannot follow.
    if (keyParent > CNID) return false;
    if (keyParent != CNID) continue;
    const uint64_t data = *at + 2 + uint64_t(keyLength);
    // Files and folders inside CNID have the same parent ID in their keys, and file threads use
    // this key form too. The record type picks out the folder thread.
    if (node.u16be(data).value_or(0) != uint16_t(kRecordFolderThread)) continue;
    const auto threadParent = node.u32be(data + offsetof(CatalogThreadHead, parentID));
    if (!threadParent || data >= tableStart) return false;
    parent = *threadParent;
    name = GetName(node.sub(data + offsetof(CatalogThreadHead, nameLength),
                            tableStart - (data + offsetof(CatalogThreadHead, nameLength))));
    return true;
  }
  return false;
}

// Builds the path from the folder up to the root: 30 "b" inside 25 "a" inside the root gives "/b",
// then "/a/b". The root itself gives "/", IDs below it an empty string. When a folder on the way
// is missing, the part below it is returned.
std::wstring CHFSPlusVolume::GetPathFilename(uint32_t CNID) {
  if (CNID == kRootFolderID) return L"/";
  if (CNID < kRootFolderID) return {};
  std::wstring path;
  std::unordered_set<uint32_t> seen;
  uint32_t id = CNID;
  // The climb ends at the root, at a folder the catalog no longer holds, or at a
  // folder met twice (a loop in damaged threads).
  while (id > kRootFolderID && seen.size() < kMaxPathDepth && seen.insert(id).second) {
    auto cached = m_FolderCache.find(id);
    if (cached == m_FolderCache.end()) {
      uint32_t parent = 0;
      std::wstring name;
      std::optional<std::pair<uint32_t, std::wstring>> found;
      if (GetParentCNID(id, parent, name)) found = std::make_pair(parent, name);
      // Misses are stored as well, so many files from one lost folder cost a single descent of the
      // tree.
      cached = m_FolderCache.emplace(id, std::move(found)).first;
    }
    if (!cached->second) break;
    path = L"/" + cached->second->second + path;
    id = cached->second->first;
  }
  return path;
}

// The path test matches at position 0, so "/.Spotlight-V100/x" is a system path while
// "/a/.Spotlight" is not. The name test applies in every folder.
bool CHFSPlusVolume::IsSystemFolderFile(const std::wstring& path, const std::wstring& name) {
  for (const wchar_t* prefix : {L"/.Spotlight", L"/.DS_Store", L"/.DocumentRevisions", L"/.fseventsd"})
    if (path.rfind(prefix, 0) == 0) return true;
  return name == L".DS_Store" || name == L".journal" || name == L".journal_info_block";
}

// ------------------------------------------------------------------ journal

bool CHFSPlusVolume::ReadJournalInfo() {
  // Cleared first, so that false with no error means the volume has no journal, and false with an
  // error means the journal info is damaged.
  m_JournalError = {};
  if (!(m_VolumeHeader.attributes & kAttributeJournaled)) return false;
  const uint64_t at = uint64_t(m_VolumeHeader.journalInfoBlock) * m_VolumeHeader.blockSize;
  uint8_t raw[4096];
  if (m_VolumeHeader.journalInfoBlock >= m_VolumeHeader.totalBlocks || !ReadAt(at, raw, sizeof(JournalInfoBlock))) {
    m_JournalError = {ErrorCode::Damaged, "journal info block does not read"};
    return false;
  }
  const ByteReader r(raw, sizeof(JournalInfoBlock));
  m_JournalInfo.flags = r.u32be(offsetof(JournalInfoBlock, flags)).value_or(0);
  m_JournalInfo.offset = r.u64be(offsetof(JournalInfoBlock, offset)).value_or(0);
  m_JournalInfo.size = r.u64be(offsetof(JournalInfoBlock, size)).value_or(0);
  return true;
}

// Loads the whole journal into memory and checks its header. It relies on ReadJournalInfo for
// offset and size. On success m_Ring is set and the walks may run.
bool CHFSPlusVolume::ReadJournal() {
  m_JournalError = {};
  // All three low bits are compared, so a journal on another device, or one still to be
  // initialised, is turned down too. No error is set here, nor when a journal is already loaded.
  if (!m_pJournal.empty() || (m_JournalInfo.flags & 7) != kJournalInFS) return false;
  const uint64_t size = m_JournalInfo.size;
  // Drops the buffer along with setting the error, because the other journal methods take a
  // non-empty m_pJournal to mean a checked journal.
  auto refuse = [&](ErrorCode code, const char* why) {
    m_JournalError = {code, why};
    CloseJournal();
    return false;
  };
  // Tested before the resize, so that a size read from disk cannot ask for unbounded memory.
  if (size < sizeof(JournalHeader) || size > kMaxJournalBytes)
    return refuse(ErrorCode::BadField, "journal size out of range");
  if (!RangeInside(m_JournalInfo.offset, size, m_DeviceSize))
    return refuse(ErrorCode::BadRelation, "journal outside the volume");
  m_pJournal.resize(static_cast<size_t>(size));
  if (!ReadAt(m_JournalInfo.offset, m_pJournal.data(), size))
    return refuse(ErrorCode::NoAccess, "journal does not read");
  const ByteReader j(m_pJournal.data(), m_pJournal.size());
  // Journal fields are read as little-endian, unlike the volume header and tree nodes, which are
  // big-endian.
  if (j.u32le_or(offsetof(JournalHeader, magic)) != kJournalMagic)
    return refuse(ErrorCode::Damaged, "journal magic is not JNLx");
  if (j.u32le_or(offsetof(JournalHeader, endian)) != kJournalEndian)
    return refuse(ErrorCode::BadField, "journal endian mark is wrong");
  // The checksum is computed with its own field at 0. That is done in a copy, so m_pJournal stays
  // as read.
  uint8_t head[kJournalHeaderChecksumBytes];
  j.copy(0, head, sizeof(head));
  std::fill(head + offsetof(JournalHeader, checksum), head + offsetof(JournalHeader, checksum) + 4, 0);
  // The stored value is the complement of the computed one, so the two XOR to all ones: 259 is
  // stored as 0xFFFFFEFC.
  if ((j.u32le_or(offsetof(JournalHeader, checksum)) ^ HFSJournalChecksum(head, sizeof(head))) != 0xFFFFFFFFu)
    return refuse(ErrorCode::Damaged, "journal header checksum is wrong");
  JournalRing ring;
  ring.start = j.u64le_or(offsetof(JournalHeader, start));
  ring.end = j.u64le_or(offsetof(JournalHeader, end));
  ring.size = j.u64le_or(offsetof(JournalHeader, size));
  ring.blhdrSize = j.u32le_or(offsetof(JournalHeader, blhdrSize));
  ring.jhdrSize = j.u32le_or(offsetof(JournalHeader, jhdrSize));
  // The ring lies inside what was read; start and end lie inside the ring; a block
  // list header area holds its own header and fits the ring.
  if (ring.size > size || ring.jhdrSize < sizeof(JournalHeader) || ring.jhdrSize >= ring.size)
    return refuse(ErrorCode::BadRelation, "journal ring outside the journal");
  // Both positions lie from jhdrSize up to but not including size. RingDistance and CopyRing rely
  // on this to subtract without wrapping.
  if (ring.start < ring.jhdrSize || ring.start >= ring.size || ring.end < ring.jhdrSize || ring.end >= ring.size)
    return refuse(ErrorCode::BadRelation, "journal start or end outside the ring");
  if (ring.blhdrSize < kBlockListChecksumBytes || ring.blhdrSize > ring.size - ring.jhdrSize)
    return refuse(ErrorCode::BadField, "block list header size out of range");
  // Set only after every check, so the walks do not meet a half-checked ring.
  m_Ring = ring;
  return true;
}

// clear() alone keeps the memory, so shrink_to_fit asks for its release. The found IDs go as well,
// and files are reported anew after the next load.
void CHFSPlusVolume::CloseJournal() {
  m_pJournal.clear();
  m_pJournal.shrink_to_fit();
  m_FoundFileIDs.clear();
  m_Ring = {};
}

// Bytes from one ring position to another going forward, leaving out the journal header at the
// wrap. With size 8192 and header 512, from 7680 to 1024 is 512 + 512 = 1024. Equal positions give
// 0.
uint64_t CHFSPlusVolume::RingDistance(uint64_t from, uint64_t to) const {
  if (to >= from) return to - from;
  return (m_Ring.size - from) + (to - m_Ring.jhdrSize);
}

uint64_t CHFSPlusVolume::GetJournalTotalBytes() const {
  if (m_pJournal.empty()) return 0;
  return RingDistance(m_Ring.start, m_Ring.end);
}

// Copies ring bytes into one straight buffer, so the parsers need not know about the wrap. `out`
// is unchanged when the arguments are refused.
bool CHFSPlusVolume::CopyRing(uint64_t pos, uint64_t length, std::vector<uint8_t>& out) const {
  const uint64_t ringBytes = m_Ring.size - m_Ring.jhdrSize;
  if (m_pJournal.empty() || length > ringBytes || pos < m_Ring.jhdrSize || pos >= m_Ring.size) return false;
  out.resize(static_cast<size_t>(length));
  // The part up to the ring's end, then the rest from just after the journal header. With size
  // 8192 and header 512, 1024 bytes at 7680 come as 512 from 7680 and 512 from 512; without a wrap
  // the second copy is empty.
  const uint64_t first = std::min(length, m_Ring.size - pos);
  std::copy_n(m_pJournal.begin() + static_cast<ptrdiff_t>(pos), first, out.begin());
  std::copy_n(m_pJournal.begin() + m_Ring.jhdrSize, length - first, out.begin() + static_cast<ptrdiff_t>(first));
  return true;
}

namespace {

// Covers the first kBlockListChecksumBytes of a transaction, not its data blocks, so a match does
// not prove that the data is whole.
bool BlockListChecksumValid(const ByteReader& list) {
  uint8_t head[kBlockListChecksumBytes];
  if (!list.copy(0, head, sizeof(head))) return false;
  std::fill(head + offsetof(BlockListHeader, checksum), head + offsetof(BlockListHeader, checksum) + 4, 0);
  return (list.u32le_or(offsetof(BlockListHeader, checksum)) ^ HFSJournalChecksum(head, sizeof(head))) ==
         0xFFFFFFFFu;
}

}  // namespace

// Walks the live transactions in the order they were logged. It clears the found IDs while
// ScanExpiredJournal keeps them, so running this first means files found live are not reported
// again from the expired part.
void CHFSPlusVolume::ReplayJournal(IScanJournalCallback* callback) {
  m_pCallback = callback;
  m_FoundFileIDs.clear();
  if (!callback || m_pJournal.empty()) return;
  uint64_t pos = m_Ring.start;
  uint64_t done = 0;
  std::vector<uint8_t> transaction;
  while (pos != m_Ring.end) {
    callback->IsPause();
    if (callback->IsStop()) return;
    std::vector<uint8_t> head;
    // The head is copied and checked alone first, since the transaction's length stands in it and
    // is not yet known.
    if (!CopyRing(pos, kBlockListChecksumBytes, head) || !BlockListChecksumValid(ByteReader(head.data(), head.size()))) {
      EngineLog("block list header checksum is error.\n");
      callback->Abort();
      return;
    }
    const ByteReader h(head.data(), head.size());
    const uint64_t used = h.u32le_or(offsetof(BlockListHeader, bytesUsed));
    EngineLog("block list head: block max=%d count=%d bytes=%d offset=%lld\n",
                int(h.u16le_or(offsetof(BlockListHeader, maxBlocks))),
                int(h.u16le_or(offsetof(BlockListHeader, numBlocks))), int(used), (long long)pos);
    // Each transaction holds its header area and ends at or before the end: the
    // walk always moves on and never passes the live part.
    if (used < m_Ring.blhdrSize || used > RingDistance(pos, m_Ring.end)) {
      EngineLog("block list header is end.\n");
      callback->Abort();
      return;
    }
    // Cannot fail: pos lies in the ring, and used is at most the live part's length.
    CopyRing(pos, used, transaction);
    ParseJournalBlockList(ByteReader(transaction.data(), transaction.size()), used, m_Ring.blhdrSize);
    done += used;
    callback->ScanCompleteBytes(done);
    pos += used;
    // With size 8192 and header 512, 7680 + 1024 = 8704 becomes 1024. A position equal to size
    // wraps too, because m_Ring.end is below size and the loop would otherwise miss it.
    if (pos >= m_Ring.size) pos = pos - m_Ring.size + m_Ring.jhdrSize;
  }
}

// Searches the part of the ring outside the live transactions for old ones still whole. Nothing
// points to them, so headers are looked for at every 512 bytes.
void CHFSPlusVolume::ScanExpiredJournal(IScanJournalCallback* callback) {
  m_pCallback = callback;
  if (!callback || m_pJournal.empty() || callback->IsStop()) return;
  // The expired part runs from end round to start; a journal whose live part is
  // empty (start = end, every clean unmount) has the whole ring expired.
  const uint64_t length =
      m_Ring.start == m_Ring.end ? m_Ring.size - m_Ring.jhdrSize : RingDistance(m_Ring.end, m_Ring.start);
  if (length == 0) return;
  callback->SetTotalBytes(length);
  std::vector<uint8_t> area;
  // Byte 0 of the area is m_Ring.end; the positions reported to the callback count from there.
  if (!CopyRing(m_Ring.end, length, area)) return;
  const ByteReader r(area.data(), area.size());
  // How many entries fit the header area, slot 0 included. It bounds the count, so that no block
  // data is read as entries.
  const uint64_t entriesRoom = (m_Ring.blhdrSize - kBlockListEntriesOffset) / sizeof(BlockInfo);
  uint64_t pos = 0;
  // The first test protects the unsigned subtraction in the second, which would wrap for a shorter
  // area.
  while (length > 512 && pos < length - 512 && !callback->IsStop()) {
    const ByteReader h = r.sub(pos, kBlockListChecksumBytes);
    // The cheap field test comes first, so the checksum is computed only where a header may stand.
    if (h.u16le_or(offsetof(BlockListHeader, maxBlocks)) == kExpiredMaxBlocks && BlockListChecksumValid(h)) {
      const uint64_t count = h.u16le_or(offsetof(BlockListHeader, numBlocks));
      const uint64_t used = h.u32le_or(offsetof(BlockListHeader, bytesUsed));
      // The last condition keeps a transaction from reaching out of the expired area.
      bool whole = count >= 1 && count <= entriesRoom && used >= m_Ring.blhdrSize && used <= length - pos;
      // Header area plus all block sizes must equal bytesUsed. With a 4096-byte header area and
      // two blocks of 8192, count is 3 and the sum 20480. This tests the entries that the checksum
      // does not cover. Slot 0 describes no block, so the loop starts at 1.
      uint64_t sum = m_Ring.blhdrSize;
      for (uint64_t i = 1; whole && i < count; ++i)
        sum += r.u32le_or(pos + kBlockListEntriesOffset + i * sizeof(BlockInfo) + offsetof(BlockInfo, blockSize));
      callback->ScanCompleteBytes(pos);
      if (whole && sum == used) {
        ParseJournalBlockList(r.sub(pos, used), used, m_Ring.blhdrSize);
        // Jumps over the whole transaction, so its data is not searched for headers. The step is
        // at least blhdrSize, so the loop moves on.
        pos += used;
        continue;
      }
    }
    pos += 512;
  }
  // The loop stops short of the last 512 bytes, so progress is brought up to the total here.
  callback->ScanCompleteBytes(length);
}

// The data blocks follow the header area in the order of the entries, so each block's offset is
// headerSize plus the sizes before it. The first entry that does not fit ends the list; files
// already found in earlier blocks stay reported.
void CHFSPlusVolume::ParseJournalBlockList(const ByteReader& list, uint64_t length, uint64_t headerSize) {
  length = std::min<uint64_t>(length, list.size());
  const uint64_t count = list.u16le_or(offsetof(BlockListHeader, numBlocks));
  uint64_t data = headerSize;
  for (uint64_t i = 1; i < count; ++i) {
    const uint64_t entry = kBlockListEntriesOffset + i * sizeof(BlockInfo);
    // Entries live in the header area, data after it.
    if (entry + sizeof(BlockInfo) > headerSize || data >= length) {
      EngineLog("ParseJournalBlockList block_offset err.\n");
      return;
    }
    const uint64_t number = list.u64le_or(entry + offsetof(BlockInfo, blockNumber));
    const uint64_t size = list.u32le_or(entry + offsetof(BlockInfo, blockSize));
    // data is below length here, so the subtraction does not wrap.
    if (size > length - data) {
      EngineLog("ParseJournalBlockList block_offset err.\n");
      return;
    }
    // All ones marks a block that was cancelled after logging. Its bytes still take up space, so
    // the step over its size below applies to it as well.
    if (number == ~uint64_t(0)) {
      EngineLog("jnl: replay_journal: skipping killed fs block (index %d)\n", int(i));
    } else {
      // The division guards the multiplication: a block number whose byte offset would not fit 64
      // bits gets kRangeNone and is ignored.
      const SYSTEM_FILE_RANGE range =
          number <= ~uint64_t(0) / kJournalBlockUnit ? GetBlockRange(number * kJournalBlockUnit) : kRangeNone;
      ParseJournalBlock(list.sub(data, size), range);
    }
    data += size;
  }
}

// Tells which system file a device offset belongs to, by the extents in the volume header as it is
// now. With 4096-byte blocks, a catalog extent {100, 50} covers bytes 409600 to 614399.
SYSTEM_FILE_RANGE CHFSPlusVolume::GetBlockRange(uint64_t byteOffset) const {
  if (byteOffset == kVolumeHeaderOffset) return kRangeVolumeHeader;
  const uint64_t bs = m_VolumeHeader.blockSize;
  const std::pair<const HFSForkData*, SYSTEM_FILE_RANGE> files[] = {
      {&m_VolumeHeader.allocationFile, kRangeAllocation}, {&m_VolumeHeader.extentsFile, kRangeExtents},
      {&m_VolumeHeader.catalogFile, kRangeCatalog},       {&m_VolumeHeader.attributesFile, kRangeAttributes},
      {&m_VolumeHeader.startupFile, kRangeStartup},
  };
  for (const auto& [fork, range] : files)
    for (const HFSExtent& e : fork->extents)
      if (e.blockCount && byteOffset >= uint64_t(e.startBlock) * bs &&
          byteOffset < (uint64_t(e.startBlock) + e.blockCount) * bs)
        return range;
  return kRangeNone;
}

void CHFSPlusVolume::ParseJournalBlock(const ByteReader& block, SYSTEM_FILE_RANGE range) {
  // Extents-tree blocks are not needed to find files: records of up to eight
  // extents stand in the catalog record itself.
  if (range == kRangeCatalog) ParseJournalCatalogBlock(block);
}

void CHFSPlusVolume::ParseJournalCatalogBlock(const ByteReader& node) {
  // A logged catalog block must be exactly one node, because record offsets are found from the
  // node's end. The test for 0 covers a catalog header that was not parsed.
  if (node.size() != m_CatalogHeader.nodeSize || node.size() == 0) return;
  const uint8_t kind = node.u8or(offsetof(NodeDescriptor, kind));
  // These kinds are normal in a catalog but hold no file records, so they are passed over without
  // a log line.
  if (kind == kNodeIndex || kind == kNodeHeader || kind == kNodeMap) return;
  if (kind != kNodeLeaf) {
    EngineLog("[ParseJournalBlock] err\n");
    return;
  }
  const uint32_t tableStart = TableStart(node);
  if (tableStart == 0) return;
  const uint16_t count = RecordCount(node);
  for (uint32_t i = 0; i < count; ++i) {
    const auto at = RecordOffset(node, i, tableStart);
    // A bad offset ends the node; records before it have already been handled.
    if (!at) return;
    ReadJournalFileRecord(node, *at, tableStart);
  }
}

// Reports the file of one leaf record, if it is a file record with data that was not reported
// before. The body ends at the offset table, so no field is taken from there.
void CHFSPlusVolume::ReadJournalFileRecord(const ByteReader& node, uint32_t recordOffset, uint32_t tableStart) {
  const ByteReader body = node.sub(recordOffset, tableStart > recordOffset ? tableStart - recordOffset : 0);
  const uint16_t keyLength = body.u16be(0).value_or(0);
  const uint16_t nameLength = body.u16be(offsetof(CatalogKeyHead, nameLength)).value_or(0xFFFF);
  // The key must have room for its name: 6 bytes plus 2 per unit, so "a.txt" needs a key length of
  // at least 16.
  if (keyLength < kMinCatalogKeyLength || keyLength > m_CatalogHeader.maxKeyLength || nameLength > kMaxNameLength ||
      uint64_t(nameLength) * 2 + kMinCatalogKeyLength > keyLength)
    return;
  const uint64_t data = 2 + uint64_t(keyLength);
  // Folder and thread records stop here. The full record must be present, as ReadFork would turn
  // missing fields into zeros.
  if (body.u16be(data).value_or(0) != uint16_t(kRecordFile) || !body.has(data, sizeof(CatalogFile))) return;
  const uint32_t fileID = body.u32be(data + offsetof(CatalogFile, fileID)).value_or(0);
  const uint32_t created = body.u32be(data + offsetof(CatalogFile, createDate)).value_or(0);
  const HFSForkData fork = ReadFork(body, data + offsetof(CatalogFile, dataFork));
  // The key length less the 4-byte parent ID leaves the name length and its units: for "a.txt", 16
  // - 4 = 12 = 2 + 10.
  const std::wstring name = GetName(body.sub(offsetof(CatalogKeyHead, nameLength), keyLength - 4));
  // The first record met for a file ID wins; later copies of the same file are dropped. Files with
  // an empty data fork or no creation date are left out.
  if (name.empty() || fork.logicalSize == 0 || created == 0 || m_FoundFileIDs.count(fileID)) return;
  // Comes after the cheaper tests because it may read catalog nodes from the device. The parent is
  // looked up in the catalog as it is now, so a folder no longer in it gives an empty or partial
  // path.
  const std::wstring path = GetPathFilename(body.u32be(offsetof(CatalogKeyHead, parentID)).value_or(0));
  if (IsSystemFolderFile(path, name)) return;
  // Marked only once the file is accepted. The fork goes to the callback with the name, so the
  // receiver has the extents of the file's data.
  m_FoundFileIDs.insert(fileID);
  if (m_pCallback) m_pCallback->Find(fileID, path, name, GetTimeFormat(created), fork.logicalSize, fork);
}

}  // namespace tovrel
