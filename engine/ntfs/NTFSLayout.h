#pragma once
// NTFS on-disk layouts (little-endian). These structs document the byte positions;
// the parsers read every field through ByteReader at the offsets named here, never
// by casting disk bytes onto a struct.
#include <cstddef>
#include <cstdint>

namespace tovrel::ntfs {

#pragma pack(push, 1)

// First sector of the volume.
struct BootSector {
  uint8_t jump[3];
  char oemName[8];               // "NTFS    "
  uint16_t bytesPerSector;       // power of two, 256..4096
  uint8_t sectorsPerCluster;     // power of two up to 0x80; above, 2^(256 - value)
  uint8_t reserved1[7];
  uint8_t mediaDescriptor;
  uint8_t reserved2[2];
  uint16_t sectorsPerTrack;
  uint16_t numberOfHeads;
  uint32_t hiddenSectors;
  uint8_t reserved3[8];
  uint64_t totalSectors;
  uint64_t mftCluster;           // first cluster of $MFT
  uint64_t mftMirrorCluster;
  int8_t clustersPerFileRecord;  // > 0: clusters; else 2^(-value) bytes
  uint8_t reserved4[3];
  int8_t clustersPerIndexBlock;  // same rule
  uint8_t reserved5[3];
  uint64_t serialNumber;
  uint32_t checksum;
  uint8_t bootCode[426];
  uint16_t signature;            // 0xAA55
};
static_assert(sizeof(BootSector) == 512);
static_assert(offsetof(BootSector, bytesPerSector) == 11);
static_assert(offsetof(BootSector, sectorsPerCluster) == 13);
static_assert(offsetof(BootSector, mftCluster) == 48);
static_assert(offsetof(BootSector, clustersPerFileRecord) == 64);
static_assert(offsetof(BootSector, clustersPerIndexBlock) == 68);

// Header of an MFT file record.
struct tagFILE_RECORD_HEADER {
  uint32_t magic;                // "FILE"
  uint16_t updateSequenceOffset; // position of the fixup array
  uint16_t updateSequenceCount;  // check value + one entry per 512-byte stride
  uint64_t logSequenceNumber;
  uint16_t sequenceNumber;
  uint16_t hardLinkCount;
  uint16_t firstAttributeOffset;
  uint16_t flags;                // 0x0001 in use, 0x0002 directory
  uint32_t usedSize;
  uint32_t allocatedSize;
  uint64_t baseRecordReference;
  uint16_t nextAttributeId;
  uint16_t alignment;
  uint32_t recordNumber;
};
static_assert(sizeof(tagFILE_RECORD_HEADER) == 48);
static_assert(offsetof(tagFILE_RECORD_HEADER, firstAttributeOffset) == 20);
static_assert(offsetof(tagFILE_RECORD_HEADER, flags) == 22);
static_assert(offsetof(tagFILE_RECORD_HEADER, recordNumber) == 44);

inline constexpr uint16_t kRecordInUse = 0x0001;
inline constexpr uint16_t kRecordIsDirectory = 0x0002;

// Part common to every attribute header.
struct tagATTR_HEADER_COMMON {
  uint32_t type;                 // 0xFFFFFFFF ends the list
  uint32_t length;               // step to the next attribute
  uint8_t nonResident;
  uint8_t nameLength;            // UTF-16 units
  uint16_t nameOffset;
  uint16_t flags;
  uint16_t id;
};
static_assert(sizeof(tagATTR_HEADER_COMMON) == 16);

struct tagATTR_HEADER_RESIDENT {
  tagATTR_HEADER_COMMON common;
  uint32_t valueLength;
  uint16_t valueOffset;          // from the header start
  uint8_t indexed;
  uint8_t padding;
};
static_assert(sizeof(tagATTR_HEADER_RESIDENT) == 24);
static_assert(offsetof(tagATTR_HEADER_RESIDENT, valueLength) == 16);
static_assert(offsetof(tagATTR_HEADER_RESIDENT, valueOffset) == 20);

struct tagATTR_HEADER_NON_RESIDENT {
  tagATTR_HEADER_COMMON common;
  uint64_t firstVCN;
  uint64_t lastVCN;
  uint16_t runListOffset;        // from the header start
  uint16_t compressionUnit;
  uint32_t padding;
  uint64_t allocatedSize;
  uint64_t dataSize;             // the stream's length
  uint64_t initializedSize;
};
static_assert(sizeof(tagATTR_HEADER_NON_RESIDENT) == 64);
static_assert(offsetof(tagATTR_HEADER_NON_RESIDENT, runListOffset) == 32);
static_assert(offsetof(tagATTR_HEADER_NON_RESIDENT, dataSize) == 48);

// $STANDARD_INFORMATION value (the part read).
struct tagATTR_STANDARD_INFORMATION {
  uint64_t creationTime;
  uint64_t alterTime;            // 100-ns units since 1601-01-01 UTC
  uint64_t mftChangeTime;
  uint64_t readTime;
  uint32_t permission;           // 0x0800 compressed, 0x4000 encrypted
  uint32_t maxVersions;
  uint32_t versionNumber;
  uint32_t classId;
};
static_assert(sizeof(tagATTR_STANDARD_INFORMATION) == 48);
static_assert(offsetof(tagATTR_STANDARD_INFORMATION, alterTime) == 8);
static_assert(offsetof(tagATTR_STANDARD_INFORMATION, permission) == 32);

inline constexpr uint32_t kAttrCompressed = 0x0800;
inline constexpr uint32_t kAttrEncrypted = 0x4000;

// $FILE_NAME value; the UTF-16 name follows at offset 66.
struct tagATTR_FILE_NAME {
  uint64_t parentRef;            // low 48 bits = parent record number
  uint64_t creationTime;
  uint64_t alterTime;
  uint64_t mftChangeTime;
  uint64_t readTime;
  uint64_t allocSize;
  uint64_t realSize;
  uint32_t flags;                // 0x10000000 = names a directory
  uint32_t eaReparse;
  uint8_t nameLength;            // UTF-16 units
  uint8_t nameSpace;             // 2 = DOS short name
};
static_assert(sizeof(tagATTR_FILE_NAME) == 66);
static_assert(offsetof(tagATTR_FILE_NAME, flags) == 56);
static_assert(offsetof(tagATTR_FILE_NAME, nameLength) == 64);

inline constexpr uint32_t kFileNameIsDirectory = 0x10000000;
inline constexpr uint8_t kNameSpaceDos = 2;

// $VOLUME_INFORMATION value.
struct tagATTR_VOLUME_INFORMATION {
  uint64_t reserved;
  uint8_t majorVersion;
  uint8_t minorVersion;
  uint16_t flags;
};
static_assert(sizeof(tagATTR_VOLUME_INFORMATION) == 12);

// Index header inside $INDEX_ROOT (at 16) and an index block (at 24).
struct tagINDEX_HEADER {
  uint32_t firstEntryOffset;     // from this header
  uint32_t totalEntrySize;       // from this header
  uint32_t allocatedSize;
  uint8_t flags;
  uint8_t padding[3];
};
static_assert(sizeof(tagINDEX_HEADER) == 16);

struct tagATTR_INDEX_ROOT {
  uint32_t indexedType;          // 0x30 = file names
  uint32_t collationRule;
  uint32_t indexBlockSize;
  uint8_t clustersPerIndexBlock;
  uint8_t padding[3];
  tagINDEX_HEADER header;
};
static_assert(sizeof(tagATTR_INDEX_ROOT) == 32);
static_assert(offsetof(tagATTR_INDEX_ROOT, header) == 16);

struct tagINDEX_BLOCK_HEADER {
  uint32_t magic;                // "INDX"
  uint16_t updateSequenceOffset;
  uint16_t updateSequenceCount;
  uint64_t logSequenceNumber;
  uint64_t vcn;
  tagINDEX_HEADER header;
};
static_assert(sizeof(tagINDEX_BLOCK_HEADER) == 40);
static_assert(offsetof(tagINDEX_BLOCK_HEADER, header) == 24);

// Index entry; the key (a $FILE_NAME value) follows at 16, the sub-node VCN sits
// in the entry's last 8 bytes when flag 0x01 is set.
struct tagINDEX_ENTRY {
  uint64_t fileReference;
  uint16_t entryLength;
  uint16_t keyLength;
  uint8_t flags;                 // 0x01 sub-node, 0x02 last entry
  uint8_t padding[3];
};
static_assert(sizeof(tagINDEX_ENTRY) == 16);

inline constexpr uint8_t kIndexEntrySubNode = 0x01;
inline constexpr uint8_t kIndexEntryLast = 0x02;

#pragma pack(pop)

// Attribute types.
inline constexpr uint32_t kAttrStandardInformation = 0x10;
inline constexpr uint32_t kAttrAttributeList = 0x20;
inline constexpr uint32_t kAttrFileName = 0x30;
inline constexpr uint32_t kAttrVolumeName = 0x60;
inline constexpr uint32_t kAttrVolumeInformation = 0x70;
inline constexpr uint32_t kAttrData = 0x80;
inline constexpr uint32_t kAttrIndexRoot = 0x90;
inline constexpr uint32_t kAttrIndexAllocation = 0xA0;
inline constexpr uint32_t kAttrBitmap = 0xB0;
inline constexpr uint32_t kAttrEnd = 0xFFFFFFFF;

// Attribute masks: bit n selects type (n + 1) * 16.
inline constexpr uint32_t kMaskVolume = 0x63;     // std info, attr list, vol name, vol info
inline constexpr uint32_t kMaskData = 0x83;       // std info, attr list, data
inline constexpr uint32_t kMaskFile = 0x87;       // std info, attr list, file name, data
inline constexpr uint32_t kMaskIndex = 0x303;     // std info, attr list, index root, index alloc

// Fixed record numbers.
inline constexpr uint64_t kRecordMft = 0;
inline constexpr uint64_t kRecordVolume = 3;
inline constexpr uint64_t kRecordRoot = 5;
inline constexpr uint64_t kRecordBitmap = 6;
inline constexpr uint64_t kFirstUserRecord = 16;

// The update sequence protects every 512-byte stride, whatever the sector size.
inline constexpr uint32_t kFixupStride = 512;

inline constexpr uint64_t kNoRecord = ~uint64_t(0);
inline constexpr uint64_t kRecordNumberMask = 0x0000FFFFFFFFFFFFULL;

}  // namespace tovrel::ntfs
