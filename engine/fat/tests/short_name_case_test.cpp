// Names that fit 8.3 in one letter case, on FAT16 and FAT32 volumes made by mkfs.vfat
// and mtools: mtools stores them as short entries alone, in upper case, with the
// lower-case flags of the entry (base name, extension), and every system shows them
// as they were written. The deleted-file scan, its start folder and the formatted scan
// show them so too: a deleted file's lost first letter is '_' in either case.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "engine/fat/NSRecoverFileFAT.h"
#include "engine/fat/ScanFAT.h"
#include "Steps.h"
#include "fat_image_support.h"

using namespace tovrel;
using namespace tovrel::fattest;

namespace {

const std::string kRoot = "/Volumes/Tovrel/";

struct Flavour {
  const char* name;
  bool fat32;
  unsigned mib;
  std::vector<std::string> mkfs;
};

std::string Collapse(std::string path) {
  for (size_t at; (at = path.find("//")) != std::string::npos;) path.erase(at, 1);
  return path;
}

// The files written, by their path on the volume: source copy and MD5.
struct Volume {
  std::string image;      // files written, then some deleted
  std::string formatted;  // the same files, then quick-formatted again
  std::map<std::string, std::pair<std::string, std::string>> files;
};

Volume MakeVolume(const Flavour& f) {
  Volume v;
  const std::string dir = ScratchDir();
  const std::string picture = dir + "/picture.pcx";
  if (!Run({"/usr/bin/convert-im6.q16", "-size", "160x120", "plasma:fractal", picture})) return v;
  v.files["img2.pcx"] = {picture, FileMd5(picture)};
  unsigned seed = 60;
  for (const std::string path : {"readme.TXT", "UPPER.TXT", "old/note.txt", "old/keep.txt", "old/sub/deep.txt",
                                 "gone/inside.txt"}) {
    const std::string source = WriteSample(dir, std::to_string(seed), 2500 + seed * 300, seed);
    ++seed;
    v.files[path] = {source, FileMd5(source)};
  }
  v.image = MakeImage(f.name, f.mib, f.mkfs);
  if (v.image.empty()) return v;
  bool ok = Mmd(v.image, "old") && Mmd(v.image, "old/sub") && Mmd(v.image, "gone");
  for (const auto& [path, source] : v.files) ok = ok && McopyIn(v.image, source.first, path);
  v.formatted = v.image + ".formatted";
  std::error_code ec;
  std::filesystem::copy_file(v.image, v.formatted, ec);
  std::vector<std::string> mkfs = {"mkfs.vfat"};
  mkfs.insert(mkfs.end(), f.mkfs.begin(), f.mkfs.end());
  mkfs.push_back(v.formatted);
  ok = ok && !ec && Run(mkfs);
  for (const std::string path : {"img2.pcx", "readme.TXT", "UPPER.TXT", "old/note.txt"}) ok = ok && Mdel(v.image, path);
  ok = ok && Mtools({"mdeltree", "-i", v.image, "::/gone"});
  if (!ok) v.image.clear();
  return v;
}

Recorder Scan(const Flavour& f, const std::string& image, bool formatted, const std::string& start = kRoot,
              bool all = false) {
  std::unique_ptr<CVolumeScanner> scanner = f.fat32 ? MakeScanFAT32() : MakeScanFAT16();
  Recorder r;
  scanner->setDelegate(&r);
  scanner->setIsScanNoDelete(all);
  if (formatted) scanner->formattedScan(image, kRoot);
  else scanner->scan(image, start, kRoot);
  EXPECT_EQ(r.completes, 1);
  return r;
}

// Path (mount folder and doubled slashes dropped) -> record.
std::map<std::string, NSDeletedFileModelPtr> Listed(const Recorder& r) {
  std::map<std::string, NSDeletedFileModelPtr> out;
  for (const auto& file : r.files) out[Collapse(file->Path() + file->FileName()).substr(kRoot.size() - 1)] = file;
  return out;
}

std::string ReadMd5(const Flavour& f, const NSDeletedFileModelPtr& file, const std::string& image, uint64_t mode) {
  const auto bytes = f.fat32 ? NSRecoverFileFAT32().GetData(file, image, kRoot, mode, 0)
                             : NSRecoverFileFAT16().GetData(file, image, kRoot, mode, 0);
  return bytes ? Md5Hex(*bytes) : std::string("unreadable");
}

class ShortNameCase : public ::testing::TestWithParam<Flavour> {};

TEST_P(ShortNameCase, DeletedScanShowsNamesInTheCaseTheyWereWritten) {
  const Flavour& f = GetParam();
  const Volume v = MakeVolume(f);
  TOVREL_NEEDS_FIXTURE(!v.image.empty(), "the image");

  struct Row {
    const char* listed;  // as the scan lists it
    const char* file;    // the file written
    bool deleted;
  };
  const Row rows[] = {
      {"/_mg2.pcx", "img2.pcx", true},           // both flags
      {"/_eadme.TXT", "readme.TXT", true},       // lower-case base only
      {"/_PPER.TXT", "UPPER.TXT", true},         // no flag
      {"/old/_ote.txt", "old/note.txt", true},   // in a folder named in lower case
      {"/_one/_nside.txt", "gone/inside.txt", true},  // in a deleted one
      {"/old/keep.txt", "old/keep.txt", false},
      {"/old/sub/deep.txt", "old/sub/deep.txt", false},
  };
  const auto deletedOnly = Listed(Scan(f, v.image, false));
  const auto all = Listed(Scan(f, v.image, false, kRoot, true));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.listed);
    const auto& listing = row.deleted ? deletedOnly : all;
    const auto it = listing.find(row.listed);
    ASSERT_NE(it, listing.end()) << "not listed";
    EXPECT_EQ(it->second->DeleteMark(), row.deleted);
    EXPECT_EQ(ReadMd5(f, it->second, v.image, 0), v.files.at(row.file).second);
  }

  // The start folder is found by the name it shows, also where names are compared
  // exactly (FAT16).
  const std::string mount = ScratchDir() + "/";
  std::filesystem::create_directories(mount + "old");
  std::unique_ptr<CVolumeScanner> scanner = f.fat32 ? MakeScanFAT32() : MakeScanFAT16();
  Recorder inOld;
  scanner->setDelegate(&inOld);
  scanner->scan(v.image, mount + "old", mount);
  ASSERT_EQ(inOld.completes, 1);
  ASSERT_EQ(inOld.files.size(), 1u);
  EXPECT_EQ(Collapse(inOld.files[0]->Path() + inOld.files[0]->FileName()), mount + "old/_ote.txt");
}

TEST_P(ShortNameCase, FormattedScanShowsNamesAndFoldersInTheCaseTheyWereWritten) {
  const Flavour& f = GetParam();
  const Volume v = MakeVolume(f);
  TOVREL_NEEDS_FIXTURE(!v.image.empty(), "the image");
  const Recorder r = Scan(f, v.formatted, true);
  // The old root folder is gone; its folders come back under a LostDir folder.
  std::map<std::string, std::string> found;  // file written -> path listed below LostDir<n>
  for (const auto& file : r.files) {
    for (const std::string path : {"old/note.txt", "old/keep.txt", "old/sub/deep.txt"}) {
      const auto& [source, md5] = v.files.at(path);
      if (file->FileSize() != std::filesystem::file_size(source)) continue;
      const std::string listed = Collapse(file->Path() + file->FileName());
      found[path] = listed.substr(listed.find('/', kRoot.size()) + 1);
      EXPECT_EQ(ReadMd5(f, file, v.formatted, 2), md5) << path;
    }
  }
  EXPECT_EQ(found["old/note.txt"], "note.txt");
  EXPECT_EQ(found["old/keep.txt"], "keep.txt");
  EXPECT_EQ(found["old/sub/deep.txt"], "sub/deep.txt");
}

INSTANTIATE_TEST_SUITE_P(Tools, ShortNameCase,
                         ::testing::Values(Flavour{"fat16", false, 16, {"-F", "16"}},
                                           Flavour{"fat32", true, 36, {"-F", "32", "-s", "1"}}),
                         [](const ::testing::TestParamInfo<Flavour>& info) { return std::string(info.param.name); });

}  // namespace
