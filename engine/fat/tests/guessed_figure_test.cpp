// Figures of deleted files whose chain is gone, on images made by the real tools (mtools
// on FAT32 with 512-byte clusters, exfat-fuse on exFAT). Such a file is read from the
// free clusters after its first one. Where that reading passed over clusters in use, or
// another deleted entry starts among its clusters, or (exFAT) its entry says it was in
// pieces, the bytes read are a guess: a file that reads back other bytes than were
// written is never shown at 99 % or more, a file read back exact is never shown at less
// than half, and one read back exact from a run that nothing else claims keeps its
// figure. Two deleted files that begin at one cluster (the later one written where the
// earlier one had been deleted) count their common clusters against each other, unless
// they are one file moved to another folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "engine/exfat/NSRecoverFileExFAT.h"
#include "engine/exfat/ScanExFAT.h"
#include "engine/fat/NSRecoverFileFAT.h"
#include "engine/fat/ScanFAT.h"
#include "fat_image_support.h"

using namespace tovrel;
using namespace tovrel::fattest;

namespace {

const std::string kRoot = "/Volumes/Tovrel/";

struct Written {
  std::string path;  // the source's copy
  std::string md5;
};

// A story: the image it leaves, the files written into it by name, and the figure each
// deleted file that reads back exact must keep (absent: no such promise).
struct Story {
  std::string image;
  bool exfat = false;
  bool fat16 = false;
  std::map<std::string, Written> files;
  std::map<std::string, int64_t> kept;
};

// A deleted file read back: its figure and whether its bytes are the written ones.
struct Read {
  int64_t figure = -1;
  bool exact = false;
  int listed = 0;  // entries of its size
};

std::map<std::string, Read> ScanAndRead(const Story& s) {
  Recorder d;
  std::unique_ptr<CVolumeScanner> scanner;
  if (s.exfat) scanner = std::make_unique<ScanExFAT>();
  else if (s.fat16) scanner = std::make_unique<ScanFAT16>();
  else scanner = std::make_unique<ScanFAT32>();
  scanner->setDelegate(&d);
  scanner->scan(s.image, kRoot, kRoot);
  EXPECT_EQ(d.completes, 1);
  std::map<std::string, Read> out;
  for (const auto& f : d.files) {
    if (!f->DeleteMark()) continue;
    // Every size differs: a deleted short name has lost its first letter.
    for (const auto& [name, w] : s.files) {
      if (uint64_t(std::filesystem::file_size(w.path)) != f->FileSize()) continue;
      const auto bytes = s.exfat   ? NSRecoverFileExFAT().GetData(f, s.image, kRoot, 0, 0)
                         : s.fat16 ? NSRecoverFileFAT16().GetData(f, s.image, kRoot, 0, 0)
                                   : NSRecoverFileFAT32().GetData(f, s.image, kRoot, 0, 0);
      Read& r = out[name];
      r.figure = f->PerRecoverSuccess();
      r.exact = bytes && Md5Hex(*bytes) == w.md5;
      ++r.listed;
    }
  }
  return out;
}

std::map<std::string, Read> ExpectHonest(const Story& s, const std::vector<std::string>& deleted) {
  const auto read = ScanAndRead(s);
  for (const std::string& name : deleted) {
    SCOPED_TRACE(name);
    const auto it = read.find(name);
    if (it == read.end()) {
      ADD_FAILURE() << "not listed";
      continue;
    }
    const Read& r = it->second;
    std::cout << "[ figure ] " << name << ": "
              << (r.figure == NSDeletedFileModel::kNoRecoverability ? std::string("no figure")
                                                                    : std::to_string(r.figure) + " %")
              << ", " << (r.exact ? "identical" : "other bytes") << "\n";
    if (!r.exact) {
      EXPECT_LT(r.figure, 99) << "other bytes shown as a whole file";
    } else if (const auto kept = s.kept.find(name); kept != s.kept.end()) {
      EXPECT_EQ(r.figure, kept->second);
    } else if (r.figure != NSDeletedFileModel::kNoRecoverability) {
      EXPECT_GE(r.figure, 50) << "an exact file shown as mostly lost";
    }
  }
  return read;
}

Story MtoolsStory(const std::map<std::string, size_t>& sizes, bool fat16 = false) {
  Story s;
  s.fat16 = fat16;
  const std::string dir = ScratchDir();
  unsigned seed = 90;
  for (const auto& [name, size] : sizes) {
    const std::string path = WriteSample(dir, name, size, seed++);
    s.files[name] = {path, FileMd5(path)};
  }
  s.image = fat16 ? MakeImage("story", 16, {"-F", "16", "-s", "4"}) : MakeImage("story", 36, {"-F", "32", "-s", "1"});
  return s;
}

bool Copy(const Story& s, const std::string& name, const std::string& target) {
  return McopyIn(s.image, s.files.at(name).path, target);
}

// The next file starts at the volume's first free cluster: the next-free hint of the
// information sector (mtools goes on after the last cluster it took otherwise).
void Rewind(const Story& s) { PatchU32(s.image, 512 + 492, 2); }

// mtools keeps a source's modification time (the write and creation times of its
// entry): a story's files are stamped with times of its own.
bool Stamp(const Story& s, const std::string& name, int hoursAfter) {
  const time_t at = 1614816000 + time_t(hoursAfter) * 3600;  // 2021-03-04 00:00 UTC on
  const struct timespec times[2] = {{at, 0}, {at, 0}};
  return ::utimensat(AT_FDCWD, s.files.at(name).path.c_str(), times, 0) == 0;
}

// D/X.BIN (100 clusters) deleted; P.BIN (20 clusters) written from X's first cluster,
// Q.BIN (30 clusters) behind it, P.BIN deleted. X reads P's bytes, passes over Q and
// goes on with its own; P reads back whole, X's entry taking its clusters too.
TEST(GuessedFigure, Fat32FileOverwrittenFromItsFirstClusterIsNoWholeFile) {
  Story s = MtoolsStory({{"X.BIN", 100 * 512 - 7}, {"P.BIN", 20 * 512 - 9}, {"Q.BIN", 30 * 512 - 11}});
  if (s.image.empty()) GTEST_SKIP() << "needs mkfs.vfat and mtools";
  ASSERT_TRUE(Mmd(s.image, "D"));
  ASSERT_TRUE(Copy(s, "X.BIN", "D/X.BIN"));
  ASSERT_TRUE(Mdel(s.image, "D/X.BIN"));
  Rewind(s);
  ASSERT_TRUE(Copy(s, "P.BIN", "P.BIN"));
  ASSERT_TRUE(Copy(s, "Q.BIN", "Q.BIN"));
  ASSERT_TRUE(Mdel(s.image, "P.BIN"));
  ExpectHonest(s, {"X.BIN", "P.BIN"});
}

// Two deleted files that begin at one cluster: D/OLDER.BIN (eight clusters) deleted,
// NEWER.BIN (four) written from its first cluster (on FAT32 once the next-free hint is
// unknown) and deleted. OLDER reads NEWER's bytes first; NEWER reads back whole. Where
// their times tell that NEWER was written later, it comes before OLDER, though never as
// a sure recovery (a copy may carry any time); a file moved to another folder and then
// deleted leaves two entries of one file, which keeps its whole figure.
struct SameStart {
  const char* name;
  bool fat16;
  int olderHour, newerHour;  // the files' times; equal ones tell nothing
  bool moved;                // OLDER moved to another folder before it was deleted
};

class SameStartFigure : public ::testing::TestWithParam<SameStart> {};

TEST_P(SameStartFigure, NoFileReadsAnothersBytesAsAWholeFile) {
  const SameStart& c = GetParam();
  const uint32_t cs = c.fat16 ? 2048 : 512;
  Story s = MtoolsStory({{"OLDER.BIN", 8 * cs - 5}, {"NEWER.BIN", 4 * cs - 9}}, c.fat16);
  if (s.image.empty()) GTEST_SKIP() << "needs mkfs.vfat and mtools";
  ASSERT_TRUE(Stamp(s, "OLDER.BIN", c.olderHour) && Stamp(s, "NEWER.BIN", c.newerHour));
  ASSERT_TRUE(Mmd(s.image, "D"));
  ASSERT_TRUE(Copy(s, "OLDER.BIN", "D/OLDER.BIN"));
  std::string older = "D/OLDER.BIN";
  if (c.moved) {
    ASSERT_TRUE(Mmd(s.image, "E"));
    ASSERT_TRUE(Mtools({"mmove", "-i", s.image, "::/D/OLDER.BIN", "::/E/OLDER.BIN"}));
    older = "E/OLDER.BIN";
  }
  ASSERT_TRUE(Mdel(s.image, older));
  const int64_t whole = c.fat16 ? 100 : 99;  // FAT32: a cleared high word
  if (c.moved) {
    s.kept = {{"OLDER.BIN", whole}};
    const auto read = ExpectHonest(s, {"OLDER.BIN"});
    if (read.count("OLDER.BIN")) {
      EXPECT_EQ(read.at("OLDER.BIN").listed, 2) << "the move left no second entry";
    }
    return;
  }
  if (!c.fat16) PatchU32(s.image, 512 + 492, 0xFFFFFFFF);
  ASSERT_TRUE(Copy(s, "NEWER.BIN", "NEWER.BIN"));
  ASSERT_TRUE(Mdel(s.image, "NEWER.BIN"));
  const auto read = ExpectHonest(s, {"OLDER.BIN", "NEWER.BIN"});
  if (read.size() != 2) return;
  const Read& o = read.at("OLDER.BIN");
  const Read& n = read.at("NEWER.BIN");
  ASSERT_FALSE(o.exact) << "NEWER was not written from OLDER's first cluster";
  EXPECT_TRUE(n.exact);
  EXPECT_LE(o.figure, 98);
  EXPECT_LE(n.figure, 98) << "a figure built on the files' times shown as sure";
  if (c.newerHour > c.olderHour) {
    EXPECT_LT(o.figure, n.figure);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mtools, SameStartFigure,
    ::testing::Values(SameStart{"fat16_NewerLater", true, 0, 5, false},
                      SameStart{"fat16_EqualTimes", true, 0, 0, false},
                      SameStart{"fat16_NewerCopiedWithAnOlderTime", true, 5, 0, false},
                      SameStart{"fat16_Moved", true, 0, 0, true},
                      SameStart{"fat32_NewerLater", false, 0, 5, false},
                      SameStart{"fat32_EqualTimes", false, 0, 0, false},
                      SameStart{"fat32_NewerCopiedWithAnOlderTime", false, 5, 0, false},
                      SameStart{"fat32_Moved", false, 0, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// G.BIN grew around two live files, L1 and L2, with a one-cluster S.BIN between them;
// S.BIN and G.BIN deleted. G reads S's cluster in the middle of its own.
TEST(GuessedFigure, Fat32FileGrownAroundTwoLiveFilesIsNoWholeFile) {
  Story s = MtoolsStory({{"F1.BIN", 20 * 512 - 3},
                         {"L1.BIN", 2 * 512 - 5},
                         {"S.BIN", 300},
                         {"L2.BIN", 2 * 512 - 13},
                         {"G.BIN", 60 * 512 - 17}});
  if (s.image.empty()) GTEST_SKIP() << "needs mkfs.vfat and mtools";
  for (const std::string name : {"F1.BIN", "L1.BIN", "S.BIN", "L2.BIN"}) ASSERT_TRUE(Copy(s, name, name));
  ASSERT_TRUE(Mdel(s.image, "F1.BIN"));
  Rewind(s);
  ASSERT_TRUE(Copy(s, "G.BIN", "G.BIN"));
  ASSERT_TRUE(Mdel(s.image, "S.BIN"));
  ASSERT_TRUE(Mdel(s.image, "G.BIN"));
  s.kept = {{"S.BIN", 99}};
  ExpectHonest(s, {"G.BIN", "S.BIN"});
}

// exFAT through exfat-fuse: each file is written by `play` in the mounted volume, its
// bytes kept as written, then deleted by `play` too.
Story ExFATStory(const std::function<bool(const std::string& mnt, const std::string& keep)>& play) {
  Story s;
  s.exfat = true;
  const std::string dir = ScratchDir();
  s.image = dir + "/story.img";
  const std::string keep = dir + "/written";
  std::filesystem::create_directory(keep);
  if (!MakeExFATImage(s.image, 16, [&](const std::string& mnt) { return play(mnt, keep); })) {
    s.image.clear();
    return s;
  }
  for (const auto& entry : std::filesystem::directory_iterator(keep)) {
    const std::string path = entry.path().string();
    s.files[entry.path().filename().string()] = {path, FileMd5(path)};
  }
  return s;
}

// Appends `bytes` bytes of `fill` to a file of the mounted volume and has them written
// before the next write, so that each append takes its clusters in turn.
bool Append(const std::string& path, char fill, size_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string data(bytes, fill);
  const bool ok = ::write(fd, data.data(), data.size()) == ssize_t(data.size()) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

bool KeepAndDelete(const std::string& mnt, const std::string& keep, const std::string& name) {
  std::error_code ec;
  std::filesystem::copy_file(mnt + "/" + name, keep + "/" + name, ec);
  return !ec && std::filesystem::remove(mnt + "/" + name, ec) && !ec && fattest::Run({"sync"});
}

// Two files written in turns, two clusters at a time, then both deleted: each one's
// pieces lie between the other's.
TEST(GuessedFigure, ExFATFilesWrittenInTurnsAreNoWholeFiles) {
  const Story s = ExFATStory([](const std::string& mnt, const std::string& keep) {
    for (int round = 0; round < 6; ++round)
      if (!Append(mnt + "/a.bin", char('A' + round), 8192 - round) ||
          !Append(mnt + "/b.bin", char('a' + round), 8192 + round))
        return false;
    return KeepAndDelete(mnt, keep, "a.bin") && KeepAndDelete(mnt, keep, "b.bin");
  });
  if (s.image.empty()) GTEST_SKIP() << "needs root, loop devices and exfat-fuse";
  ExpectHonest(s, {"a.bin", "b.bin"});
}

// x.bin in two pieces with y.bin between them; y.bin deleted, then x.bin. y.bin was one
// run (no figure) and reads back whole; x.bin reads y's clusters after its first piece.
TEST(GuessedFigure, ExFATFileWithADeletedFileBetweenItsPiecesIsNoWholeFile) {
  const Story s = ExFATStory([](const std::string& mnt, const std::string& keep) {
    return Append(mnt + "/x.bin", 'X', 3 * 4096) && Append(mnt + "/y.bin", 'Y', 3 * 4096 - 1) &&
           Append(mnt + "/x.bin", 'x', 3 * 4096 - 2) && KeepAndDelete(mnt, keep, "y.bin") &&
           KeepAndDelete(mnt, keep, "x.bin");
  });
  if (s.image.empty()) GTEST_SKIP() << "needs root, loop devices and exfat-fuse";
  Story story = s;
  story.kept = {{"y.bin", NSDeletedFileModel::kNoRecoverability}};
  ExpectHonest(story, {"x.bin", "y.bin"});
}

}  // namespace
