// Deleted files that grew around a live file, made by the real tools (mtools on FAT16
// and FAT32, exfat-fuse on exFAT): a file written into the clusters an earlier file
// freed and on past the live file behind them, then deleted. Each comes back from the
// free clusters after its first one, passing over the live file; since that passing
// over is a guess, its figure is the share of free clusters in the run from its first
// one, below 99 %. A deleted file whose first cluster a later file took is listed below
// 100 %, and the clusters of it still free read as they are.
//
// TOVREL_PEER_TABLE=1 also reads the same files with Sleuth Kit (fls -r -d, icat -r)
// and prints both side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "Programs.h"
#include "engine/exfat/CExFATVolume.h"
#include "engine/exfat/NSRecoverFileExFAT.h"
#include "engine/exfat/ScanExFAT.h"
#include "engine/fat/NSRecoverFileFAT.h"
#include "engine/fat/ScanFAT.h"
#include "Steps.h"
#include "fat_image_support.h"

using namespace tovrel;
using namespace tovrel::fattest;

namespace {

const std::string kRoot = "/Volumes/Tovrel/";

enum class Kind { FAT16, FAT32, ExFAT };

struct Case {
  const char* name;
  Kind kind;
  unsigned mib;
  uint32_t clusterSize;
  std::vector<std::string> mkfs;
};

// Writes and deletes files on a volume, in the order asked.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual bool Write(const std::string& source, const std::string& name) = 0;
  virtual bool Delete(const std::string& name) = 0;
  virtual bool MakeFolder(const std::string& name) = 0;
  // The next file starts at the volume's first free cluster (FAT32 mtools otherwise
  // goes on after the last cluster it took).
  virtual void Rewind() {}
};

class MtoolsWriter final : public Writer {
 public:
  MtoolsWriter(std::string image, bool fat32) : m_image(std::move(image)), m_fat32(fat32) {}
  bool Write(const std::string& source, const std::string& name) override { return McopyIn(m_image, source, name); }
  bool Delete(const std::string& name) override { return Mdel(m_image, name); }
  bool MakeFolder(const std::string& name) override { return Mmd(m_image, name); }
  // The next-free hint of the information sector (sector 1).
  void Rewind() override {
    if (m_fat32) PatchU32(m_image, 512 + 492, 2);
  }

 private:
  std::string m_image;
  bool m_fat32;
};

class MountWriter final : public Writer {
 public:
  explicit MountWriter(std::string mnt) : m_mnt(std::move(mnt)) {}
  bool Write(const std::string& source, const std::string& name) override {
    std::error_code ec;
    std::filesystem::copy_file(source, m_mnt + "/" + name, ec);
    return !ec && Run({"sync"});
  }
  bool Delete(const std::string& name) override {
    std::error_code ec;
    return std::filesystem::remove(m_mnt + "/" + name, ec) && !ec && Run({"sync"});
  }
  bool MakeFolder(const std::string& name) override {
    std::error_code ec;
    return std::filesystem::create_directory(m_mnt + "/" + name, ec) && !ec;
  }

 private:
  std::string m_mnt;
};

struct Source {
  std::string path;
  std::string md5;
};

// The files of the story, by name; sizes in clusters of the volume.
std::map<std::string, Source> WriteSources(const std::string& dir, uint32_t cs) {
  std::map<std::string, Source> files;
  unsigned seed = 40;
  auto add = [&](const std::string& name, size_t size) {
    const std::string path = WriteSample(dir, name, size, seed++);
    files[name] = {path, FileMd5(path)};
  };
  // Every size differs: a deleted file is told by its size (a name may be cut short
  // where a later entry took part of its long name's slots).
  for (int i = 1; i <= 4; ++i) {
    const std::string n = std::to_string(i);
    add("first " + n + ".txt", 3 * cs - 100 - i);  // 3 clusters, freed again
    add("live " + n + ".txt", 2 * cs - 50 - i);    // 2 clusters that stay
    add("grown " + n + ".txt", 7 * cs + 100 + i);  // 8 clusters: 3 freed ones, then 5 past the live file
  }
  add("kept.txt", 3 * cs - 10);
  add("late.txt", cs - 100);
  return files;
}

// Three rounds of: a file, a live file behind it, the first deleted, a larger file into
// its clusters and on past the live one. A fourth round whose grown file is deleted at
// once and a small file written over its first cluster (into a folder made first, so
// that its entry takes no slot of the deleted ones); a contiguous file deleted; last
// the first three grown files deleted.
bool Play(Writer& w, const std::map<std::string, Source>& files) {
  auto write = [&](const std::string& name) { return w.Write(files.at(name).path, name); };
  if (!w.MakeFolder("Later")) return false;
  for (int i = 1; i <= 4; ++i) {
    const std::string n = std::to_string(i);
    if (!write("first " + n + ".txt") || !write("live " + n + ".txt") || !w.Delete("first " + n + ".txt")) return false;
    w.Rewind();
    if (!write("grown " + n + ".txt")) return false;
  }
  if (!write("kept.txt") || !w.Delete("grown 4.txt")) return false;
  w.Rewind();
  if (!w.Write(files.at("late.txt").path, "Later/late.txt") || !w.Delete("kept.txt")) return false;
  for (int i = 1; i <= 3; ++i)
    if (!w.Delete("grown " + std::to_string(i) + ".txt")) return false;
  return true;
}

struct Volume {
  std::string image;
  std::map<std::string, Source> files;
};

Volume MakeVolume(const Case& c) {
  Volume v;
  const std::string dir = ScratchDir();
  v.files = WriteSources(dir, c.clusterSize);
  if (c.kind == Kind::ExFAT) {
    v.image = dir + "/exfat.img";
    const bool made = MakeExFATImage(v.image, c.mib, [&](const std::string& mnt) {
      MountWriter w(mnt);
      return Play(w, v.files);
    });
    if (!made) v.image.clear();
    return v;
  }
  v.image = MakeImage(c.name, c.mib, c.mkfs);
  if (v.image.empty()) return v;
  MtoolsWriter w(v.image, c.kind == Kind::FAT32);
  if (!Play(w, v.files)) v.image.clear();
  return v;
}

std::unique_ptr<CVolumeScanner> Scanner(Kind kind) {
  if (kind == Kind::FAT16) return std::make_unique<ScanFAT16>();
  if (kind == Kind::FAT32) return std::make_unique<ScanFAT32>();
  return std::make_unique<ScanExFAT>();
}

std::optional<std::vector<uint8_t>> Read(Kind kind, const NSDeletedFileModelPtr& f, const std::string& image) {
  if (kind == Kind::ExFAT) return NSRecoverFileExFAT().GetData(f, image, kRoot, 0, 0);
  if (kind == Kind::FAT16) return NSRecoverFileFAT16().GetData(f, image, kRoot, 0, 0);
  return NSRecoverFileFAT32().GetData(f, image, kRoot, 0, 0);
}

// Byte offset of a cluster in the image, and whether the volume counts it free.
struct Geometry {
  uint64_t heap = 0;
  uint32_t cs = 0;
  std::function<bool(uint64_t)> isFree;
};

uint64_t ClusterAt(const Geometry& g, uint64_t cluster) { return g.heap + (cluster - 2) * g.cs; }

// The bytes Sleuth Kit gives for the deleted entries, by their size: MD5 of each.
std::map<uint64_t, std::string> PeerRead(const std::string& image) {
  std::map<uint64_t, std::string> md5;
  std::string listing;
  if (fixtures::RunArgv({"/usr/bin/fls", "-r", "-d", "-p", image}, &listing) != 0) return md5;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    const size_t colon = line.rfind(':', tab);
    const size_t star = line.find("* ");
    if (tab == std::string::npos || colon == std::string::npos || star == std::string::npos) continue;
    std::string bytes;
    fixtures::RunArgv({"/usr/bin/icat", "-r", image, line.substr(star + 2, colon - star - 2)}, &bytes);
    if (!bytes.empty()) md5[bytes.size()] = Md5Hex(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  return md5;
}

// The deleted record of the given size.
NSDeletedFileModelPtr BySize(const Recorder& d, uint64_t size) {
  NSDeletedFileModelPtr found;
  for (const auto& f : d.files)
    if (f->DeleteMark() && f->FileSize() == size) found = f;
  return found;
}

class GrownAround : public ::testing::TestWithParam<Case> {};

TEST_P(GrownAround, DeletedFilesReadFromTheFreeClustersPastTheLiveFile) {
  const Case& c = GetParam();
  const Volume v = MakeVolume(c);
  TOVREL_NEEDS_FIXTURE(!v.image.empty(), "the image");

  Recorder d;
  {
    auto scanner = Scanner(c.kind);
    scanner->setDelegate(&d);
    scanner->scan(v.image, kRoot, kRoot);
  }
  ASSERT_EQ(d.completes, 1);

  Geometry g;
  std::unique_ptr<CFATVolumeBase> fat;
  std::unique_ptr<CExFATVolume> exfat;
  if (c.kind == Kind::ExFAT) {
    exfat = std::make_unique<CExFATVolume>(v.image, L"/");
    ASSERT_TRUE(exfat->m_bOpened);
    g = {exfat->m_HeapOffset, exfat->m_ClusterSize, [&](uint64_t cl) { return exfat->IsClusterFree(cl); }};
  } else {
    fat = OpenFATVolume(c.kind == Kind::FAT32 ? FATType::FAT32 : FATType::FAT16, v.image, L"/");
    ASSERT_TRUE(fat->m_bOpened);
    g = {fat->m_DataOffset, fat->m_ClusterSize, [&](uint64_t cl) {
           uint32_t e = 1;
           return fat->ReadFAT(uint32_t(cl), e) && e == 0;
         }};
  }
  ASSERT_EQ(g.cs, c.clusterSize);

  const char* env = std::getenv("TOVREL_PEER_TABLE");
  const bool table = env && *env == '1';
  const auto peer = table ? PeerRead(v.image) : std::map<uint64_t, std::string>();
  for (const std::string name : {"grown 1.txt", "grown 2.txt", "grown 3.txt", "kept.txt", "taken"}) {
    const bool taken = name == "taken";
    const std::string fileName = taken ? "grown 4.txt" : name;
    const std::vector<uint8_t> original = fixtures::FileBytes(v.files.at(fileName).path);
    const auto record = BySize(d, original.size());
    ASSERT_TRUE(record) << fileName << " not listed";
    const auto bytes = Read(c.kind, record, v.image);
    ASSERT_TRUE(bytes) << fileName;
    ASSERT_EQ(bytes->size(), original.size());
    const uint64_t first = record->StartCluster();
    const uint64_t n = (original.size() + g.cs - 1) / g.cs;
    if (!taken) {
      // On exFAT a file written in one run keeps no chain and shows no figure. A grown
      // file reads back whole, but the reading passed over the live file: a guess that
      // happens to be right, shown as the run's share of free clusters.
      const int64_t figure = record->PerRecoverSuccess();
      if (figure != NSDeletedFileModel::kNoRecoverability || c.kind != Kind::ExFAT) {
        if (fileName == "kept.txt") {
          EXPECT_GE(figure, 99) << fileName;
        } else {
          EXPECT_LT(figure, 99) << fileName;
          EXPECT_GT(figure, 0) << fileName;
        }
      }
      EXPECT_EQ(Md5Hex(*bytes), v.files.at(fileName).md5) << fileName;
      // The grown files are no run from their first cluster: the live file lies inside.
      const auto run = ReadBytes(v.image, ClusterAt(g, first), original.size());
      EXPECT_EQ(Md5Hex(run) == v.files.at(fileName).md5, fileName == "kept.txt") << fileName;
    } else {
      // Its first cluster holds the late file now: the run from there, free clusters
      // as they are, its second and third clusters (still free) its own bytes.
      EXPECT_FALSE(g.isFree(first));
      EXPECT_LT(record->PerRecoverSuccess(), 99);
      EXPECT_GT(record->PerRecoverSuccess(), 0);
      for (uint64_t i = 0; i < n; ++i) {
        if (!g.isFree(first + i)) continue;
        const size_t length = size_t(std::min<uint64_t>(g.cs, original.size() - i * g.cs));
        const auto disk = ReadBytes(v.image, ClusterAt(g, first + i), length);
        EXPECT_TRUE(std::equal(disk.begin(), disk.end(), bytes->begin() + i * g.cs)) << "cluster " << i;
      }
      EXPECT_TRUE(std::equal(original.begin() + g.cs, original.begin() + 3 * g.cs, bytes->begin() + g.cs));
    }
    if (table) {
      const auto it = peer.find(original.size());
      const std::string theirs = it == peer.end()                          ? "no bytes"
                                 : it->second == v.files.at(fileName).md5 ? "identical"
                                                                          : "other bytes";
      const int64_t percent = record->PerRecoverSuccess();
      std::cout << "[ table ] " << c.name << " | " << fileName << " | ours "
                << (percent == NSDeletedFileModel::kNoRecoverability ? std::string("no figure")
                                                                      : std::to_string(percent) + " %")
                << ", "
                << (Md5Hex(*bytes) == v.files.at(fileName).md5 ? "identical" : "other bytes") << " | Sleuth Kit "
                << theirs << "\n";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, GrownAround,
                         ::testing::Values(Case{"fat16", Kind::FAT16, 16, 512, {"-F", "16", "-s", "1"}},
                                           Case{"fat32", Kind::FAT32, 36, 512, {"-F", "32", "-s", "1"}},
                                           Case{"exfat", Kind::ExFAT, 16, 4096, {}}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
