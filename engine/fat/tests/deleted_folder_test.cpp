// Folders of several hundred files, with folders inside, deleted whole by the real
// tools (mdeltree on FAT16 and FAT32, rm -r through exfat-fuse on exFAT), then listed
// by the deleted-file scan and read back; FAT32 deleted files on both sides of
// cluster 65536; a long name with a lone surrogate. Each image is made once per run.
//
// TOVREL_PEER_TABLE=1 also lists and reads the same images with Sleuth Kit (fls, icat)
// and prints both counts side by side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "Programs.h"
#include "engine/exfat/NSRecoverFileExFAT.h"
#include "engine/fat/NSRecoverFileFAT.h"
#include "engine/exfat/ScanExFAT.h"
#include "engine/fat/ScanFAT.h"
#include "Steps.h"
#include "fat_image_support.h"

using namespace tovrel;
using namespace tovrel::fattest;

namespace {

const std::string kRoot = "/Volumes/Tovrel/";
const std::string kFolder = "Album";

// Folder (below the deleted one) -> how many files it holds.
const std::vector<std::pair<std::string, int>> kTree = {
    {"", 300}, {"Sub One/", 60}, {"Sub One/Deep/", 30}, {"Sub Two/", 40}, {"Sub Run/", 100}};
// On exFAT this folder is filled with empty files before any is written, so that it
// grows as one run of clusters without a FAT chain.
const std::string kRunFolder = "Sub Run/";

// The source tree, written once: path below the deleted folder -> MD5.
struct SourceTree {
  std::string dir;  // holds kFolder
  std::map<std::string, std::string> md5;
};

const SourceTree& Source() {
  static const SourceTree tree = [] {
    SourceTree t;
    t.dir = ScratchDir();
    unsigned seed = 1;
    for (const auto& [folder, count] : kTree) {
      const std::string dir = t.dir + "/" + kFolder + "/" + folder;
      std::filesystem::create_directories(dir);
      for (int i = 0; i < count; ++i) {
        const std::string name = "note " + std::to_string(seed) + " of the album.txt";
        const std::string path = WriteSample(dir, name, 150 + (seed * 337) % 2900, seed);
        t.md5[folder + name] = FileMd5(path);
        ++seed;
      }
    }
    return t;
  }();
  return tree;
}

enum class Kind { FAT16, FAT32, ExFAT };

struct Case {
  const char* name;
  Kind kind;
  unsigned mib;
  std::vector<std::string> mkfs;
};

// Runs a program with its output discarded; true when it exits 0.
bool Quiet(const std::vector<std::string>& argv) { return Run(argv); }

// Through exfat-fuse: the folder copied in (the run folder's files made empty first),
// written out, then removed whole.
bool FillExFAT(const std::string& mnt, const std::string& source) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path from = fs::path(source) / kFolder, to = fs::path(mnt) / kFolder;
  fs::create_directories(to / kRunFolder, ec);
  for (const auto& entry : fs::directory_iterator(from / kRunFolder, ec))
    std::ofstream(to / kRunFolder / entry.path().filename()).close();
  for (const auto& entry : fs::directory_iterator(from / kRunFolder, ec))
    fs::copy_file(entry.path(), to / kRunFolder / entry.path().filename(), fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
  bool ok = !ec && Quiet({"sync"});
  return ok && std::filesystem::remove_all(mnt + "/" + kFolder, ec) > 0 && !ec;
}

// The image of a case with the folder copied in and deleted whole; empty when the
// tools are missing.
std::string MakeDeletedFolderImage(const Case& c) {
  const SourceTree& tree = Source();
  if (c.kind == Kind::ExFAT) {
    const std::string image = ScratchDir() + "/exfat.img";
    const bool made = MakeExFATImage(image, c.mib, [&](const std::string& mnt) { return FillExFAT(mnt, tree.dir); });
    return made ? image : std::string();
  }
  const std::string image = MakeImage(c.name, c.mib, c.mkfs);
  if (image.empty()) return {};
  if (!Mtools({"mcopy", "-s", "-m", "-i", image, tree.dir + "/" + kFolder, "::/"})) return {};
  if (!Mtools({"mdeltree", "-i", image, "::/" + kFolder})) return {};
  return image;
}

std::string Collapse(std::string path) {
  for (size_t at; (at = path.find("//")) != std::string::npos;) path.erase(at, 1);
  return path;
}

struct Outcome {
  size_t total = 0;
  size_t listed = 0;     // listed with its own folder
  size_t identical = 0;  // and read back with the original's MD5
  size_t wrong = 0;      // read back as a whole file with other bytes
  size_t identicalWhole = 0;  // of the identical ones, shown at 99 % or more
  size_t wrongWhole = 0;      // of those with other bytes, shown at 99 % or more
};

// A figure shown as a whole file (no figure counts as none).
bool ShownWhole(const NSDeletedFileModel& f) {
  return f.PerRecoverSuccess() != NSDeletedFileModel::kNoRecoverability && f.PerRecoverSuccess() >= 99;
}

Outcome ScanAndRead(const Case& c, const std::string& image) {
  const SourceTree& tree = Source();
  std::unique_ptr<CVolumeScanner> scanner;
  if (c.kind == Kind::FAT16) scanner = std::make_unique<ScanFAT16>();
  else if (c.kind == Kind::FAT32) scanner = std::make_unique<ScanFAT32>();
  else scanner = std::make_unique<ScanExFAT>();
  Recorder d;
  scanner->setDelegate(&d);
  scanner->scan(image, kRoot, kRoot);
  EXPECT_EQ(d.completes, 1);

  Outcome out;
  out.total = tree.md5.size();
  std::set<std::string> seen;
  for (const auto& f : d.files) {
    const std::string full = Collapse(f->Path() + f->FileName());
    const std::string prefix = kRoot + kFolder + "/";
    if (full.rfind(prefix, 0) != 0) continue;
    const auto it = tree.md5.find(full.substr(prefix.size()));
    if (it == tree.md5.end() || !seen.insert(it->first).second) continue;
    ++out.listed;
    std::optional<std::vector<uint8_t>> bytes;
    if (c.kind == Kind::ExFAT) bytes = NSRecoverFileExFAT().GetData(f, image, kRoot, 0, 0);
    else if (c.kind == Kind::FAT16) bytes = NSRecoverFileFAT16().GetData(f, image, kRoot, 0, 0);
    else bytes = NSRecoverFileFAT32().GetData(f, image, kRoot, 0, 0);
    if (!bytes) continue;
    if (Md5Hex(*bytes) == it->second) {
      ++out.identical;
      out.identicalWhole += ShownWhole(*f);
    } else {
      ++out.wrong;
      out.wrongWhole += ShownWhole(*f);
    }
  }
  return out;
}

// Sleuth Kit on the same image: deleted files listed below the folder, and the source
// files whose bytes icat gives back from any deleted entry (an orphan shown without
// its folder included).
Outcome Peer(const std::string& image) {
  const SourceTree& tree = Source();
  std::set<std::string> sums;
  for (const auto& [path, md5] : tree.md5) sums.insert(md5);
  Outcome out;
  out.total = tree.md5.size();
  std::string listing;
  if (fixtures::RunArgv({"/usr/bin/fls", "-r", "-d", "-p", "-F", image}, &listing) != 0) return out;
  std::istringstream lines(listing);
  std::string line;
  std::set<std::string> listed, matched;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    const size_t colon = line.rfind(':', tab);
    const size_t star = line.find("* ");
    if (tab == std::string::npos || colon == std::string::npos || star == std::string::npos) continue;
    const std::string inode = line.substr(star + 2, colon - star - 2);
    std::string path = line.substr(tab + 1);
    if (const size_t mark = path.find(" (deleted)"); mark != std::string::npos) path.resize(mark);
    const std::string prefix = kFolder + "/";
    if (path.rfind(prefix, 0) == 0 && tree.md5.count(path.substr(prefix.size()))) listed.insert(path);
    std::string bytes;
    if (fixtures::RunArgv({"/usr/bin/icat", image, inode}, &bytes) != 0) continue;
    const std::string md5 = Md5Hex(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    if (sums.count(md5)) matched.insert(md5);
  }
  out.listed = listed.size();
  out.identical = matched.size();
  return out;
}

class DeletedFolder : public ::testing::TestWithParam<Case> {};

TEST_P(DeletedFolder, NearlyEveryFileIsListedInItsFolderAndReadsBackIdentical) {
  const Case& c = GetParam();
  const std::string image = MakeDeletedFolderImage(c);
  TOVREL_NEEDS_FIXTURE(!image.empty(), "the image");
  const Outcome ours = ScanAndRead(c, image);
  ASSERT_EQ(ours.total, 530u);
  EXPECT_GE(ours.listed * 100, ours.total * 95) << ours.listed << " of " << ours.total << " listed";
  EXPECT_GE(ours.identical * 100, ours.total * 95) << ours.identical << " of " << ours.total << " identical";
  std::cout << "[ ours ] " << c.name << ": listed " << ours.listed << ", identical " << ours.identical << " ("
            << ours.identicalWhole << " at 99-100 %), other bytes " << ours.wrong << " (" << ours.wrongWhole
            << " at 99-100 %) of " << ours.total << "\n";
  EXPECT_EQ(ours.wrongWhole, 0u) << "files with other bytes shown as whole files";
  if (const char* peer = std::getenv("TOVREL_PEER_TABLE"); peer && *peer == '1') {
    const Outcome tsk = Peer(image);
    std::cout << "[ peer ] " << c.name << ": listed " << tsk.listed << ", identical (any path) " << tsk.identical
              << " of " << tsk.total << "\n";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, DeletedFolder,
    ::testing::Values(Case{"fat16", Kind::FAT16, 32, {"-F", "16", "-s", "4"}},
                      Case{"fat32_spc1", Kind::FAT32, 40, {"-F", "32", "-s", "1"}},
                      // Enough clusters that every reader takes it for FAT32.
                      Case{"fat32_spc8", Kind::FAT32, 272, {"-F", "32", "-s", "8"}},
                      Case{"exfat", Kind::ExFAT, 32, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// mtools keeps the high word of a deleted entry, so an entry whose high word is 0
// names a cluster below 65536. Files on both sides, in one folder, the low one listed
// after the high one, are read back exactly.
TEST(FAT32HighWord, DeletedFilesBelowAndAboveCluster65536ReadBackExactly) {
  const std::string image = MakeImage("highword", 40, {"-F", "32", "-s", "1"});
  ASSERT_FALSE(image.empty());
  const std::string dir = ScratchDir();
  const std::string hole = WriteSample(dir, "hole.bin", 1 << 20, 1);
  const std::string fill = WriteSample(dir, "fill.bin", 33 << 20, 2);
  const std::string high = WriteSample(dir, "high.txt", 3000, 3);
  const std::string low = WriteSample(dir, "low.txt", 3000, 4);
  ASSERT_TRUE(Mmd(image, "Gap"));
  ASSERT_TRUE(McopyIn(image, hole, "Gap/hole.bin"));
  ASSERT_TRUE(McopyIn(image, fill, "fill.bin"));
  ASSERT_TRUE(McopyIn(image, high, "High file.txt"));
  ASSERT_TRUE(Mdel(image, "Gap/hole.bin"));
  // Allocation starts over at cluster 2 (the free-space hint of the info sector), so
  // the next file fills the hole below cluster 65536.
  PatchU32(image, 512 + 492, 2);
  ASSERT_TRUE(McopyIn(image, low, "Low file.txt"));
  ASSERT_TRUE(Mdel(image, "High file.txt"));
  ASSERT_TRUE(Mdel(image, "Low file.txt"));

  ScanFAT32 scanner;
  Recorder d;
  scanner.setDelegate(&d);
  scanner.scan(image, kRoot, kRoot);
  const auto highFile = d.Find(kRoot + "High file.txt");
  const auto lowFile = d.Find(kRoot + "Low file.txt");
  ASSERT_TRUE(highFile && lowFile);
  EXPECT_GE(highFile->StartCluster(), 65536u);
  EXPECT_LT(lowFile->StartCluster(), 65536u);
  for (const auto& [record, source] : {std::pair{highFile, high}, std::pair{lowFile, low}}) {
    const auto bytes = NSRecoverFileFAT32().GetData(record, image, kRoot, 0, 0);
    ASSERT_TRUE(bytes) << record->FileName();
    EXPECT_EQ(Md5Hex(*bytes), FileMd5(source)) << record->FileName();
  }
}

// A long name holding half of a surrogate pair keeps its file, the half shown as U+FFFD.
TEST(FATLongNames, LoneSurrogateKeepsTheFile) {
  const std::string image = MakeImage("lone", 16, {"-F", "16"});
  ASSERT_FALSE(image.empty());
  const std::string sample = WriteSample(ScratchDir(), "x.txt", 500, 9);
  ASSERT_TRUE(McopyIn(image, sample, "Lone name.txt"));
  ASSERT_TRUE(Mdel(image, "Lone name.txt"));
  uint64_t shortEntry = 0;
  {
    CFATVolume volume(image, L"/");
    const auto at = FindEntry(volume, 0, "\xE5ONENA~1TXT");
    ASSERT_TRUE(at);
    shortEntry = *at;
  }
  PatchU16(image, shortEntry - 32 + 1, 0xD800);  // first unit of the long name

  ScanFAT16 scanner;
  Recorder d;
  scanner.setDelegate(&d);
  scanner.scan(image, kRoot, kRoot);
  bool found = false;
  for (const auto& f : d.files) found |= f->FileName() == "\xEF\xBF\xBDone name.txt";
  EXPECT_TRUE(found);
}

}  // namespace

namespace {

// Three folders filled in turns, one file into each in every round, so that their
// clusters interleave; then each deleted whole.
struct TurnsCase {
  const char* name;
  Kind kind;
  unsigned mib;
  std::vector<std::string> mkfs;
};

constexpr int kTurnsFiles = 48;
const char* const kTurnsFolders[] = {"First", "Second", "Third"};

std::string TurnsName(int i, const std::string& folder) {
  return "file " + std::to_string(i) + " of folder " + folder + ", written in turns.txt";
}

class FoldersInTurns : public ::testing::TestWithParam<TurnsCase> {};

TEST_P(FoldersInTurns, EachFileIsListedOnceInItsOwnFolderWithItsOwnBytes) {
  const TurnsCase& c = GetParam();
  const std::string dir = ScratchDir();
  std::map<std::string, std::string> md5;  // path below the root -> MD5
  std::vector<std::pair<std::string, std::string>> order;  // source, path below the root
  unsigned seed = 700;
  for (int i = 1; i <= kTurnsFiles; ++i)
    for (const std::string folder : kTurnsFolders) {
      const std::string name = TurnsName(i, folder);
      const std::string path = WriteSample(dir, folder + "-" + std::to_string(i), 700 + (seed * 37) % 1500, seed);
      ++seed;
      md5[folder + "/" + name] = FileMd5(path);
      order.emplace_back(path, folder + "/" + name);
    }

  std::string image;
  if (c.kind == Kind::ExFAT) {
    image = dir + "/turns.img";
    const bool made = MakeExFATImage(image, c.mib, [&](const std::string& mnt) {
      std::error_code ec;
      for (const std::string folder : kTurnsFolders) std::filesystem::create_directory(mnt + "/" + folder, ec);
      for (const auto& [source, target] : order)
        if (!ec) std::filesystem::copy_file(source, mnt + "/" + target, ec);
      if (ec || !Quiet({"sync"})) return false;
      for (const std::string folder : kTurnsFolders)
        if (std::filesystem::remove_all(mnt + "/" + folder, ec) == 0 || ec) return false;
      return true;
    }, c.mkfs);
    if (!made) image.clear();
  } else {
    image = MakeImage(c.name, c.mib, c.mkfs);
    bool ok = !image.empty();
    for (const std::string folder : kTurnsFolders) ok = ok && Mmd(image, folder);
    for (const auto& [source, target] : order) ok = ok && McopyIn(image, source, target);
    for (const std::string folder : kTurnsFolders) ok = ok && Mtools({"mdeltree", "-i", image, "::/" + folder});
    if (!ok) image.clear();
  }
  TOVREL_NEEDS_FIXTURE(!image.empty(), "the image");

  std::unique_ptr<CVolumeScanner> scanner;
  if (c.kind == Kind::FAT32) scanner = std::make_unique<ScanFAT32>();
  else scanner = std::make_unique<ScanExFAT>();
  Recorder d;
  scanner->setDelegate(&d);
  scanner->scan(image, kRoot, kRoot);
  ASSERT_EQ(d.completes, 1);

  std::map<std::string, int> listed;
  size_t records = 0, identical = 0, whole = 0, noFigure = 0;
  for (const auto& f : d.files) {
    const std::string full = Collapse(f->Path() + f->FileName());
    if (full.find(", written in turns.txt") == std::string::npos) continue;
    ++records;
    const std::string below = full.substr(kRoot.size());
    ++listed[below];
    if (!md5.count(below)) {
      ADD_FAILURE() << "listed as " << below;
      continue;
    }
    const auto bytes = c.kind == Kind::ExFAT ? NSRecoverFileExFAT().GetData(f, image, kRoot, 0, 0)
                                             : NSRecoverFileFAT32().GetData(f, image, kRoot, 0, 0);
    if (bytes && Md5Hex(*bytes) == md5[below]) ++identical;
    else ADD_FAILURE() << below << " reads back other bytes";
    whole += ShownWhole(*f);
    noFigure += f->PerRecoverSuccess() == NSDeletedFileModel::kNoRecoverability;
  }
  std::cout << "[ ours ] " << c.name << ": " << records << " records, " << listed.size() << " files, " << identical
            << " identical of " << md5.size() << "; figures: " << whole << " at 99-100 %, " << noFigure
            << " without, " << records - whole - noFigure << " below\n";
  EXPECT_EQ(records, md5.size());
  EXPECT_EQ(identical, md5.size());
  for (const auto& [path, sum] : md5) EXPECT_EQ(listed[path], 1) << path;
  if (const char* peer = std::getenv("TOVREL_PEER_TABLE"); peer && *peer == '1') {
    std::string listing;
    fixtures::RunArgv({"/usr/bin/fls", "-r", "-d", "-p", image}, &listing);
    std::istringstream lines(listing);
    std::string line;
    size_t theirs = 0, inPlace = 0;
    while (std::getline(lines, line)) {
      const size_t tab = line.find('\t');
      // Every deleted file of the image is one of ours, listed in its folder or as an orphan.
      if (tab == std::string::npos || line.compare(1, 5, "/r * ") != 0) continue;
      ++theirs;
      inPlace += md5.count(line.substr(tab + 1));
    }
    std::cout << "[ peer ] " << c.name << ": " << theirs << " records, " << inPlace << " in their own folder\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, FoldersInTurns,
                         ::testing::Values(TurnsCase{"fat32", Kind::FAT32, 40, {"-F", "32", "-s", "1"}},
                                           TurnsCase{"exfat", Kind::ExFAT, 16, {}},
                                           // Entry sets run across many cluster edges.
                                           TurnsCase{"exfat_c512", Kind::ExFAT, 16, {"-c", "512"}}),
                         [](const ::testing::TestParamInfo<TurnsCase>& info) { return std::string(info.param.name); });

}  // namespace
