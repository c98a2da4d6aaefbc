// Volumes whose boot sector describes more than the device holds (an image cut short,
// a partition shorter than its volume), made with mkfs.vfat and mtools and then cut:
// the scans read as far as the device goes, report what lies before its end, and end
// with the failure that says the scan was cut short, never as a complete scan that
// found nothing. The probe says so in a line and exits with status 1.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/exfat/ScanExFAT.h"
#include "engine/fat/NSRecoverFileFAT.h"
#include "engine/fat/ScanFAT.h"
#include "Steps.h"
#include "fat_image_support.h"

using namespace tovrel;
using namespace tovrel::fattest;

namespace {

const std::string kRoot = "/Volumes/Tovrel/";

struct CutCase {
  const char* name;
  bool fat32;
  unsigned mib;
  std::vector<std::string> mkfs;
  uint64_t keep;  // bytes of the image kept; 0 = half of it
};

// A volume holding a deleted file near its start and a live one; cut to `keep`.
struct CutImage {
  std::string image;
  std::string deletedMd5;
  size_t deletedSize = 0;
};

CutImage MakeCut(const CutCase& c) {
  CutImage cut;
  const std::string dir = ScratchDir();
  const std::string gone = WriteSample(dir, "GONE.BIN", 30000, 7);
  const std::string kept = WriteSample(dir, "KEPT.BIN", 5000, 8);
  const std::string image = MakeImage(c.name, c.mib, c.mkfs);
  if (image.empty() || !McopyIn(image, gone, "GONE.BIN") || !McopyIn(image, kept, "KEPT.BIN") ||
      !Mdel(image, "GONE.BIN"))
    return cut;
  std::filesystem::resize_file(image, c.keep ? c.keep : std::filesystem::file_size(image) / 2);
  cut.image = image;
  cut.deletedMd5 = FileMd5(gone);
  cut.deletedSize = 30000;
  return cut;
}

std::unique_ptr<CVolumeScanner> Scanner(bool fat32) {
  if (fat32) return std::make_unique<ScanFAT32>();
  return std::make_unique<ScanFAT16>();
}

class CutShort : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutShort, ScansWhatTheDeviceHoldsAndSaysItWasCutShort) {
  const CutCase& c = GetParam();
  const CutImage cut = MakeCut(c);
  TOVREL_NEEDS_FIXTURE(!cut.image.empty(), "the image");

  Recorder d;
  auto scanner = Scanner(c.fat32);
  scanner->setDelegate(&d);
  scanner->scan(cut.image, kRoot, kRoot);
  EXPECT_EQ(d.completes, 0);
  EXPECT_EQ(d.failures, 1);
  EXPECT_EQ(d.failure, std::optional<std::string>(kScanFailureCutShort));
  if (c.keep == 0) {
    // The half before the cut holds the deleted file: listed and read back whole.
    NSDeletedFileModelPtr gone;
    for (const auto& f : d.files)
      if (f->DeleteMark() && f->FileSize() == cut.deletedSize) gone = f;
    ASSERT_TRUE(gone) << "the deleted file before the cut is not listed";
    const auto bytes = c.fat32 ? NSRecoverFileFAT32().GetData(gone, cut.image, kRoot, 0, 0)
                               : NSRecoverFileFAT16().GetData(gone, cut.image, kRoot, 0, 0);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(Md5Hex(*bytes), cut.deletedMd5);
  }

  Recorder formatted;
  auto again = Scanner(c.fat32);
  again->setDelegate(&formatted);
  again->formattedScan(cut.image, kRoot);
  EXPECT_EQ(formatted.completes, 0);
  EXPECT_EQ(formatted.failure, std::optional<std::string>(kScanFailureCutShort));
}

INSTANTIATE_TEST_SUITE_P(Tools, CutShort,
                         ::testing::Values(CutCase{"fat16_64k", false, 16, {"-F", "16", "-s", "1"}, 64 << 10},
                                           CutCase{"fat16_half", false, 16, {"-F", "16", "-s", "1"}, 0},
                                           CutCase{"fat32_64k", true, 36, {"-F", "32", "-s", "1"}, 64 << 10},
                                           CutCase{"fat32_half", true, 36, {"-F", "32", "-s", "1"}, 0}),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// A volume that ends where its device ends is scanned to its end, and the scan is complete.
TEST(CutShortVolume, AWholeVolumeEndsComplete) {
  const std::string image = MakeImage("whole", 36, {"-F", "32", "-s", "1"});
  TOVREL_NEEDS_FIXTURE(!image.empty(), "the image");
  Recorder d;
  ScanFAT32 scanner;
  scanner.setDelegate(&d);
  scanner.scan(image, kRoot, kRoot);
  EXPECT_EQ(d.completes, 1);
  EXPECT_EQ(d.failures, 0);
}

// An exFAT volume cut in half keeps the clusters before the cut and says it was cut.
TEST(CutShortVolume, ExFATCutInHalf) {
  const std::string image = ScratchDir() + "/exfat.img";
  std::ofstream(image, std::ios::binary).close();
  std::filesystem::resize_file(image, 16 << 20);
  if (!fattest::Run({"mkfs.exfat", image})) return;
  std::filesystem::resize_file(image, 8 << 20);
  for (const bool formatted : {false, true}) {
    Recorder d;
    ScanExFAT scanner;
    scanner.setDelegate(&d);
    if (formatted) scanner.formattedScan(image, kRoot);
    else scanner.scan(image, kRoot, kRoot);
    EXPECT_EQ(d.completes, 0) << formatted;
    EXPECT_EQ(d.failure, std::optional<std::string>(kScanFailureCutShort)) << formatted;
  }
}

// The probe's scan: the records before the cut on standard output, the failure and a
// plain line on standard error, status 1.
TEST(CutShortVolume, ProbeExitsWithFailureAndSaysSo) {
  const std::string probe = std::string(TOVREL_BIN_DIR) + "/tovrel-probe";
  ASSERT_TRUE(std::filesystem::exists(probe)) << "no probe at " << probe << ": it is built with the project";
  const CutImage cut = MakeCut({"fat32_half", true, 36, {"-F", "32", "-s", "1"}, 0});
  TOVREL_NEEDS_FIXTURE(!cut.image.empty(), "the image");
  const std::string dir = ScratchDir();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!std::freopen((dir + "/out").c_str(), "w", stdout) || !std::freopen((dir + "/err").c_str(), "w", stderr))
      ::_exit(127);
    ::execl(probe.c_str(), probe.c_str(), "scan", "deleted", cut.image.c_str(), "--kind", "msdos", "--type",
            "MS-DOS (FAT32)", nullptr);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::stringstream out, err;
  out << std::ifstream(dir + "/out").rdbuf();
  err << std::ifstream(dir + "/err").rdbuf();
  EXPECT_NE(out.str().find("\"FileSize\":\"30000\""), std::string::npos) << out.str();
  EXPECT_NE(err.str().find(std::string("ScanFailure: ") + kScanFailureCutShort), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("cut short: the volume runs past the end of the device"), std::string::npos) << err.str();
  EXPECT_EQ(err.str().find("ScanComplete"), std::string::npos) << err.str();
}

}  // namespace
