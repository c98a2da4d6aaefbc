/*
 * Builds exFAT volumes in memory for tests and writes them out as image files. The constructor
 * sizes the buffer, fills the boot sector and FAT start and gives the root its first entries;
 * later calls patch that same buffer through offsets fixed there. Entry sets are made apart from
 * the image and placed with PutEntries. FAT links, allocation bits and directory entries are
 * written independently, so a test can combine them in states a normal volume would not hold.
 */
#include "exfat_image_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

namespace tovrel::test {
namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// Builds the file entry, the stream entry and then the name entries, 15 UTF-16 units each: a
// 16-unit name takes two, so the set has four entries and a secondary count of 3. An empty name
// yields no name entry.
std::vector<Entry> MakeFileSet(const EntrySetLayout& want) {
  const size_t nameEntries = (want.name.size() + 14) / 15;
  std::vector<Entry> set(2 + nameEntries);
  for (auto& e : set) e.fill(0);
  // Deletion clears only the in-use bit 0x80, turning 0x85, 0xC0 and 0xC1 into 0x05, 0x40 and
  // 0x41; all other fields stay readable.
  const uint8_t deleted = want.deleted ? 0x80 : 0;
  set[0][0] = uint8_t(0x85 & ~deleted);
  set[0][1] = want.secondaryCountOverride >= 0 ? uint8_t(want.secondaryCountOverride) : uint8_t(1 + nameEntries);
  Put16(&set[0][4], want.folder ? 0x10 : 0x20);
  for (int k = 0; k < 3; ++k) {
    Put16(&set[0][8 + 4 * k], want.modifyTime);
    Put16(&set[0][10 + 4 * k], want.modifyDate);
  }
  set[1][0] = uint8_t(0xC0 & ~deleted);
  set[1][1] = want.flags;
  set[1][3] = uint8_t(want.name.size());
  Put64(&set[1][8], want.size);
  Put32(&set[1][20], want.firstCluster);
  Put64(&set[1][24], want.size);
  for (size_t i = 0; i < nameEntries; ++i) {
    Entry& e = set[2 + i];
    e[0] = uint8_t(0xC1 & ~deleted);
    for (size_t k = 0; k < 15 && i * 15 + k < want.name.size(); ++k) Put16(&e[2 + 2 * k], want.name[i * 15 + k]);
  }
  return set;
}

ExFatImage::ExFatImage(uint32_t clusterCount, unsigned sectorShift, unsigned clusterShift, uint32_t rootCluster)
    : m_clusterCount(clusterCount), m_rootCluster(rootCluster) {
  const uint32_t bps = 1u << sectorShift;
  m_clusterSize = bps << clusterShift;
  const uint32_t fatOffsetSectors = 2;
  // Rounds up to whole sectors, counting the two reserved FAT entries: 32 clusters with 512-byte
  // sectors need 136 bytes, so one sector, and the heap starts at sector 3.
  const uint32_t fatLengthSectors = static_cast<uint32_t>((uint64_t(clusterCount + 2) * 4 + bps - 1) / bps);
  const uint32_t heapSectors = fatOffsetSectors + fatLengthSectors;
  m_fatOffset = uint64_t(fatOffsetSectors) * bps;
  m_heapOffset = uint64_t(heapSectors) * bps;
  m_bytes.assign(m_heapOffset + uint64_t(clusterCount) * m_clusterSize, 0);
  uint8_t* b = m_bytes.data();
  b[0] = 0xEB;
  b[1] = 0x76;
  b[2] = 0x90;
  std::memcpy(b + 3, "EXFAT   ", 8);
  Put64(b + 72, m_bytes.size() / bps);
  Put32(b + 80, fatOffsetSectors);
  Put32(b + 84, fatLengthSectors);
  Put32(b + 88, heapSectors);
  Put32(b + 92, clusterCount);
  Put32(b + 96, rootCluster);
  Put16(b + 104, 0x0100);
  b[108] = uint8_t(sectorShift);
  b[109] = uint8_t(clusterShift);
  b[110] = 1;
  Put16(b + 510, 0xAA55);
  SetFat(0, 0xFFFFFFF8);
  SetFat(1, 0xFFFFFFFF);
  SetFat(rootCluster, 0xFFFFFFFF);
  WriteRootHeader(rootCluster);
}

void ExFatImage::SetFat(uint32_t cluster, uint32_t value) { Put32(m_bytes.data() + m_fatOffset + 4 * uint64_t(cluster), value); }

// Links the clusters in the order given and ends the last: {5, 7, 6} writes 5 to 7, 7 to 6 and 6
// to end of chain. The allocation bitmap is not touched.
void ExFatImage::Chain(const std::vector<uint32_t>& clusters) {
  for (size_t i = 0; i < clusters.size(); ++i) SetFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0xFFFFFFFF);
}

void ExFatImage::Put(uint32_t cluster, uint64_t offset, const void* data, size_t length) {
  // Heap numbering starts at cluster 2. The check below covers only the image end, so data longer
  // than a cluster runs on into the next one.
  const uint64_t at = m_heapOffset + uint64_t(cluster - 2) * m_clusterSize + offset;
  if (at + length > m_bytes.size()) throw std::out_of_range("ExFatImage::Put past the image");
  std::memcpy(m_bytes.data() + at, data, length);
}

void ExFatImage::PutEntries(uint32_t cluster, uint32_t entryIndex, const std::vector<Entry>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) Put(cluster, uint64_t(entryIndex + i) * 32, entries[i].data(), 32);
}

void ExFatImage::WriteRootHeader(uint32_t cluster) {
  Entry label{}, bitmap{}, upcase{};
  label[0] = 0x83;
  label[1] = 1;
  Put16(&label[2], u'T');
  bitmap[0] = 0x81;
  upcase[0] = 0x82;
  PutEntries(cluster, 0, {label, bitmap, upcase});
}

void ExFatImage::AddBitmap(uint32_t cluster, const std::vector<uint32_t>& used) {
  std::vector<uint8_t> bits((m_clusterCount + 7) / 8, 0);
  // Bit 0 of byte 0 stands for cluster 2, so cluster 12 is bit 2 of byte 1.
  auto mark = [&](uint32_t c) { bits[(c - 2) / 8] |= uint8_t(1u << ((c - 2) % 8)); };
  mark(m_rootCluster);
  mark(cluster);
  for (uint32_t c : used) mark(c);
  Fill(cluster, 0);
  Put(cluster, 0, bits.data(), bits.size());
  SetFat(cluster, 0xFFFFFFFF);
  Entry bitmap{};
  bitmap[0] = 0x81;
  Put32(&bitmap[20], cluster);
  Put64(&bitmap[24], bits.size());
  // Replaces the blank bitmap entry WriteRootHeader left at index 1; calling that again on the
  // root would wipe this one.
  PutEntries(m_rootCluster, 1, {bitmap});
}

void ExFatImage::Fill(uint32_t cluster, uint8_t value) {
  std::vector<uint8_t> bytes(m_clusterSize, value);
  Put(cluster, 0, bytes.data(), bytes.size());
}

std::string ExFatImage::Save(const std::string& name) const {
  const std::string path = ScratchDir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(m_bytes.data()), std::streamsize(m_bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string ScratchDir() { return fixtures::ScratchDir("exfat"); }

}  // namespace tovrel::test
