#pragma once
#include "TestFiles.h"
// Builds small exFAT images byte by byte for the tests that need states the real
// tools never leave behind: broken chains, loops, sets across cluster ends, damaged
// roots. Geometry: FAT right after the boot region, heap right after the FAT.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tovrel::test {

using Entry = std::array<uint8_t, 32>;

struct EntrySetLayout {
  std::u16string name = u"file.txt";
  bool folder = false;
  bool deleted = false;
  uint32_t firstCluster = 0;
  uint64_t size = 0;
  uint8_t flags = 0x03;      // allocation possible, no FAT chain
  uint16_t modifyTime = (10 << 11) | (20 << 5) | 15;  // 10:20:30
  uint16_t modifyDate = (44 << 9) | (3 << 5) | 15;    // 2024-03-15
  int secondaryCountOverride = -1;                     // byte 1 as given when >= 0
};

// Entries of one file set: file entry, stream entry, name entries.
std::vector<Entry> MakeFileSet(const EntrySetLayout& want);

class ExFatImage {
 public:
  explicit ExFatImage(uint32_t clusterCount = 64, unsigned sectorShift = 9, unsigned clusterShift = 0,
                      uint32_t rootCluster = 2);

  uint32_t clusterSize() const { return m_clusterSize; }
  uint32_t rootCluster() const { return m_rootCluster; }
  uint64_t heapOffset() const { return m_heapOffset; }
  std::vector<uint8_t>& bytes() { return m_bytes; }

  void SetFat(uint32_t cluster, uint32_t value);
  // Links the clusters in order and ends the chain.
  void Chain(const std::vector<uint32_t>& clusters);
  // Writes at a byte offset from the start of a cluster; may run into the clusters after it.
  void Put(uint32_t cluster, uint64_t offset, const void* data, size_t length);
  void PutEntries(uint32_t cluster, uint32_t entryIndex, const std::vector<Entry>& entries);
  // Label, allocation bitmap and up-case table entries at the start of a folder cluster.
  void WriteRootHeader(uint32_t cluster);
  // An allocation bitmap in `cluster`, named by the root's bitmap entry, marking the
  // root, the bitmap itself and `used` as in use and every other cluster free.
  void AddBitmap(uint32_t cluster, const std::vector<uint32_t>& used);
  void Fill(uint32_t cluster, uint8_t value);

  // Writes the image into a new file under the test's temporary folder; returns its path.
  std::string Save(const std::string& name) const;

 private:
  std::vector<uint8_t> m_bytes;
  uint32_t m_clusterSize = 0;
  uint32_t m_clusterCount = 0;
  uint32_t m_rootCluster = 0;
  uint64_t m_fatOffset = 0;
  uint64_t m_heapOffset = 0;
};

// A unique scratch folder for one test (absolute path, ends without "/").
std::string ScratchDir();

// MD5 of a file's bytes as lower-case hex; empty when it does not read.
using fixtures::FileMd5;
using fixtures::Md5Hex;

}  // namespace tovrel::test
