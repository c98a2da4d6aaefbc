// Files grown in turns, two clusters at a time (P P Q Q P P Q Q ...), then deleted, on
// volumes made by the real tools: mtools on FAT16 and FAT32 (each file written again,
// longer, in its turn; mtools puts the new clusters after the other file's), exfat-fuse
// on exFAT (appends). Read from its first cluster on, each deleted file takes the other's
// clusters: whatever a file reads back other than its own bytes is never shown at 99 %
// or more, the file whose first cluster comes last included. A file that reads back
// exact though another deleted entry takes its clusters too (B of A B A) is shown at
// half or more, never as lost. A file written in one piece after them and deleted keeps
// its whole figure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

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
constexpr int kTurns = 6;
constexpr uint32_t kClustersPerTurn = 2;

enum class Kind { FAT16, FAT32, ExFAT };

struct Case {
  const char* name;
  Kind kind;
  unsigned mib;
  uint32_t clusterSize;
  std::vector<std::string> mkfs;
};

struct Grown {
  std::string name;
  int turns;  // it grows in the first so many turns
};

struct Story {
  const char* name;
  std::string folder;          // "" for the root; deleted whole when set
  std::vector<Grown> inTurns;  // grown in this order in each turn
  std::string readsOthers;     // on FAT, reads its partners' clusters after its own
};

const Story kStories[] = {
    {"Pair", "", {{"P.BIN", kTurns}, {"Q.BIN", kTurns}}, "Q.BIN"},
    {"FolderOfThree", "W", {{"P.BIN", kTurns}, {"Q.BIN", kTurns}, {"R.BIN", kTurns}}, "R.BIN"},
    // A written, B after it, A grown past B.
    {"AppendedPastTheNext", "", {{"A.BIN", 2}, {"B.BIN", 1}}, "A.BIN"}};
const std::string kWhole = "K.BIN";

struct Source {
  std::string path;
  std::string md5;
};

// The files' whole contents; every size differs. A file's content after turn k is the
// first k * kClustersPerTurn clusters of its whole content.
std::map<std::string, Source> WriteSources(const std::string& dir, const Story& story, uint32_t cs) {
  std::map<std::string, Source> files;
  unsigned seed = 300;
  for (const auto& [name, turns] : story.inTurns) {
    const std::string path = WriteSample(dir, name, turns * kClustersPerTurn * cs - 7 * seed % 100 - 1, seed);
    files[name] = {path, FileMd5(path)};
    ++seed;
  }
  const std::string whole = WriteSample(dir, kWhole, 5 * cs - 3, seed);
  files[kWhole] = {whole, FileMd5(whole)};
  return files;
}

size_t TurnEnd(const std::string& path, int turn, uint32_t cs) {
  return std::min<size_t>(std::filesystem::file_size(path), size_t(turn) * kClustersPerTurn * cs);
}

bool PlayMtools(const std::string& image, bool fat32, const Story& story, const std::map<std::string, Source>& files,
                uint32_t cs, const std::string& dir) {
  const std::string prefix = story.folder.empty() ? "" : story.folder + "/";
  if (!story.folder.empty() && !Mmd(image, story.folder)) return false;
  for (int turn = 1; turn <= kTurns; ++turn) {
    for (const auto& [name, turns] : story.inTurns) {
      if (turn > turns) continue;
      const auto bytes = fixtures::FileBytes(files.at(name).path);
      const std::string part = dir + "/" + name + "." + std::to_string(turn);
      std::ofstream(part, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(TurnEnd(files.at(name).path, turn, cs)));
      // FAT32: the next file starts at the first free cluster, not after the last one
      // taken (the next-free hint of the information sector).
      if (fat32) PatchU32(image, 512 + 492, 2);
      if (!Mtools({"mcopy", "-o", "-m", "-i", image, part, "::/" + prefix + name})) return false;
    }
  }
  if (!McopyIn(image, files.at(kWhole).path, kWhole)) return false;
  if (!story.folder.empty()) {
    if (!Mtools({"mdeltree", "-i", image, "::/" + story.folder})) return false;
  } else {
    for (const auto& grown : story.inTurns)
      if (!Mdel(image, grown.name)) return false;
  }
  return Mdel(image, kWhole);
}

// Appends bytes first .. last - 1 of `source` to a file of the mounted volume and has
// them written before the next append, so that each turn takes its clusters in order.
bool Append(const std::string& target, const std::string& source, size_t first, size_t last) {
  const auto bytes = fixtures::FileBytes(source);
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const ssize_t length = ssize_t(last - first);
  const bool ok = ::write(fd, bytes.data() + first, size_t(length)) == length && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

bool PlayMounted(const std::string& mnt, const Story& story, const std::map<std::string, Source>& files, uint32_t cs) {
  std::error_code ec;
  const std::string folder = story.folder.empty() ? mnt : mnt + "/" + story.folder;
  if (!story.folder.empty() && !std::filesystem::create_directory(folder, ec)) return false;
  for (int turn = 1; turn <= kTurns; ++turn)
    for (const auto& [name, turns] : story.inTurns) {
      if (turn > turns) continue;
      const std::string& source = files.at(name).path;
      if (!Append(folder + "/" + name, source, TurnEnd(source, turn - 1, cs), TurnEnd(source, turn, cs))) return false;
    }
  std::filesystem::copy_file(files.at(kWhole).path, mnt + "/" + kWhole, ec);
  if (ec || !Run({"sync"})) return false;
  if (!story.folder.empty()) {
    if (std::filesystem::remove_all(folder, ec) == 0 || ec) return false;
  } else {
    for (const auto& grown : story.inTurns)
      if (!std::filesystem::remove(folder + "/" + grown.name, ec) || ec) return false;
  }
  return std::filesystem::remove(mnt + "/" + kWhole, ec) && !ec && Run({"sync"});
}

class GrownInTurns : public ::testing::TestWithParam<std::tuple<Case, Story>> {};

TEST_P(GrownInTurns, NoFileReadBackWithAnothersBytesIsShownWhole) {
  const auto& [c, story] = GetParam();
  const std::string dir = ScratchDir();
  const auto files = WriteSources(dir, story, c.clusterSize);
  std::string image;
  if (c.kind == Kind::ExFAT) {
    image = dir + "/turns.img";
    if (!MakeExFATImage(image, c.mib, [&](const std::string& mnt) { return PlayMounted(mnt, story, files, c.clusterSize); },
                        c.mkfs))
      image.clear();
  } else {
    image = MakeImage(c.name, c.mib, c.mkfs);
    if (!image.empty() && !PlayMtools(image, c.kind == Kind::FAT32, story, files, c.clusterSize, dir)) image.clear();
  }
  TOVREL_NEEDS_FIXTURE(!image.empty(), "the image");

  std::unique_ptr<CVolumeScanner> scanner;
  if (c.kind == Kind::FAT16) scanner = std::make_unique<ScanFAT16>();
  else if (c.kind == Kind::FAT32) scanner = std::make_unique<ScanFAT32>();
  else scanner = std::make_unique<ScanExFAT>();
  Recorder d;
  scanner->setDelegate(&d);
  scanner->scan(image, kRoot, kRoot);
  ASSERT_EQ(d.completes, 1);

  // Deleted short names lose their first letter: each file is told by its size.
  std::map<std::string, bool> exact;
  for (const auto& [name, source] : files) {
    SCOPED_TRACE(name);
    NSDeletedFileModelPtr record;
    for (const auto& f : d.files)
      if (f->DeleteMark() && f->FileSize() == std::filesystem::file_size(source.path)) record = f;
    ASSERT_TRUE(record) << "not listed";
    std::optional<std::vector<uint8_t>> bytes;
    if (c.kind == Kind::ExFAT) bytes = NSRecoverFileExFAT().GetData(record, image, kRoot, 0, 0);
    else if (c.kind == Kind::FAT16) bytes = NSRecoverFileFAT16().GetData(record, image, kRoot, 0, 0);
    else bytes = NSRecoverFileFAT32().GetData(record, image, kRoot, 0, 0);
    exact[name] = bytes && Md5Hex(*bytes) == source.md5;
    const int64_t figure = record->PerRecoverSuccess();
    std::cout << "[ figure ] " << c.name << " " << story.name << " " << name << " at cluster "
              << record->StartCluster() << ": "
              << (figure == NSDeletedFileModel::kNoRecoverability ? std::string("no figure")
                                                                  : std::to_string(figure) + " %")
              << ", " << (exact[name] ? "identical" : "other bytes") << "\n";
    if (!exact[name]) {
      EXPECT_LT(figure, 99) << "other bytes shown as a whole file";
    }
    if (name == kWhole) {
      EXPECT_TRUE(exact[name]);
      if (figure != NSDeletedFileModel::kNoRecoverability) {
        EXPECT_GE(figure, 99);
      }
    } else if (exact[name] && figure != NSDeletedFileModel::kNoRecoverability) {
      // Its bytes are its own, though another entry's reading takes its clusters too.
      EXPECT_GE(figure, 50) << "an exact file shown as mostly lost";
    }
  }
  // On FAT the chains are gone: a file read from its first cluster on runs into its
  // partners' clusters.
  if (c.kind != Kind::ExFAT) {
    EXPECT_FALSE(exact[story.readsOthers]) << story.readsOthers << " reads back whole: the story did not interleave";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, GrownInTurns,
    ::testing::Combine(::testing::Values(Case{"fat16", Kind::FAT16, 16, 2048, {"-F", "16", "-s", "4"}},
                                         Case{"fat32", Kind::FAT32, 36, 512, {"-F", "32", "-s", "1"}},
                                         Case{"exfat", Kind::ExFAT, 16, 4096, {}}),
                       ::testing::ValuesIn(kStories)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
