#pragma once
// On-disk layouts of HFS+ and HFSX and of their journal. Volume structures are
// big-endian; the journal header and block list headers are in the byte order of
// the machine that wrote them, little-endian on every Mac that runs this format
// with a journal. The structs document the layout and fix the offsets; parsers read
// through ByteReader at offsetof() of these fields, never by casting disk bytes.
#include <cstddef>
#include <cstdint>

namespace tovrel::hfs {

#pragma pack(push, 1)

struct ExtentDescriptor {
  uint32_t startBlock;
  uint32_t blockCount;
};
static_assert(sizeof(ExtentDescriptor) == 8);

struct ForkData {
  uint64_t logicalSize;             // bytes
  uint32_t clumpSize;
  uint32_t totalBlocks;
  ExtentDescriptor extents[8];      // the first eight; more live in the extents B-tree
};
static_assert(sizeof(ForkData) == 80);
static_assert(offsetof(ForkData, extents) == 16);

// Volume header, at byte 1024 of the volume (a copy 1024 bytes before its end).
struct VolumeHeader {
  uint16_t signature;               // "H+" 0x482B or "HX" 0x4858
  uint16_t version;                 // 4 (HFS+) or 5 (HFSX)
  uint32_t attributes;              // bit 13: journaled
  uint32_t lastMountedVersion;
  uint32_t journalInfoBlock;        // allocation block of the journal info block
  uint32_t createDate;              // local time; every other date is UTC
  uint32_t modifyDate;
  uint32_t backupDate;
  uint32_t checkedDate;
  uint32_t fileCount;
  uint32_t folderCount;
  uint32_t blockSize;               // allocation block size, a power of two >= 512
  uint32_t totalBlocks;
  uint32_t freeBlocks;
  uint32_t nextAllocation;
  uint32_t rsrcClumpSize;
  uint32_t dataClumpSize;
  uint32_t nextCatalogID;
  uint32_t writeCount;
  uint64_t encodingsBitmap;
  uint32_t finderInfo[8];
  ForkData allocationFile;
  ForkData extentsFile;
  ForkData catalogFile;
  ForkData attributesFile;
  ForkData startupFile;
};
static_assert(sizeof(VolumeHeader) == 512);
static_assert(offsetof(VolumeHeader, journalInfoBlock) == 12);
static_assert(offsetof(VolumeHeader, fileCount) == 32);
static_assert(offsetof(VolumeHeader, blockSize) == 40);
static_assert(offsetof(VolumeHeader, totalBlocks) == 44);
static_assert(offsetof(VolumeHeader, allocationFile) == 112);
static_assert(offsetof(VolumeHeader, extentsFile) == 192);
static_assert(offsetof(VolumeHeader, catalogFile) == 272);
static_assert(offsetof(VolumeHeader, attributesFile) == 352);
static_assert(offsetof(VolumeHeader, startupFile) == 432);

inline constexpr uint64_t kVolumeHeaderOffset = 1024;
inline constexpr uint16_t kSignatureHFSPlus = 0x482B;
inline constexpr uint16_t kSignatureHFSX = 0x4858;
inline constexpr uint32_t kAttributeJournaled = 0x2000;

// Every B-tree node starts with this descriptor; the record offsets are u16 values
// at the node's end, record 0 last, followed (downwards) by the free-space offset.
struct NodeDescriptor {
  uint32_t fLink;
  uint32_t bLink;
  int8_t kind;                      // -1 leaf, 0 index, 1 header, 2 map
  uint8_t height;
  uint16_t numRecords;
  uint16_t reserved;
};
static_assert(sizeof(NodeDescriptor) == 14);
static_assert(offsetof(NodeDescriptor, kind) == 8);
static_assert(offsetof(NodeDescriptor, numRecords) == 10);

inline constexpr uint8_t kNodeIndex = 0x00;
inline constexpr uint8_t kNodeHeader = 0x01;
inline constexpr uint8_t kNodeMap = 0x02;
inline constexpr uint8_t kNodeLeaf = 0xFF;

// First record of a tree's header node (node 0), right after the descriptor.
struct HeaderRecord {
  uint16_t treeDepth;
  uint32_t rootNode;
  uint32_t leafRecords;
  uint32_t firstLeafNode;
  uint32_t lastLeafNode;
  uint16_t nodeSize;                // a power of two, 512..32768
  uint16_t maxKeyLength;
  uint32_t totalNodes;
  uint32_t freeNodes;
  uint16_t reserved1;
  uint32_t clumpSize;
  uint8_t btreeType;
  uint8_t keyCompareType;           // HFSX catalog: 0xCF case folding, 0xBC binary
  uint32_t attributes;
  uint32_t reserved3[16];
};
static_assert(sizeof(HeaderRecord) == 106);
static_assert(offsetof(HeaderRecord, rootNode) == 2);
static_assert(offsetof(HeaderRecord, nodeSize) == 18);
static_assert(offsetof(HeaderRecord, maxKeyLength) == 20);
static_assert(offsetof(HeaderRecord, totalNodes) == 22);

inline constexpr uint32_t kHeaderRecordOffset = sizeof(NodeDescriptor);
// The map record of the header node starts after the header and user data records.
inline constexpr uint32_t kMapRecordOffset = 248;
inline constexpr uint32_t kMinNodeSize = 512;
inline constexpr uint32_t kMaxNodeSize = 32768;

// Catalog key: u16 key length (bytes after this field), parent folder id, name.
struct CatalogKeyHead {
  uint16_t keyLength;
  uint32_t parentID;
  uint16_t nameLength;              // UTF-16 units that follow, big-endian, at most 255
};
static_assert(sizeof(CatalogKeyHead) == 8);
inline constexpr uint16_t kMinCatalogKeyLength = 6;
inline constexpr uint16_t kMaxCatalogKeyLength = 516;
inline constexpr uint16_t kMaxNameLength = 255;

inline constexpr int16_t kRecordFolder = 1;
inline constexpr int16_t kRecordFile = 2;
inline constexpr int16_t kRecordFolderThread = 3;
inline constexpr int16_t kRecordFileThread = 4;

struct CatalogFile {
  int16_t recordType;               // 2
  uint16_t flags;
  uint32_t reserved1;
  uint32_t fileID;
  uint32_t createDate;
  uint32_t contentModDate;
  uint32_t attributeModDate;
  uint32_t accessDate;
  uint32_t backupDate;
  uint8_t permissions[16];
  uint8_t userInfo[16];
  uint8_t finderInfo[16];
  uint32_t textEncoding;
  uint32_t reserved2;
  ForkData dataFork;
  ForkData resourceFork;
};
static_assert(sizeof(CatalogFile) == 248);
static_assert(offsetof(CatalogFile, fileID) == 8);
static_assert(offsetof(CatalogFile, createDate) == 12);
static_assert(offsetof(CatalogFile, dataFork) == 88);

// Folder and file thread records: keyed by the item's own id with an empty name.
struct CatalogThreadHead {
  int16_t recordType;               // 3 or 4
  int16_t reserved;
  uint32_t parentID;
  uint16_t nameLength;              // then the name's UTF-16 units
};
static_assert(sizeof(CatalogThreadHead) == 10);
static_assert(offsetof(CatalogThreadHead, parentID) == 4);
static_assert(offsetof(CatalogThreadHead, nameLength) == 8);

inline constexpr uint32_t kRootParentID = 1;
inline constexpr uint32_t kRootFolderID = 2;

// Journal info block, at the volume header's journalInfoBlock (big-endian).
struct JournalInfoBlock {
  uint32_t flags;                   // 1 journal in this volume, 2 on another device, 4 needs init
  uint32_t deviceSignature[8];
  uint64_t offset;                  // bytes from the volume start
  uint64_t size;                    // bytes
  uint32_t reserved[32];
};
static_assert(sizeof(JournalInfoBlock) == 180);
static_assert(offsetof(JournalInfoBlock, offset) == 36);
static_assert(offsetof(JournalInfoBlock, size) == 44);
inline constexpr uint32_t kJournalInFS = 1;

// Journal header at the journal's first byte (little-endian). The journal is a
// ring from jhdrSize to size; transactions run from start to end.
struct JournalHeader {
  uint32_t magic;                   // "JNLx" 0x4A4E4C78
  uint32_t endian;                  // 0x12345678
  uint64_t start;
  uint64_t end;
  uint64_t size;
  uint32_t blhdrSize;               // bytes of a block list header with its entries
  uint32_t checksum;                // over the first 44 bytes, this field 0
  uint32_t jhdrSize;
  uint32_t sequenceNumber;
};
static_assert(sizeof(JournalHeader) == 48);
static_assert(offsetof(JournalHeader, start) == 8);
static_assert(offsetof(JournalHeader, end) == 16);
static_assert(offsetof(JournalHeader, size) == 24);
static_assert(offsetof(JournalHeader, blhdrSize) == 32);
static_assert(offsetof(JournalHeader, checksum) == 36);
static_assert(offsetof(JournalHeader, jhdrSize) == 40);
inline constexpr uint32_t kJournalMagic = 0x4A4E4C78;
inline constexpr uint32_t kJournalEndian = 0x12345678;
inline constexpr uint32_t kJournalHeaderChecksumBytes = 44;

// Block list header: starts every transaction, then its block entries, then
// (after blhdrSize bytes) the blocks' data in entry order. Entry 0 is bookkeeping.
struct BlockListHeader {
  uint16_t maxBlocks;
  uint16_t numBlocks;               // entries, entry 0 included
  uint32_t bytesUsed;               // the whole transaction: header area and data
  uint32_t checksum;                // over the first 32 bytes, this field 0
  uint32_t flags;
};
static_assert(sizeof(BlockListHeader) == 16);
static_assert(offsetof(BlockListHeader, bytesUsed) == 4);
static_assert(offsetof(BlockListHeader, checksum) == 8);

struct BlockInfo {
  uint64_t blockNumber;             // 512-byte units from the volume start; ~0 = killed
  uint32_t blockSize;               // bytes
  uint32_t reserved;
};
static_assert(sizeof(BlockInfo) == 16);
inline constexpr uint32_t kBlockListChecksumBytes = 32;
inline constexpr uint32_t kBlockListEntriesOffset = sizeof(BlockListHeader);
inline constexpr uint64_t kJournalBlockUnit = 512;
// The block count of the block list headers macOS writes (blhdrSize of 96 KiB).
inline constexpr uint16_t kExpiredMaxBlocks = 6143;

#pragma pack(pop)

}  // namespace tovrel::hfs
