// Figures of deleted files whose chain is gone, on images made by the real tools (mtools
// on FAT32 with 512-byte clusters, exfat-fuse on exFAT). Such a file is read from the
// free clusters after its first one. Where that reading passed over clusters in use, or
// another deleted entry starts among its clusters, or (exFAT) its entry says it was in
// pieces, the bytes read are a guess: a file that reads back other bytes than were
// written is never shown at 99 % or more, a file read back exact is never shown at less
// than half, and one read back exact from a run that nothing else claims keeps its
// figure. Of two deleted files that begin at one cluster (the later one written where
// the earlier one had been deleted) neither is shown near whole, unless they are one
// file moved to another folder.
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
#include "Steps.h"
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

// A deleted file read back: its figure and whether its bytes are the written ones (of
// the last entry listed for it), and every entry listed for it.
struct Read {
  int64_t figure = -1;
  bool exact = false;
  int listed = 0;  // entries of its size and name
  std::vector<std::pair<int64_t, bool>> entries;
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
    // A deleted short name has lost its first letter: files of one size differ after it.
    for (const auto& [name, w] : s.files) {
      if (uint64_t(std::filesystem::file_size(w.path)) != f->FileSize()) continue;
      if (f->FileName().empty() || f->FileName().substr(1) != name.substr(1)) continue;
      const auto bytes = s.exfat   ? NSRecoverFileExFAT().GetData(f, s.image, kRoot, 0, 0)
                         : s.fat16 ? NSRecoverFileFAT16().GetData(f, s.image, kRoot, 0, 0)
                                   : NSRecoverFileFAT32().GetData(f, s.image, kRoot, 0, 0);
      Read& r = out[name];
      r.figure = f->PerRecoverSuccess();
      r.exact = bytes && Md5Hex(*bytes) == w.md5;
      ++r.listed;
      r.entries.emplace_back(r.figure, r.exact);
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
    for (const auto& [figure, exact] : it->second.entries) {
      std::cout << "[ figure ] " << name << ": "
                << (figure == NSDeletedFileModel::kNoRecoverability ? std::string("no figure")
                                                                    : std::to_string(figure) + " %")
                << ", " << (exact ? "identical" : "other bytes") << "\n";
      if (!exact) {
        EXPECT_LT(figure, 99) << "other bytes shown as a whole file";
      } else if (const auto kept = s.kept.find(name); kept != s.kept.end()) {
        EXPECT_EQ(figure, kept->second);
      } else if (figure != NSDeletedFileModel::kNoRecoverability) {
        EXPECT_GE(figure, 50) << "an exact file shown as mostly lost";
      }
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
  TOVREL_NEEDS_FIXTURE(!s.image.empty(), "the image");
  ASSERT_TRUE(Mmd(s.image, "D"));
  ASSERT_TRUE(Copy(s, "X.BIN", "D/X.BIN"));
  ASSERT_TRUE(Mdel(s.image, "D/X.BIN"));
  Rewind(s);
  ASSERT_TRUE(Copy(s, "P.BIN", "P.BIN"));
  ASSERT_TRUE(Copy(s, "Q.BIN", "Q.BIN"));
  ASSERT_TRUE(Mdel(s.image, "P.BIN"));
  ExpectHonest(s, {"X.BIN", "P.BIN"});
}

// Two deleted files that begin at one cluster: D/OLDER.BIN deleted, another file
// written from its first cluster (on FAT32 once the next-free hint is unknown) and
// deleted. OLDER reads the other file's bytes first; the other reads back whole. Neither
// is shown near whole: where their times tell which was written later, that one comes
// first, though a copy may carry any time (mtools -m keeps the source's for both the
// write and the creation time), and the other's beginning is not its own. A file moved
// to another folder and then deleted leaves two entries of one file (the same first
// cluster, size, time and name), which keeps its whole figure.
enum class Over {
  Newer,       // NEWER.BIN, four clusters; OLDER has eight
  OtherName,   // OTHER.BIN, of OLDER's size
  OneCluster,  // NEWER.BIN, one cluster; OLDER has 1,000
  AroundLive,  // NEWER.BIN, eight clusters, passing over LIVE.BIN (six) behind OLDER (two)
  LiveOver,    // NEWER.BIN, one cluster, not deleted; OLDER has 1,000
  Moved,       // nothing: OLDER was moved to E/ before it was deleted
};

struct SameStart {
  const char* name;
  bool fat16;
  int olderHour, newerHour;  // the files' times; equal ones tell nothing
  Over over;
};

// From this figure on a file is shown as (nearly) whole.
constexpr int64_t kNearWhole = 90;

// The story of a case, its image made byte for byte the same each time; `newer` gets
// the name of the file written over OLDER.
Story SameStartStory(const SameStart& c, std::string& newer) {
  const size_t cs = c.fat16 ? 2048 : 512;
  size_t olderSize = 8 * cs - 5, newerSize = 4 * cs - 9;
  newer = c.over == Over::OtherName ? "OTHER.BIN" : "NEWER.BIN";
  if (c.over == Over::OtherName) newerSize = olderSize;
  if (c.over == Over::OneCluster || c.over == Over::LiveOver) olderSize = 1000 * cs - 5, newerSize = cs - 9;
  if (c.over == Over::AroundLive) olderSize = 2 * cs - 5, newerSize = 8 * cs - 9;
  Story s = MtoolsStory({{"OLDER.BIN", olderSize}, {newer, newerSize}, {"LIVE.BIN", 6 * cs - 3}}, c.fat16);
  if (s.image.empty()) return s;
  const auto fail = [&] {
    s.image.clear();
    return s;
  };
  if (!Stamp(s, "OLDER.BIN", c.olderHour) || !Stamp(s, newer, c.newerHour) || !Stamp(s, "LIVE.BIN", 0)) return fail();
  if (!Mmd(s.image, "D") || !Copy(s, "OLDER.BIN", "D/OLDER.BIN")) return fail();
  if (c.over == Over::Moved) {
    if (!Mmd(s.image, "E") || !Mtools({"mmove", "-i", s.image, "::/D/OLDER.BIN", "::/E/OLDER.BIN"}) ||
        !Mdel(s.image, "E/OLDER.BIN"))
      return fail();
    return s;
  }
  if (c.over == Over::AroundLive && !Copy(s, "LIVE.BIN", "LIVE.BIN")) return fail();
  if (!Mdel(s.image, "D/OLDER.BIN")) return fail();
  if (!c.fat16) PatchU32(s.image, 512 + 492, 0xFFFFFFFF);
  if (!Copy(s, newer, newer) || (c.over != Over::LiveOver && !Mdel(s.image, newer))) return fail();
  return s;
}

class SameStartFigure : public ::testing::TestWithParam<SameStart> {};

TEST_P(SameStartFigure, NoFileReadsAnothersBytesAsAWholeFile) {
  const SameStart& c = GetParam();
  std::string newer;
  Story s = SameStartStory(c, newer);
  TOVREL_NEEDS_FIXTURE(!s.image.empty(), "the image");
  const int64_t whole = c.fat16 ? 100 : 99;  // FAT32: a cleared high word
  if (c.over == Over::Moved) {
    s.kept = {{"OLDER.BIN", whole}};
    const auto read = ExpectHonest(s, {"OLDER.BIN"});
    if (read.count("OLDER.BIN")) {
      EXPECT_EQ(read.at("OLDER.BIN").listed, 2) << "the move left no second entry";
    }
    return;
  }
  if (c.over == Over::LiveOver) {
    const auto read = ExpectHonest(s, {"OLDER.BIN"});
    if (read.count("OLDER.BIN")) {
      ASSERT_FALSE(read.at("OLDER.BIN").exact) << "NEWER was not written on OLDER's first cluster";
      EXPECT_LT(read.at("OLDER.BIN").figure, kNearWhole) << "a file whose beginning a live file holds shown near whole";
    }
    return;
  }
  // NEWER was read past LIVE: two of the eight clusters from its first one are free,
  // and OLDER's entry takes nothing from that.
  if (c.over == Over::AroundLive) s.kept = {{newer, 25}};
  const auto read = ExpectHonest(s, {"OLDER.BIN", newer});
  if (read.size() != 2) return;
  const Read& o = read.at("OLDER.BIN");
  const Read& n = read.at(newer);
  EXPECT_EQ(o.listed, 1);
  EXPECT_EQ(n.listed, 1);
  ASSERT_FALSE(o.exact) << newer << " was not written from OLDER's first cluster";
  EXPECT_TRUE(n.exact);
  EXPECT_LT(o.figure, kNearWhole) << "a file whose beginning another file took shown near whole";
  EXPECT_LT(n.figure, kNearWhole) << "a figure built on the files' times shown near whole";
  if (c.newerHour > c.olderHour) {
    EXPECT_LT(o.figure, n.figure);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mtools, SameStartFigure,
    ::testing::Values(SameStart{"fat16_NewerLater", true, 0, 5, Over::Newer},
                      SameStart{"fat16_EqualTimes", true, 0, 0, Over::Newer},
                      SameStart{"fat16_NewerCopiedWithAnOlderTime", true, 5, 0, Over::Newer},
                      SameStart{"fat16_OtherNameOfTheSameSizeAndTime", true, 0, 0, Over::OtherName},
                      SameStart{"fat16_OneClusterOverAThousandLater", true, 0, 5, Over::OneCluster},
                      SameStart{"fat16_OneClusterOverAThousandAtTheSameTime", true, 0, 0, Over::OneCluster},
                      SameStart{"fat16_OneClusterOverAThousandWithAnOlderTime", true, 5, 0, Over::OneCluster},
                      SameStart{"fat16_NewerAroundALiveFileWithAnOlderTime", true, 5, 0, Over::AroundLive},
                      SameStart{"fat16_OneLiveClusterOverAThousand", true, 0, 5, Over::LiveOver},
                      SameStart{"fat16_Moved", true, 0, 0, Over::Moved},
                      SameStart{"fat32_NewerLater", false, 0, 5, Over::Newer},
                      SameStart{"fat32_EqualTimes", false, 0, 0, Over::Newer},
                      SameStart{"fat32_NewerCopiedWithAnOlderTime", false, 5, 0, Over::Newer},
                      SameStart{"fat32_OtherNameOfTheSameSizeAndTime", false, 0, 0, Over::OtherName},
                      SameStart{"fat32_OneClusterOverAThousandLater", false, 0, 5, Over::OneCluster},
                      SameStart{"fat32_OneClusterOverAThousandAtTheSameTime", false, 0, 0, Over::OneCluster},
                      SameStart{"fat32_OneClusterOverAThousandWithAnOlderTime", false, 5, 0, Over::OneCluster},
                      SameStart{"fat32_NewerAroundALiveFileWithAnOlderTime", false, 5, 0, Over::AroundLive},
                      SameStart{"fat32_OneLiveClusterOverAThousand", false, 0, 5, Over::LiveOver},
                      SameStart{"fat32_Moved", false, 0, 0, Over::Moved}),
    [](const auto& info) { return std::string(info.param.name); });

// The images of these cases are the same byte for byte whenever they are made.
TEST(SameStartImages, AreTheSameWheneverMade) {
  for (const bool fat16 : {true, false}) {
    const SameStart c{"", fat16, 5, 0, Over::OtherName};
    std::string newer;
    const Story first = SameStartStory(c, newer);
    TOVREL_NEEDS_FIXTURE(!first.image.empty(), "the image");
    const Story second = SameStartStory(c, newer);
    ASSERT_FALSE(second.image.empty());
    EXPECT_EQ(FileMd5(first.image), FileMd5(second.image)) << (fat16 ? "FAT16" : "FAT32");
  }
}

// G.BIN grew around two live files, L1 and L2, with a one-cluster S.BIN between them;
// S.BIN and G.BIN deleted. G reads S's cluster in the middle of its own.
TEST(GuessedFigure, Fat32FileGrownAroundTwoLiveFilesIsNoWholeFile) {
  Story s = MtoolsStory({{"F1.BIN", 20 * 512 - 3},
                         {"L1.BIN", 2 * 512 - 5},
                         {"S.BIN", 300},
                         {"L2.BIN", 2 * 512 - 13},
                         {"G.BIN", 60 * 512 - 17}});
  TOVREL_NEEDS_FIXTURE(!s.image.empty(), "the image");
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
  TOVREL_NEEDS_FIXTURE(!s.image.empty(), "the image");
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
  TOVREL_NEEDS_FIXTURE(!s.image.empty(), "the image");
  Story story = s;
  story.kept = {{"y.bin", NSDeletedFileModel::kNoRecoverability}};
  ExpectHonest(story, {"x.bin", "y.bin"});
}

}  // namespace
