/*
 * Checks, from one table of kind and type strings, which file system is chosen and whether that
 * choice yields a scanner.
 */
#include <gtest/gtest.h>

#include "engine/volumes/VolumeScanners.h"

namespace {

using tovrel::FileSystem;

TEST(FileSystemOf, KindAndTypeChooseOne) {
  struct Case {
    const char* kind;
    const char* type;
    FileSystem expected;
  };
  // The last rows hold the edges: a FAT32 type without the kind "msdos" gives None, and so does an
  // upper-case kind.
  const Case cases[] = {
      {"ntfs", "", FileSystem::NTFS},
      {"exfat", "ExFAT", FileSystem::ExFAT},
      {"msdos", "MS-DOS (FAT32)", FileSystem::FAT32},
      {"msdos", "MS-DOS (FAT16)", FileSystem::FAT16},
      {"msdos", "", FileSystem::FAT16},
      {"hfs", "", FileSystem::HFS},
      {"apfs", "", FileSystem::None},
      {"", "MS-DOS (FAT32)", FileSystem::None},
      {"NTFS", "", FileSystem::None},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as all rows share the same checks.
    SCOPED_TRACE(std::string(c.kind) + " / " + c.type);
    EXPECT_EQ(tovrel::FileSystemOf(c.kind, c.type), c.expected);
    // Every file system but HFS+ (scanned only through its own factory) has a scanner.
    const bool scanner = c.expected != FileSystem::None && c.expected != FileSystem::HFS;
    EXPECT_EQ(tovrel::MakeVolumeScanner(c.kind, c.type) != nullptr, scanner);
  }
}

}  // namespace
