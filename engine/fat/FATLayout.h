#pragma once
// On-disk layouts of FAT16 and FAT32: the boot sector and the two 32-byte
// directory entry forms. Entries are always decoded from bytes through ByteReader
// (little-endian, bounds-checked); the structs only give the fields a home.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/coding/ByteReader.h"

namespace tovrel {

// Boot sector: the BIOS parameter block both forms share, then each form's own tail.
// Only offsetof is taken of these (the fields are read through ByteReader), so they
// are packed to the bytes as they lie.
#pragma pack(push, 1)
struct FATBootCommon {
  uint8_t jumpBoot[3];        // EB xx 90 or E9 xx xx
  char oemName[8];            // "MSDOS5.0", "mkfs.fat", ...
  uint16_t bytesPerSector;    // 512 .. 4096, a power of two
  uint8_t sectorsPerCluster;  // a power of two
  uint16_t reservedSectors;   // sectors before the first FAT
  uint8_t fatCount;           // copies of the FAT, at least 1
  uint16_t rootEntryCount;    // FAT16 root table entries; 0 on FAT32
  uint16_t totalSectors16;    // FAT16, when the count fits; else 0
  uint8_t media;
  uint16_t sectorsPerFat16;   // FAT16; 0 on FAT32
  uint16_t sectorsPerTrack;
  uint16_t heads;
  uint32_t hiddenSectors;
  uint32_t totalSectors32;    // when totalSectors16 is 0, and always on FAT32
};
static_assert(sizeof(FATBootCommon) == 36);

// What both forms keep after their own fields.
struct FATBootLabel {
  uint8_t driveNumber;
  uint8_t reserved;
  uint8_t bootSignature;      // 0x29 when the next three fields are there
  uint8_t volumeId[4];
  char volumeLabel[11];
  char typeText[8];           // "FAT16   " or "FAT32   "
};
static_assert(sizeof(FATBootLabel) == 26);

struct FAT16BootSector {
  FATBootCommon common;
  FATBootLabel label;
  uint8_t bootCode[448];
  uint16_t signature;         // 0xAA55
};
static_assert(sizeof(FAT16BootSector) == 512);
static_assert(offsetof(FAT16BootSector, label.typeText) == 54);

struct FAT32BootSector {
  FATBootCommon common;
  uint32_t sectorsPerFat;
  uint16_t extFlags;          // mirroring, active FAT
  uint16_t version;
  uint32_t rootCluster;       // first cluster of the root folder
  uint16_t fsInfoSector;
  uint16_t backupBootSector;
  uint8_t reserved[12];
  FATBootLabel label;
  uint8_t bootCode[420];
  uint16_t signature;         // 0xAA55
};
static_assert(sizeof(FAT32BootSector) == 512);
static_assert(offsetof(FAT32BootSector, rootCluster) == 44);
static_assert(offsetof(FAT32BootSector, label.typeText) == 82);
#pragma pack(pop)

inline constexpr uint16_t kFATBootSignature = 0xAA55;

namespace fat_attr {
inline constexpr uint8_t kReadOnly = 0x01;
inline constexpr uint8_t kHidden = 0x02;
inline constexpr uint8_t kSystem = 0x04;
inline constexpr uint8_t kVolumeLabel = 0x08;
inline constexpr uint8_t kFolder = 0x10;
inline constexpr uint8_t kArchive = 0x20;
inline constexpr uint8_t kLongName = 0x0F;
}  // namespace fat_attr

// Flags of a short entry's reserved byte: a name whose base or extension is all lower
// case is stored in upper case with no long name, its case kept here.
namespace fat_case {
inline constexpr uint8_t kLowerBase = 0x08;
inline constexpr uint8_t kLowerExtension = 0x10;
}  // namespace fat_case

inline constexpr uint32_t kFATDirEntrySize = 32;
inline constexpr uint8_t kFATDeletedMark = 0xE5;

// Short (8.3) directory entry.
struct _FAT32DirEntry {
  uint8_t Name[8];        // base name, blank-padded; [0]: 0x00 end, 0xE5 deleted
  uint8_t Ext[3];         // extension, blank-padded
  uint8_t Attr;
  uint8_t Reserved;       // case of a name stored in one case: see fat_case
  uint8_t CrtTimeTenth;
  uint16_t CrtTime;
  uint16_t CrtDate;
  uint16_t LstAccDate;
  uint16_t FstClusHI;
  uint16_t WrtTime;       // hour 11-15, minute 5-10, seconds/2 0-4
  uint16_t WrtDate;       // year-1980 9-15, month 5-8, day 0-4
  uint16_t FstClusLO;
  uint32_t FileSize;
};
static_assert(sizeof(_FAT32DirEntry) == kFATDirEntrySize);
static_assert(offsetof(_FAT32DirEntry, Ext) == 8);
static_assert(offsetof(_FAT32DirEntry, Attr) == 11);
static_assert(offsetof(_FAT32DirEntry, CrtTimeTenth) == 13);
static_assert(offsetof(_FAT32DirEntry, CrtTime) == 14);
static_assert(offsetof(_FAT32DirEntry, CrtDate) == 16);
static_assert(offsetof(_FAT32DirEntry, LstAccDate) == 18);
static_assert(offsetof(_FAT32DirEntry, FstClusHI) == 20);
static_assert(offsetof(_FAT32DirEntry, WrtTime) == 22);
static_assert(offsetof(_FAT32DirEntry, WrtDate) == 24);
static_assert(offsetof(_FAT32DirEntry, FstClusLO) == 26);
static_assert(offsetof(_FAT32DirEntry, FileSize) == 28);

// Long-name entry (attributes 0x0F): 13 UTF-16 units spread over three fields.
struct _FAT32DirEntryLong {
  uint8_t Order;
  uint8_t Name1[10];  // units 1-5
  uint8_t Attr;
  uint8_t Type;
  uint8_t Checksum;
  uint8_t Name2[12];  // units 6-11
  uint16_t FstClusLO;
  uint8_t Name3[4];   // units 12-13
};
static_assert(sizeof(_FAT32DirEntryLong) == kFATDirEntrySize);
static_assert(offsetof(_FAT32DirEntryLong, Name1) == 1);
static_assert(offsetof(_FAT32DirEntryLong, Attr) == 11);
static_assert(offsetof(_FAT32DirEntryLong, Type) == 12);
static_assert(offsetof(_FAT32DirEntryLong, Checksum) == 13);
static_assert(offsetof(_FAT32DirEntryLong, Name2) == 14);
static_assert(offsetof(_FAT32DirEntryLong, FstClusLO) == 26);
static_assert(offsetof(_FAT32DirEntryLong, Name3) == 28);

// Byte offsets of the 13 name units inside a long-name entry, in name order.
inline constexpr uint8_t kFATLongNameUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Decodes the 32-byte entry at `offset`; nullopt when it does not lie inside `bytes`.
inline std::optional<_FAT32DirEntry> DecodeFATDirEntry(const ByteReader& bytes, uint64_t offset) {
  ByteReader r = bytes.sub(offset, kFATDirEntrySize);
  if (r.size() != kFATDirEntrySize) return std::nullopt;
  _FAT32DirEntry e{};
  r.copy(0, e.Name, 8);
  r.copy(8, e.Ext, 3);
  e.Attr = r.u8or(11);
  e.Reserved = r.u8or(12);
  e.CrtTimeTenth = r.u8or(13);
  e.CrtTime = r.u16le_or(14);
  e.CrtDate = r.u16le_or(16);
  e.LstAccDate = r.u16le_or(18);
  e.FstClusHI = r.u16le_or(20);
  e.WrtTime = r.u16le_or(22);
  e.WrtDate = r.u16le_or(24);
  e.FstClusLO = r.u16le_or(26);
  e.FileSize = r.u32le_or(28);
  return e;
}

inline std::optional<_FAT32DirEntryLong> DecodeFATLongEntry(const ByteReader& bytes, uint64_t offset) {
  ByteReader r = bytes.sub(offset, kFATDirEntrySize);
  if (r.size() != kFATDirEntrySize) return std::nullopt;
  _FAT32DirEntryLong e{};
  e.Order = r.u8or(0);
  r.copy(1, e.Name1, 10);
  e.Attr = r.u8or(11);
  e.Type = r.u8or(12);
  e.Checksum = r.u8or(13);
  r.copy(14, e.Name2, 12);
  e.FstClusLO = r.u16le_or(26);
  r.copy(28, e.Name3, 4);
  return e;
}

// First cluster of an entry as both words give it.
inline uint32_t FATEntryCluster(const _FAT32DirEntry& e) { return (uint32_t(e.FstClusHI) << 16) | e.FstClusLO; }
inline bool FATEntryDeleted(const _FAT32DirEntry& e) { return e.Name[0] == kFATDeletedMark; }

}  // namespace tovrel
