// Losses met on volumes made and emptied by mkfs.ntfs and ntfs-3g: a folder tree
// deleted whole, folders and files whose attributes spill into extension records,
// a folder record reused by another folder, clusters above 64 KiB. Each image is
// made once for the whole test program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "platform/coding/ByteReader.h"
#include "engine/ntfs/NTFSVolume.h"
#include "engine/ntfs/ScanNTFS.h"
#include "Steps.h"
#include "engine/ntfs/tests/ntfs_support.h"

using namespace tovrel;
using ntfs_test::ByPath;
using ntfs_test::RecordingDelegate;

namespace {

namespace fs = std::filesystem;

// Seeded bytes: every file differs from every other, and from run to run nothing changes.
std::vector<uint8_t> Payload(uint32_t seed, size_t size) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = uint8_t(random());
  return bytes;
}

struct Image {
  std::string path;  // empty when it was not made
  tovrel::fixtures::Outcome why;
  std::map<std::string, std::string> md5;  // path below the root ('/' separated) -> MD5 written
};

class NtfsFidelity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_dir = ntfs_test::ScratchDir("fidelity"); }
  static void TearDownTestSuite() {
    fs::remove_all(s_dir);
    s_images.clear();
  }
  void SetUp() override { m_out = ntfs_test::ScratchDir("fidelity-out"); }
  void TearDown() override { fs::remove_all(m_out); }

  // Made on first use, then shared by the tests that follow.
  static const Image& Made(const std::string& name, const std::function<bool(Image&)>& make) {
    auto [it, fresh] = s_images.try_emplace(name);
    if (fresh) {
      it->second.path = s_dir + "/" + name + ".img";
      if (!make(it->second)) it->second.path.clear();
    }
    return it->second;
  }

  // Writes a file through the mount and remembers its MD5.
  static void Put(Image& image, const std::string& mount, const std::string& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(fs::path(mount + "/" + path).parent_path());
    ntfs_test::WriteAll(mount + "/" + path, bytes);
    image.md5[path] = ntfs_test::Md5Hex(bytes);
  }

  static bool Remove(const std::string& mount, const std::vector<std::string>& paths) {
    std::vector<std::string> argv = {"/bin/rm", "-r"};
    for (const auto& p : paths) argv.push_back(mount + "/" + p);
    return ntfs_test::RunProgram(argv) == 0;
  }

  static std::vector<NSDeletedFileModelPtr> Scan(const std::string& image, bool live, const std::string& scanPath = "/",
                                                 const std::string& root = "/") {
    ScanNTFS scanner;
    RecordingDelegate delegate;
    scanner.setDelegate(&delegate);
    scanner.setIsScanNoDelete(live);
    scanner.scan(image, scanPath, root);
    EXPECT_EQ(delegate.completes, 1);
    return delegate.files;
  }

  // MD5 of the file saved through the recovery dispatcher, or its error text.
  std::string Recovered(const std::string& image, const NSDeletedFileModelPtr& model, uint64_t mode = 1) {
    const std::string out = m_out + "/" + std::to_string(m_saved++);
    const auto error = ntfs_test::Save(image, model, out, mode);
    return error ? *error : ntfs_test::FileMd5(out);
  }

  // Files of `image` listed under their own folder and saved intact, out of those
  // whose path starts with `prefix`.
  struct Tally {
    size_t expected = 0, listed = 0, identical = 0;
  };
  Tally Count(const Image& image, const std::map<std::string, NSDeletedFileModelPtr>& found,
              const std::string& saveFrom, const std::string& prefix, uint64_t mode = 1) {
    Tally t;
    for (const auto& [path, md5] : image.md5) {
      if (path.compare(0, prefix.size(), prefix) != 0) continue;
      ++t.expected;
      auto it = found.find(path);
      if (it == found.end()) continue;
      ++t.listed;
      if (Recovered(saveFrom, it->second, mode) == md5) ++t.identical;
    }
    return t;
  }

  // 400 files in a tree of four folders, from a few bytes (kept inside their MFT
  // records) to 40 KB, then the tree deleted with rm -r.
  static const Image& DeletedTree() {
    return Made("tree", [](Image& im) {
      const char* folders[] = {"Project", "Project/a", "Project/b", "Project/b/deep"};
      return ntfs_test::MakeNtfsImage(
                 im.path, {"-c", "4096"},
                 [&](const std::string& mount) {
                   for (uint32_t i = 0; i < 400; ++i)
                     Put(im, mount, std::string(folders[i % 4]) + "/file-" + std::to_string(i) + ".txt",
                         Payload(i + 1, 1 + (i * 7919) % 40000));
                   ntfs_test::WriteAll(mount + "/keep.txt", Payload(9999, 5000));
                 },
                 &im.why, 32u << 20) &&
             ntfs_test::ChangeNtfsImage(
                 im.path, [](const std::string& mount) { ASSERT_TRUE(Remove(mount, {"Project"})); }, &im.why);
    });
  }

  // A folder of 700 long names written between other files, so that its index grows
  // in many pieces and moves into extension records, and a file appended to between
  // those writes: its name and the later pieces of its data end up in extension
  // records as well.
  static const Image& SpilledRecords() {
    return Made("spilled", [](Image& im) {
      return ntfs_test::MakeNtfsImage(
          im.path, {"-c", "4096"},
          [&](const std::string& mount) {
            fs::create_directories(mount + "/Fill");
            fs::create_directories(mount + "/Keep");
            std::vector<uint8_t> fragmented;
            for (uint32_t i = 0; i < 700; ++i) {
              char name[128];
              std::snprintf(name, sizeof name, "Big/%04u-a-long-name-that-fills-index-blocks-sooner-%s.txt", i,
                            std::string(24, 'x').c_str());
              Put(im, mount, name, Payload(10000 + i, 1000));
              ntfs_test::WriteAll(mount + "/Fill/f" + std::to_string(i), Payload(20000 + i, 4096));
              const auto piece = Payload(30000 + i, 4096);
              std::ofstream(mount + "/Keep/frag.bin", std::ios::binary | std::ios::app)
                  .write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size()));
              fragmented.insert(fragmented.end(), piece.begin(), piece.end());
            }
            im.md5["Keep/frag.bin"] = ntfs_test::Md5Hex(fragmented);
            for (uint32_t i = 0; i < 5; ++i)
              Put(im, mount, "Big/Inner/in" + std::to_string(i) + ".txt", Payload(40000 + i, 3000));
          },
          &im.why, 48u << 20);
    });
  }

  static inline std::string s_dir;
  static inline std::map<std::string, Image> s_images;
  std::string m_out;
  unsigned m_saved = 0;
};

TEST_F(NtfsFidelity, FolderTreeDeletedWholeComesBackInItsFolders) {
  const Image& im = DeletedTree();
  TOVREL_NEEDS_KEPT_FIXTURE(!im.path.empty(), im.why, "the image");
  const auto found = ByPath(Scan(im.path, false), "/");
  const Tally t = Count(im, found, im.path, "Project/");
  EXPECT_EQ(t.expected, 400u);
  EXPECT_GE(t.listed * 100, t.expected * 95);
  EXPECT_GE(t.identical * 100, t.expected * 95);
  EXPECT_EQ(found.count("keep.txt"), 0u);
}

TEST_F(NtfsFidelity, AttributeListsAreFollowedIntoExtensionRecords) {
  const Image& im = SpilledRecords();
  TOVREL_NEEDS_KEPT_FIXTURE(!im.path.empty(), im.why, "the image");
  const auto live = ByPath(Scan(im.path, true), "/");
  auto frag = live.find("Keep/frag.bin");
  ASSERT_NE(frag, live.end());
  EXPECT_EQ(frag->second->FileSize(), 700u * 4096);
  EXPECT_EQ(Recovered(im.path, frag->second), im.md5.at("Keep/frag.bin"));

  // What the image must hold for this to prove anything: the file's record keeps
  // a list, and its data, joined from every piece, runs in hundreds of pieces.
  {
    CNTFSVolume volume(im.path.c_str(), L"/");
    CFileRecord record(&volume);
    record.SetAttrMask(ntfs::kMaskFile);
    ASSERT_TRUE(record.ParseFileRecord(frag->second->FileRecord()) && record.ParseAttrs());
    EXPECT_EQ(record.Attributes(ntfs::kAttrAttributeList).GetCount(), 1u);
    EXPECT_EQ(record.Attributes(ntfs::kAttrData).GetCount(), 1u);
    auto* data = dynamic_cast<CAttrNonResident*>(record.FindStream(nullptr));
    ASSERT_NE(data, nullptr);
    EXPECT_GE(data->DataRuns().size(), 200u);
  }

  const Tally inBig = Count(im, live, im.path, "Big/");
  EXPECT_EQ(inBig.listed, inBig.expected);
  EXPECT_EQ(inBig.identical, inBig.expected);

  // A scan limited to a folder inside the big one finds it through the big
  // folder's index, which lives in an extension record.
  const std::string root = m_out + "/root/";
  fs::create_directories(root + "Big/Inner");
  std::set<std::string> names;
  for (const auto& f : Scan(im.path, true, root + "Big/Inner", root)) names.insert(f->Path() + f->FileName());
  EXPECT_EQ(names, (std::set<std::string>{root + "Big\\Inner\\in0.txt", root + "Big\\Inner\\in1.txt",
                                          root + "Big\\Inner\\in2.txt", root + "Big\\Inner\\in3.txt",
                                          root + "Big\\Inner\\in4.txt"}));
}

TEST_F(NtfsFidelity, DeletedFilesOfTheBigFolderKeepTheirPaths) {
  const Image& spilled = SpilledRecords();
  TOVREL_NEEDS_KEPT_FIXTURE(!spilled.path.empty(), spilled.why, "the image");
  const Image& im = Made("spilled-deleted", [&](Image& out) {
    out.md5 = spilled.md5;
    fs::copy_file(spilled.path, out.path);
    return ntfs_test::ChangeNtfsImage(
        out.path,
        [](const std::string& mount) {
          ASSERT_TRUE(Remove(mount, {"Big/Inner", "Keep/frag.bin"}));
        },
        &out.why);
  });
  TOVREL_NEEDS_KEPT_FIXTURE(!im.path.empty(), im.why, "the image");
  // ntfs-3g drops the name of a deleted record that has an attribute list, so the
  // fragmented file has no name left to list it by; the files of the folder do.
  const auto found = ByPath(Scan(im.path, false), "/");
  const Tally t = Count(im, found, im.path, "Big/Inner/");
  EXPECT_EQ(t.expected, 5u);
  EXPECT_EQ(t.listed, t.expected);
  EXPECT_EQ(t.identical, t.expected);
}

TEST_F(NtfsFidelity, FormattedScanFollowsTheEarlierTablesAttributeLists) {
  const Image& spilled = SpilledRecords();
  TOVREL_NEEDS_KEPT_FIXTURE(!spilled.path.empty(), spilled.why, "the image");
  const Image& im = Made("spilled-formatted", [&](Image& out) {
    out.md5 = spilled.md5;
    fs::copy_file(spilled.path, out.path);
    out.why = tovrel::fixtures::RunStep({"/usr/sbin/mkfs.ntfs", "-F", "-Q", "-q", "-c", "4096", out.path});
    return out.why.ok();
  });
  TOVREL_NEEDS_KEPT_FIXTURE(!im.path.empty(), im.why, "the image");
  ScanNTFS scanner;
  RecordingDelegate delegate;
  scanner.setDelegate(&delegate);
  scanner.formattedScan(im.path, "/");
  ASSERT_EQ(delegate.completes, 1);
  const auto found = ByPath(delegate.files, "/");
  const Tally frag = Count(im, found, im.path, "Keep/", 2);
  EXPECT_EQ(frag.identical, 1u);
  const Tally big = Count(im, found, im.path, "Big/", 2);
  EXPECT_GE(big.listed * 100, big.expected * 95);
  EXPECT_GE(big.identical * 100, big.expected * 95);
}

// A folder deleted with its files whose record then went to a new folder: the
// files are not filed under the newcomer. A folder deleted the same way whose
// record stayed free still names its files' folder.
TEST_F(NtfsFidelity, FolderRecordReusedByAnotherFolderIsNotTheirFolder) {
  const Image& im = Made("reused", [](Image& im) {
    return ntfs_test::MakeNtfsImage(
               im.path, {"-c", "4096"},
               [&](const std::string& mount) {
                 // Old takes the first free record, which the next folder made reuses.
                 for (uint32_t i = 0; i < 3; ++i)
                   Put(im, mount, "Old/f" + std::to_string(i) + ".bin", Payload(50000 + i, 5000));
                 Put(im, mount, "Gone/h.txt", Payload(50010, 7000));
               },
               &im.why) &&
           ntfs_test::ChangeNtfsImage(
               im.path,
               [](const std::string& mount) {
                 ASSERT_TRUE(Remove(mount, {"Old", "Gone"}));
               },
               &im.why) &&
           ntfs_test::ChangeNtfsImage(
               im.path, [](const std::string& mount) { fs::create_directory(mount + "/New"); }, &im.why);
  });
  TOVREL_NEEDS_KEPT_FIXTURE(!im.path.empty(), im.why, "the image");
  const auto found = ByPath(Scan(im.path, false), "/");
  for (uint32_t i = 0; i < 3; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    SCOPED_TRACE(name);
    EXPECT_EQ(found.count("New/" + name), 0u);
    auto it = found.find(name);  // where files of unknown folders go: the root
    ASSERT_NE(it, found.end());
    EXPECT_EQ(Recovered(im.path, it->second), im.md5.at("Old/" + name));
  }
  auto gone = found.find("Gone/h.txt");
  ASSERT_NE(gone, found.end());
  EXPECT_EQ(Recovered(im.path, gone->second), im.md5.at("Gone/h.txt"));
}

// Damage to an attribute list or to the records it names: each row patches the
// spilled image; the scan ends, and the fragmented file is left out (no name without
// its extension) or listed without claiming its lost pieces.
enum class Spill { Base, NameEntry, DataEntry, NameExtension, DataExtension, DataExtentAttr, ListAttr };

struct SpillPatch {
  const char* name;
  Spill where;
  uint64_t offset;
  std::vector<uint8_t> bytes;
  bool listed;
};

// Where the fragmented file's record, its list, the list's entries and the
// extension records lie in the image.
void Locate(const std::string& image, uint64_t number, const std::vector<uint8_t>& bytes, std::map<Spill, uint64_t>& at,
            std::vector<uint64_t>& extensions) {
  CNTFSVolume volume(image.c_str(), L"/");
  CFileRecord record(&volume);
  ASSERT_TRUE(record.ParseFileRecord(number) && record.ParseAttrs());
  auto* list = dynamic_cast<CAttrNonResident*>(record.Attributes(ntfs::kAttrAttributeList).At(0));
  ASSERT_TRUE(list && !list->DataRuns().empty());
  const uint64_t content = uint64_t(list->DataRuns()[0].LCN) * volume.m_ClusterSize;
  const auto base = ntfs_test::RecordOffset(bytes, uint32_t(number));
  ASSERT_TRUE(base);
  at[Spill::Base] = *base;
  at[Spill::ListAttr] = *ntfs_test::AttributeOffset(bytes, *base, ntfs::kAttrAttributeList);
  const ByteReader entries(bytes.data() + content, list->GetDataSize());
  for (uint64_t o = 0; entries.u16le_or(o + 4) != 0 && o < entries.size(); o += entries.u16le_or(o + 4)) {
    const uint64_t in = entries.u64le_or(o + 16) & ntfs::kRecordNumberMask;
    if (in == number) continue;
    const auto ext = ntfs_test::RecordOffset(bytes, uint32_t(in));
    ASSERT_TRUE(ext);
    extensions.push_back(*ext);
    if (entries.u32le_or(o) == ntfs::kAttrFileName) {
      at[Spill::NameEntry] = content + o;
      at[Spill::NameExtension] = *ext;
    } else if (entries.u32le_or(o) == ntfs::kAttrData && !at.count(Spill::DataEntry)) {
      at[Spill::DataEntry] = content + o;
      at[Spill::DataExtension] = *ext;
      at[Spill::DataExtentAttr] = *ntfs_test::AttributeOffset(bytes, *ext, ntfs::kAttrData);
    }
  }
}

TEST_F(NtfsFidelity, DamagedAttributeListsEndCleanly) {
  const Image& im = SpilledRecords();
  TOVREL_NEEDS_KEPT_FIXTURE(!im.path.empty(), im.why, "the image");
  const auto live = ByPath(Scan(im.path, true), "/");
  ASSERT_EQ(live.count("Keep/frag.bin"), 1u);
  const uint64_t number = live.at("Keep/frag.bin")->FileRecord();

  std::vector<uint8_t> bytes = ntfs_test::ReadAll(im.path);
  std::map<Spill, uint64_t> at;
  std::vector<uint64_t> extensions;
  Locate(im.path, number, bytes, at, extensions);
  ASSERT_EQ(at.size(), 7u);

  const std::vector<uint8_t> far = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  const SpillPatch patches[] = {
      {"EntryLengthZero", Spill::NameEntry, 4, {0, 0}, false},
      {"EntryLengthPastTheList", Spill::NameEntry, 4, {0xF0, 0xFF}, false},
      {"EntryNamesTheBaseItself", Spill::NameEntry, 16, {uint8_t(number), uint8_t(number >> 8), 0, 0, 0, 0}, false},
      {"EntryNamesARecordFarAway", Spill::NameEntry, 16, far, false},
      {"ExtensionOfAnotherBase", Spill::NameExtension, 32, {5, 0, 0, 0, 0, 0}, false},
      {"ExtensionReusedSince", Spill::NameExtension, 16, {0x77, 0x00}, false},
      {"ExtensionStoresAnotherNumber", Spill::NameExtension, 44, {0x01, 0x00}, false},
      {"ListSizeHuge", Spill::ListAttr, 48, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, false},
      {"DataExtentOfAnotherBase", Spill::DataExtension, 32, {5, 0, 0, 0, 0, 0}, true},
      {"DataExtentStartMoved", Spill::DataExtentAttr, 16, {0x01, 0x7F}, true},
      {"DataEntryNamesAnotherId", Spill::DataEntry, 24, {0x55, 0x55}, true},
  };
  const std::string damaged = m_out + "/damaged.img";
  for (const SpillPatch& p : patches) {
    SCOPED_TRACE(p.name);
    const uint64_t where = at.at(p.where) + p.offset;
    ASSERT_LE(where + p.bytes.size(), bytes.size());
    const std::vector<uint8_t> kept(bytes.begin() + long(where), bytes.begin() + long(where + p.bytes.size()));
    std::copy(p.bytes.begin(), p.bytes.end(), bytes.begin() + long(where));
    ntfs_test::WriteAll(damaged, bytes);
    std::copy(kept.begin(), kept.end(), bytes.begin() + long(where));

    const auto found = ByPath(Scan(damaged, true), "/");
    auto frag = found.find("Keep/frag.bin");
    EXPECT_EQ(frag != found.end(), p.listed);
    if (frag != found.end()) {
      EXPECT_NE(Recovered(damaged, frag->second), im.md5.at("Keep/frag.bin"));
    }
    // The folder and the rest of the volume are untouched.
    EXPECT_EQ(Count(im, found, damaged, "Big/Inner/").identical, 5u);
  }
}

// Windows deletes a file by clearing the in-use flag of its records and moving
// their sequence numbers on, and keeps every attribute: the deleted file is then
// read through its list, name, folder and every piece of its data.
TEST_F(NtfsFidelity, FileDeletedWithItsAttributesIsReadThroughItsList) {
  const Image& im = SpilledRecords();
  TOVREL_NEEDS_KEPT_FIXTURE(!im.path.empty(), im.why, "the image");
  const auto live = ByPath(Scan(im.path, true), "/");
  ASSERT_EQ(live.count("Keep/frag.bin"), 1u);
  std::vector<uint8_t> bytes = ntfs_test::ReadAll(im.path);
  std::map<Spill, uint64_t> at;
  std::vector<uint64_t> records;
  Locate(im.path, live.at("Keep/frag.bin")->FileRecord(), bytes, at, records);
  ASSERT_GE(records.size(), 2u);
  records.push_back(at.at(Spill::Base));
  for (const uint64_t r : records) {
    bytes[r + 22] &= uint8_t(~ntfs::kRecordInUse);
    bytes[r + 16] += 1;  // the sequence number, still below 256 on a fresh volume
  }
  const std::string image = m_out + "/deleted.img";
  ntfs_test::WriteAll(image, bytes);
  const auto found = ByPath(Scan(image, false), "/");
  const Tally t = Count(im, found, image, "Keep/");
  EXPECT_EQ(t.listed, 1u);
  EXPECT_EQ(t.identical, 1u);
}

TEST_F(NtfsFidelity, ClustersAbove64KiBOpenAndScan) {
  for (const uint32_t cluster : {131072u, 262144u}) {
    SCOPED_TRACE(cluster);
    const Image& im = Made("cluster" + std::to_string(cluster), [cluster](Image& im) {
      return ntfs_test::MakeNtfsImage(
                 im.path, {"-c", std::to_string(cluster)},
                 [&](const std::string& mount) {
                   Put(im, mount, "small.txt", Payload(60000, 300));
                   Put(im, mount, "Sub/mid.bin", Payload(60001, 100000));
                   Put(im, mount, "Sub/big.bin", Payload(60002, 600000));
                   ntfs_test::WriteAll(mount + "/keep.txt", Payload(60003, 1000));
                 },
                 &im.why) &&
             ntfs_test::ChangeNtfsImage(
                 im.path,
                 [](const std::string& mount) {
                   ASSERT_TRUE(Remove(mount, {"small.txt", "Sub"}));
                 },
                 &im.why);
    });
    TOVREL_NEEDS_KEPT_FIXTURE(!im.path.empty(), im.why, "the image");
    CNTFSVolume volume(im.path.c_str(), L"/");
    ASSERT_TRUE(volume.IsVolumeOK());
    EXPECT_EQ(volume.m_ClusterSize, cluster);
    const auto found = ByPath(Scan(im.path, false), "/");
    const Tally t = Count(im, found, im.path, "");
    EXPECT_EQ(t.expected, 3u);
    EXPECT_EQ(t.identical, t.expected);
  }
}

}  // namespace
