// NTFS volumes whose boot sector describes more than the device holds, made by mkfs.ntfs
// and ntfs-3g and then cut short: the scans read the records the device still holds,
// report the files found there, and end with the failure that says the scan was cut
// short, never as a complete scan that found nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "engine/ntfs/ScanNTFS.h"
#include "Steps.h"
#include "engine/ntfs/tests/ntfs_support.h"

using namespace tovrel;
using ntfs_test::RecordingDelegate;

namespace {

class NtfsCutShort : public ::testing::Test {
 protected:
  // One image per cluster size, each holding two deleted files: a small one whose data
  // lies in its file record, and a larger one.
  static void SetUpTestSuite() {
    s_dir = ntfs_test::ScratchDir("cut");
    s_source = s_dir + "/source.bin";
    s_small = s_dir + "/small.bin";
    std::vector<uint8_t> bytes(30000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t((i * 7919) >> 5);
    ntfs_test::WriteAll(s_source, bytes);
    bytes.resize(400);
    ntfs_test::WriteAll(s_small, bytes);
    for (const char* cluster : {"512", "4096"}) {
      const std::string image = s_dir + "/ntfs" + cluster + ".img";
      tovrel::fixtures::Outcome why;
      const bool made = ntfs_test::MakeNtfsImage(
          image, {"-c", cluster},
          [](const std::string& mnt) {
            std::filesystem::copy_file(s_source, mnt + "/gone.bin");
            std::filesystem::copy_file(s_small, mnt + "/small.bin");
            std::filesystem::create_directory(mnt + "/kept");
            std::filesystem::remove(mnt + "/gone.bin");
            std::filesystem::remove(mnt + "/small.bin");
          },
          &why);
      if (!made) {
        s_made = why.ok() ? tovrel::fixtures::Outcome{{}, "the image of " + std::string(cluster) + "-byte clusters was not made"}
                          : why;
        return;
      }
      s_images.push_back(image);
    }
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(s_dir, ec);
    s_images.clear();
    s_made = {};
  }
  void SetUp() override {
    tovrel::fixtures::Report(s_made);  // a skip or a failure ends the test here
  }

  // A copy of `image` cut to `keep` bytes (0: half).
  static std::string Cut(const std::string& image, uint64_t keep) {
    const std::string cut = image + "." + std::to_string(keep) + ".cut";
    std::filesystem::copy_file(image, cut, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(cut, keep ? keep : std::filesystem::file_size(image) / 2);
    return cut;
  }

  static inline std::string s_dir, s_source, s_small;
  static inline tovrel::fixtures::Outcome s_made;
  static inline std::vector<std::string> s_images;
};

TEST_F(NtfsCutShort, CutTo64KiBSaysSoInsteadOfFindingNothing) {
  for (const std::string& image : s_images) {
    SCOPED_TRACE(image);
    const std::string cut = Cut(image, 64 << 10);
    for (const bool formatted : {false, true}) {
      RecordingDelegate d;
      ScanNTFS scanner;
      scanner.setDelegate(&d);
      if (formatted) scanner.formattedScan(cut, "/");
      else scanner.scan(cut, "/", "/");
      EXPECT_EQ(d.completes, 0) << formatted;
      ASSERT_EQ(d.failures, 1) << formatted;
      // Small clusters leave the first records on the device; large ones not even those.
      EXPECT_TRUE(d.failureText == kScanFailureCutShort || d.failureText == kScanFailureNoAccess) << d.failureText;
    }
  }
}

TEST_F(NtfsCutShort, CutInHalfListsAndSavesWhatLiesBeforeTheCut) {
  const std::string md5 = ntfs_test::FileMd5(s_small);
  for (const std::string& image : s_images) {
    SCOPED_TRACE(image);
    const std::string cut = Cut(image, 0);
    RecordingDelegate d;
    ScanNTFS scanner;
    scanner.setDelegate(&d);
    scanner.scan(cut, "/", "/");
    EXPECT_EQ(d.completes, 0);
    EXPECT_EQ(d.failures, 1);
    EXPECT_EQ(d.failureText, kScanFailureCutShort);
    std::map<std::string, NSDeletedFileModelPtr> found;
    for (const auto& f : d.files) found[f->FileName()] = f;
    // Both records lie before the cut; the small file's data is in its record.
    ASSERT_TRUE(found.count("gone.bin")) << "the deleted file before the cut is not listed";
    ASSERT_TRUE(found.count("small.bin")) << "the deleted file before the cut is not listed";
    const std::string out = cut + ".small";
    EXPECT_EQ(ntfs_test::Save(cut, found["small.bin"], out), std::nullopt);
    EXPECT_EQ(ntfs_test::FileMd5(out), md5);
  }
}

TEST_F(NtfsCutShort, AWholeVolumeEndsComplete) {
  for (const std::string& image : s_images) {
    RecordingDelegate d;
    ScanNTFS scanner;
    scanner.setDelegate(&d);
    scanner.scan(image, "/", "/");
    EXPECT_EQ(d.completes, 1) << image;
    EXPECT_EQ(d.failures, 0) << image;
  }
}

}  // namespace
