#pragma once
// On-disk layouts of FAT16 and FAT32: boot-sector field offsets and the two 32-byte
// directory entry forms. Entries are always decoded from bytes through ByteReader
// (little-endian, bounds-checked); the structs only give the fields a home.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/coding/ByteReader.h"

namespace tovrel {

namespace fat_boot {
inline constexpr uint32_t kSectorSize = 512;  // the boot sector read at offset 0
inline constexpr uint64_t kBytesPerSector = 11;     // u16
inline constexpr uint64_t kSectorsPerCluster = 13;  // u8
inline constexpr uint64_t kReservedSectors = 14;    // u16
inline constexpr uint64_t kFatCount = 16;           // u8
inline constexpr uint64_t kRootEntryCount = 17;     // u16, FAT16
inline constexpr uint64_t kTotalSectors16 = 19;     // u16, FAT16
inline constexpr uint64_t kSectorsPerFat16 = 22;    // u16, FAT16
inline constexpr uint64_t kTotalSectors32 = 32;     // u32
inline constexpr uint64_t kSectorsPerFat32 = 36;    // u32, FAT32
inline constexpr uint64_t kRootCluster = 44;        // u32, FAT32
inline constexpr uint64_t kTypeText16 = 54;         // "FAT16"
inline constexpr uint64_t kTypeText32 = 82;         // "FAT32"
inline constexpr uint64_t kSignature = 510;         // u16 0xAA55
inline constexpr uint16_t kSignatureValue = 0xAA55;
}  // namespace fat_boot

namespace fat_attr {
inline constexpr uint8_t kReadOnly = 0x01;
inline constexpr uint8_t kHidden = 0x02;
inline constexpr uint8_t kSystem = 0x04;
inline constexpr uint8_t kVolumeLabel = 0x08;
inline constexpr uint8_t kFolder = 0x10;
inline constexpr uint8_t kArchive = 0x20;
inline constexpr uint8_t kLongName = 0x0F;
}  // namespace fat_attr

inline constexpr uint32_t kFATDirEntrySize = 32;
inline constexpr uint8_t kFATDeletedMark = 0xE5;

// Short (8.3) directory entry.
struct _FAT32DirEntry {
  uint8_t Name[8];        // base name, blank-padded; [0]: 0x00 end, 0xE5 deleted
  uint8_t Ext[3];         // extension, blank-padded
  uint8_t Attr;
  uint8_t Reserved;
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
