#pragma once
// On-disk layouts of exFAT: the boot sector and the 32-byte directory entries.
// All fields are little-endian. The structs document the layout and fix the field
// offsets; parsers read the bytes through ByteReader at offsetof() of these fields
// and never cast disk bytes to the structs.
#include <cstddef>
#include <cstdint>

namespace tovrel::exfat {

// Boot sector, sector 0 of the volume (only the first 512 bytes are read).
struct BootSector {
  uint8_t jumpBoot[3];              // EB 76 90
  char fileSystemName[8];           // "EXFAT   "
  uint8_t mustBeZero[53];           // where a FAT BPB would be
  uint64_t partitionOffset;         // sectors; informational
  uint64_t volumeLength;            // sectors
  uint32_t fatOffset;               // sectors from the volume start to the FAT
  uint32_t fatLength;               // sectors per FAT
  uint32_t clusterHeapOffset;       // sectors from the volume start to cluster 2
  uint32_t clusterCount;            // clusters in the heap
  uint32_t firstClusterOfRootDirectory;
  uint32_t volumeSerialNumber;
  uint16_t fileSystemRevision;      // 0x0100
  uint16_t volumeFlags;             // bit 0 active FAT, bit 1 dirty
  uint8_t bytesPerSectorShift;      // 9..12
  uint8_t sectorsPerClusterShift;   // sum of both shifts at most 25 (32 MiB clusters)
  uint8_t numberOfFats;             // 1, or 2 for TexFAT
  uint8_t driveSelect;
  uint8_t percentInUse;
  uint8_t reserved[7];
  uint8_t bootCode[390];
  uint16_t bootSignature;           // 0xAA55
};
static_assert(sizeof(BootSector) == 512);
static_assert(offsetof(BootSector, fileSystemName) == 3);
static_assert(offsetof(BootSector, partitionOffset) == 64);
static_assert(offsetof(BootSector, fatOffset) == 80);
static_assert(offsetof(BootSector, fatLength) == 84);
static_assert(offsetof(BootSector, clusterHeapOffset) == 88);
static_assert(offsetof(BootSector, clusterCount) == 92);
static_assert(offsetof(BootSector, firstClusterOfRootDirectory) == 96);
static_assert(offsetof(BootSector, bytesPerSectorShift) == 108);
static_assert(offsetof(BootSector, sectorsPerClusterShift) == 109);
static_assert(offsetof(BootSector, numberOfFats) == 110);
static_assert(offsetof(BootSector, bootSignature) == 510);

inline constexpr char kFileSystemName[8] = {'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};
inline constexpr uint16_t kBootSignature = 0xAA55;
inline constexpr unsigned kMinBytesPerSectorShift = 9;
inline constexpr unsigned kMaxBytesPerSectorShift = 12;
inline constexpr unsigned kMaxClusterShift = 25;

// Every directory entry is 32 bytes; the type byte's 0x80 bit means "in use".
inline constexpr uint32_t kEntrySize = 32;
inline constexpr uint8_t kInUse = 0x80;

// Entry type bytes (in use; a deleted entry has the 0x80 bit cleared).
inline constexpr uint8_t kTypeAllocationBitmap = 0x81;
inline constexpr uint8_t kTypeUpcaseTable = 0x82;
inline constexpr uint8_t kTypeVolumeLabel = 0x83;
inline constexpr uint8_t kTypeFile = 0x85;
inline constexpr uint8_t kTypeStream = 0xC0;
inline constexpr uint8_t kTypeFileName = 0xC1;

// Allocation bitmap entry (0x81), in the root folder.
struct AllocationBitmapEntry {
  uint8_t entryType;
  uint8_t bitmapFlags;              // bit 0: second bitmap (TexFAT)
  uint8_t reserved[18];
  uint32_t firstCluster;
  uint64_t dataLength;
};
static_assert(sizeof(AllocationBitmapEntry) == 32);
static_assert(offsetof(AllocationBitmapEntry, firstCluster) == 20);

// Up-case table entry (0x82), in the root folder.
struct UpcaseTableEntry {
  uint8_t entryType;
  uint8_t reserved1[3];
  uint32_t tableChecksum;
  uint8_t reserved2[12];
  uint32_t firstCluster;
  uint64_t dataLength;
};
static_assert(sizeof(UpcaseTableEntry) == 32);
static_assert(offsetof(UpcaseTableEntry, tableChecksum) == 4);
static_assert(offsetof(UpcaseTableEntry, firstCluster) == 20);

// Volume label entry (0x83; 0x03 when the volume has no label).
struct VolumeLabelEntry {
  uint8_t entryType;
  uint8_t characterCount;           // at most 11
  uint16_t volumeLabel[11];         // UTF-16
  uint8_t reserved[8];
};
static_assert(sizeof(VolumeLabelEntry) == 32);

// Timestamp as stored in the file entry: a FAT time word and date word.
// time: hour << 11 | minute << 5 | seconds / 2; date: (year - 1980) << 9 | month << 5 | day.
struct Timestamp {
  uint16_t time;
  uint16_t date;
};
static_assert(sizeof(Timestamp) == 4);

// File entry (0x85; 0x05 deleted): the primary entry of a file or folder set.
struct FileEntry {
  uint8_t entryType;
  uint8_t secondaryCount;           // entries after this one: stream + names (+ vendor)
  uint16_t setChecksum;
  uint16_t fileAttributes;          // 0x10 folder
  uint16_t reserved1;
  Timestamp create;                 // timestamp 0
  Timestamp modify;                 // timestamp 1
  Timestamp access;                 // timestamp 2
  uint8_t create10ms;
  uint8_t modify10ms;
  uint8_t createUtcOffset;
  uint8_t modifyUtcOffset;
  uint8_t accessUtcOffset;
  uint8_t reserved2[7];
};
static_assert(sizeof(FileEntry) == 32);
static_assert(offsetof(FileEntry, secondaryCount) == 1);
static_assert(offsetof(FileEntry, fileAttributes) == 4);
static_assert(offsetof(FileEntry, create) == 8);
static_assert(offsetof(FileEntry, modify) == 12);
static_assert(offsetof(FileEntry, access) == 16);
inline constexpr uint16_t kAttributeFolder = 0x10;

// Stream extension entry (0xC0; 0x40 deleted): the second entry of a file set.
struct StreamEntry {
  uint8_t entryType;
  uint8_t generalSecondaryFlags;    // 0x01 allocation possible, 0x02 no FAT chain
  uint8_t reserved1;
  uint8_t nameLength;               // UTF-16 units
  uint16_t nameHash;
  uint16_t reserved2;
  uint64_t validDataLength;
  uint32_t reserved3;
  uint32_t firstCluster;
  uint64_t dataLength;
};
static_assert(sizeof(StreamEntry) == 32);
static_assert(offsetof(StreamEntry, generalSecondaryFlags) == 1);
static_assert(offsetof(StreamEntry, nameLength) == 3);
static_assert(offsetof(StreamEntry, validDataLength) == 8);
static_assert(offsetof(StreamEntry, firstCluster) == 20);
static_assert(offsetof(StreamEntry, dataLength) == 24);
inline constexpr uint8_t kFlagAllocationPossible = 0x01;
inline constexpr uint8_t kFlagNoFatChain = 0x02;

// File name entry (0xC1; 0x41 deleted): 15 UTF-16 units of the name each.
struct FileNameEntry {
  uint8_t entryType;
  uint8_t generalSecondaryFlags;
  uint16_t fileName[15];
};
static_assert(sizeof(FileNameEntry) == 32);
static_assert(offsetof(FileNameEntry, fileName) == 2);
inline constexpr unsigned kNameUnitsPerEntry = 15;
// A name holds at most 255 units: 17 name entries after the stream entry.
inline constexpr unsigned kMaxFileSecondaryCount = 18;

// Largest folder the file system allows.
inline constexpr uint64_t kMaxFolderBytes = uint64_t(256) << 20;

// Positions of the stream and first name entry inside a set.
inline constexpr uint32_t kStreamOffsetInSet = kEntrySize;
inline constexpr uint32_t kFirstNameOffsetInSet = 2 * kEntrySize;

// FAT entry values.
inline constexpr uint32_t kFatBad = 0xFFFFFFF7;
inline constexpr uint32_t kFatEndOfChain = 0xFFFFFFFF;
inline constexpr uint32_t kFatLastNext = 0xFFFFFFF6;
inline constexpr uint32_t kFirstCluster = 2;

}  // namespace tovrel::exfat
