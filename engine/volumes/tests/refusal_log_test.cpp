// A volume its scanner cannot open fails the scan with the one no-access text; the
// reason goes to the engine log, naming the volume class and the device.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "Fixtures.h"
#include "TestFiles.h"
#include "engine/disk/EngineLog.h"
#include "engine/volumes/VolumeScanners.h"

namespace tovrel {
namespace {

// Records what a scan reports: failures with their text (an absent message becomes an empty one),
// deleted files and completions as counts.
struct Failures : NSScanDelegate {
  void ScanDeleteFileData(NSDeletedFileModelPtr) override { ++files; }
  void ScanDeepFileData(NSDeepScanFileModelPtr) override {}
  void ScanProgress(uint64_t, uint64_t, const std::optional<std::string>&) override {}
  void ScanComplete() override { ++completes; }
  void ScanFailure(const std::optional<std::string>& message) override { failures.push_back(message.value_or("")); }
  int files = 0, completes = 0;
  std::vector<std::string> failures;
};

// Each row pairs an image with a scanner that must refuse it, then compares both the delegate's
// calls and the log.
TEST(VolumeRefusal, TheReasonGoesToTheEngineLog) {
  struct Case {
    const char* image;  // a fixture volume of another file system; null: no such device
    const char* kind;
    const char* type;
    const char* line;   // the log line after "<device> refused: "
  };
  const Case cases[] = {
      {"exfat", "ntfs", "", "CNTFSVolume: %s refused: no NTFS name"},
      {"ntfs", "exfat", "", "CExFATVolume: %s refused: file-system name is not EXFAT"},
      {"ntfs", "msdos", "MS-DOS (FAT16)", "CFATVolume: %s refused: no FAT16 type text"},
      {"fat16", "msdos", "MS-DOS (FAT32)", "CFAT32Volume: %s refused: no FAT32 type text"},
      {nullptr, "ntfs", "", "CNTFSVolume: %s refused: cannot open %s"},
      {nullptr, "exfat", "", "CExFATVolume: %s refused: device does not open"},
      {nullptr, "msdos", "MS-DOS (FAT32)", "CFAT32Volume: %s refused: cannot open %s"},
  };
  const std::string dir = fixtures::ScratchDir("refusal");
  const std::string log = dir + "/engine.log";
  // The test reads this log back, so it ends here if the log cannot be set.
  ASSERT_TRUE(SetEngineLogFile(log));
  for (const Case& c : cases) {
    const std::string device = c.image ? FixtureImage(c.image) : dir + "/missing.img";
    SCOPED_TRACE(device + " as " + c.kind + " " + c.type);
    // Empties the log for each row, since the comparison below takes in the whole file.
    std::ofstream(log, std::ios::trunc).close();
    auto scanner = MakeVolumeScanner(c.kind, c.type);
    ASSERT_NE(scanner, nullptr);
    // Both entry points run on one scanner object, so the second scan also follows a refused one.
    for (bool formatted : {false, true}) {
      Failures d;
      scanner->setDelegate(&d);
      if (formatted) scanner->formattedScan(device, "/");
      else scanner->scan(device, "/", "/");
      // One failure, no completion and no file: a refusal must not also be reported as a finished
      // scan.
      EXPECT_EQ(d.failures, std::vector<std::string>{kScanFailureNoAccess});
      EXPECT_EQ(d.completes + d.files, 0);
    }
    char line[512];
    // Formats with a second %s name the device twice; for the others printf rules ignore the extra
    // argument.
    std::snprintf(line, sizeof line, c.line, device.c_str(), device.c_str());
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, std::string(line) + "\n" + line + "\n") << "one line per scan";
  }
}

}  // namespace
}  // namespace tovrel
