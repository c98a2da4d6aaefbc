// The FAT16 and FAT32 file readers behind the recovery dispatcher: which clusters are
// read, progress, failures that must never pass for success, and the in-memory read.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Fixtures.h"
#include "engine/volumes/NSFileRecovery.h"
#include "engine/fat/NSRecoverFileFAT.h"
#include "engine/fat/ScanFAT.h"
#include "fat_image_support.h"

namespace tovrel {
namespace {

using namespace fattest;

// This deleted file is the common sample of the tests below. Its text is compared whole with a
// listed file name, but the probe test looks for it as a substring of output lines and manifest
// paths.
const char* const kMinutes = "Minutes of the annual general assembly held in March 2024.txt";

// Runs a complete scan and returns the first record with this exact file name, whatever its
// folder. A scan that fails and a name that is not listed both give nullptr, so callers assert on
// the result before using it. With `all` set, files in use are listed too.
NSDeletedFileModelPtr FindListed(bool fat32, const std::string& image, const std::string& name, bool all = false) {
  std::unique_ptr<CVolumeScanner> scanner = fat32 ? MakeScanFAT32() : MakeScanFAT16();
  Recorder r;
  scanner->setDelegate(&r);
  scanner->setIsScanNoDelete(all);
  scanner->scan(image, "/", "/");
  for (const auto& f : r.files)
    if (f->FileName() == name) return f;
  return nullptr;
}

struct Outcome {
  // Starts as a text because nullopt means success: a completion callback that is never called
  // then shows up as an error.
  std::optional<std::string> error = std::string("never called");
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  int completions = 0;
};

// Saves through the dispatcher and collects what its callbacks report. The lambdas write into the
// local `out`, so the result is complete only because the callbacks run before SaveDeleteFile
// returns. `mode` is 1 for records of a deleted-file scan and 2 for those of a formatted scan.
Outcome Save(bool fat32, const NSDeletedFileModelPtr& model, const std::string& bsd, const std::string& target,
             uint64_t mode = 1, const std::string& root = "/") {
  Outcome out;
  NSFileRecovery recovery;
  recovery.SaveDeleteFile(
      model, target, bsd, root, "msdos", fat32 ? "MS-DOS (FAT32)" : "MS-DOS (FAT16)", mode,
      [&](uint64_t total, uint64_t written) { out.progress.emplace_back(total, written); },
      [&](const std::optional<std::string>& e) {
        out.error = e;
        ++out.completions;
      });
  return out;
}

// Gives a test its own record to alter, so that setters leave the listed one as the scan reported
// it.
std::shared_ptr<NSDeletedFileModel> Copy(const NSDeletedFileModelPtr& m) { return std::make_shared<NSDeletedFileModel>(*m); }

TEST(FatRecover, DispatcherReachesBothReaders) {
  NSFileRecovery recovery;
  // The cast gives nullptr unless the field holds that very reader or a type derived from it, so
  // an empty or swapped field fails here.
  EXPECT_NE(std::dynamic_pointer_cast<NSRecoverFileFAT16>(recovery.RecoverFileFAT16), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<NSRecoverFileFAT32>(recovery.RecoverFileFAT32), nullptr);
}

// A deleted file is read as one run of clusters from its first one, progress after each
// piece: 9000 bytes on 2048-byte clusters are four whole clusters and 808 bytes.
TEST(FatRecover, DeletedFileReadsContiguouslyWithProgressPerCluster) {
  const std::string image = FixtureImage("fat16");
  auto model = FindListed(false, image, kMinutes);
  ASSERT_NE(model, nullptr);
  const std::string target = ScratchDir() + "/minutes.txt";
  const Outcome out = Save(false, model, image, target);
  EXPECT_EQ(out.completions, 1);
  EXPECT_EQ(out.error, std::nullopt);
  // Each pair is the file size and the running total written so far. The last step adds 9000 -
  // 8192 = 808 bytes, so the total ends at the file size and not at the cluster boundary 10240.
  const std::vector<std::pair<uint64_t, uint64_t>> expected = {
      {9000, 2048}, {9000, 4096}, {9000, 6144}, {9000, 8192}, {9000, 9000}};
  EXPECT_EQ(out.progress, expected);
  EXPECT_EQ(std::filesystem::file_size(target), 9000u);
}

TEST(FatRecover, ExistingTargetIsNeverTouched) {
  const std::string image = FixtureImage("fat32");
  auto model = FindListed(true, image, kMinutes);
  ASSERT_NE(model, nullptr);
  const std::string target = ScratchDir() + "/exists.txt";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // save starts.
  std::ofstream(target) << "keep me";
  const Outcome out = Save(true, model, image, target);
  EXPECT_EQ(out.error.value_or(""), recovery_text::kOpenFailed);
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "keep me");
}

TEST(FatRecover, MissingInformationAndUnopenedVolumesFail) {
  const std::string image = FixtureImage("fat32");
  auto model = FindListed(true, image, kMinutes);
  ASSERT_NE(model, nullptr);
  const std::string dir = ScratchDir();
  // Each of these three calls withholds one input: the record, the device, then the root folder.
  // Every call has its own target name, so an earlier one cannot cause an open failure in a later
  // one.
  EXPECT_EQ(Save(true, nullptr, image, dir + "/a").error.value_or(""), recovery_text::kNoInfo);
  EXPECT_EQ(Save(true, model, "", dir + "/b").error.value_or(""), recovery_text::kNoInfo);
  EXPECT_EQ(Save(true, model, image, dir + "/c", 1, "").error.value_or(""), recovery_text::kNoInfo);
  EXPECT_FALSE(std::filesystem::exists(dir + "/a"));
  // A volume that does not open (a missing device, the wrong FAT type) is a failure.
  EXPECT_EQ(Save(true, model, "/nonexistent/device", dir + "/d").error.value_or(""), recovery_text::kReadFailed);
  // The image is FAT32 but the FAT16 reader is asked for, so the volume is refused.
  EXPECT_EQ(Save(false, model, image, dir + "/e").error.value_or(""), recovery_text::kReadFailed);
  NSRecoverFileFAT32 reader;
  EXPECT_FALSE(reader.GetData(model, "/nonexistent/device", "/", 1, 0).has_value());
  EXPECT_FALSE(reader.GetData(nullptr, image, "/", 1, 0).has_value());
}

// A cluster that cannot be read is reported: never the previous cluster's bytes again,
// never the following data shifted into its place.
TEST(FatRecover, UnreadableClusterIsAFailure) {
  const std::string image = FixtureImage("fat32");
  auto listed = FindListed(true, image, kMinutes);
  ASSERT_NE(listed, nullptr);
  CFAT32Volume v(image, L"/");
  // The first start lies just before the end of the volume. 0xFFFFFFF0 is 16 below the 32-bit
  // limit, where adding to a cluster number could wrap to a small one, and 1 << 40 would become 0
  // if cut to 32 bits.
  for (uint64_t start : {uint64_t(v.m_TotalClusters) - 2, uint64_t(0xFFFFFFF0), uint64_t(1) << 40}) {
    for (uint64_t mode : {1, 2}) {
      auto model = Copy(listed);
      model->setStartCluster(start);  // the run crosses the end of the device
      const Outcome out = Save(true, model, image, ScratchDir() + "/out", mode);
      EXPECT_EQ(out.error.value_or(""), recovery_text::kReadFailed) << start;
      NSRecoverFileFAT32 reader;
      EXPECT_FALSE(reader.GetData(model, image, "/", mode, 0).has_value());
    }
  }
}

// A file in use whose chain no longer matches its size cannot be told apart from other
// data: that is a failure, not an empty file reported as saved.
TEST(FatRecover, BrokenChainOfAFileInUseIsAFailure) {
  const std::string image = CopyFixture("fat16");
  auto live = FindListed(false, image, "big.txt", true);
  if (!live) live = FindListed(false, image, "BIG.TXT", true);
  ASSERT_NE(live, nullptr);
  ASSERT_FALSE(live->DeleteMark());
  {
    CFATVolume v(image, L"/");
    // A FAT16 entry takes two bytes, so cluster 5, for example, has its entry 10 bytes into the
    // table. Zero marks a free cluster, so the chain stops without an end mark while the recorded
    // size still asks for more.
    PatchU16(image, v.m_FatOffset + 2 * live->StartCluster(), 0);  // chain cut after one cluster
  }
  const Outcome out = Save(false, live, image, ScratchDir() + "/big.txt");
  EXPECT_EQ(out.error.value_or(""), recovery_text::kReadFailed);

  // Recoverability 0 means "read it as one run" even in a deleted-file scan.
  auto contiguous = Copy(live);
  contiguous->setPerRecoverSuccess(0);
  const std::string target = ScratchDir() + "/run.txt";
  EXPECT_EQ(Save(false, contiguous, image, target).error, std::nullopt);
  // Only the length is compared: the run ignores the chain, so its bytes need not be those of the
  // file.
  EXPECT_EQ(std::filesystem::file_size(target), live->FileSize());
}

TEST(FatRecover, GetDataHonoursTheLimit) {
  const std::string image = FixtureImage("fat32");
  auto model = FindListed(true, image, kMinutes);
  ASSERT_NE(model, nullptr);
  NSRecoverFileFAT32 reader;
  // A limit of 0 means no limit, so all 9000 bytes come back and serve as the reference for the
  // limited reads.
  auto whole = reader.GetData(model, image, "/", 1, 0);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), 9000u);
  auto first = reader.GetData(model, image, "/", 1, 100);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, std::vector<uint8_t>(whole->begin(), whole->begin() + 100));
  // A limit of 1048576, far above the file size, must neither pad the data nor fail.
  auto above = reader.GetData(model, image, "/", 1, 1u << 20);
  ASSERT_TRUE(above.has_value());
  EXPECT_EQ(*above, *whole);
}

TEST(FatRecover, EmptyFileGivesAnEmptyTarget) {
  const std::string image = FixtureImage("fat16");
  auto model = FindListed(false, image, kMinutes);
  ASSERT_NE(model, nullptr);
  auto empty = Copy(model);
  // The start cluster stays set, so the size alone has to make the file empty.
  empty->setFileSize(0);
  const std::string target = ScratchDir() + "/empty";
  const Outcome out = Save(false, empty, image, target);
  EXPECT_EQ(out.error, std::nullopt);
  EXPECT_TRUE(out.progress.empty());
  // file_size throws when the file is missing, so this also proves that the target was created.
  EXPECT_EQ(std::filesystem::file_size(target), 0u);
}

// ------------------------------------------------------------ the developer probe

std::string RunProbe(const std::vector<std::string>& args, int& status) {
  // Output goes to a file rather than a pipe, so the child cannot block on a full pipe while the
  // parent waits for it.
  const std::string out = ScratchDir() + "/stdout";
  const std::string probe = std::string(TOVREL_BIN_DIR) + "/tovrel-probe";
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(probe.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    if (!freopen(out.c_str(), "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
    execv(probe.c_str(), argv.data());
    // Reached only when execv fails. _exit ends the child here without running exit handlers, so
    // it never goes on as a second copy of the test program.
    _exit(127);
  }
  // Waiting first makes sure the output file is complete before it is read. `status` receives the
  // raw wait value, which callers take apart with WIFEXITED and WEXITSTATUS.
  waitpid(pid, &status, 0);
  std::ifstream in(out);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// scan and recover from the probe, the volume kind and type coming from the disk layer.
TEST(FatProbe, ScanAndRecoverWithoutKind) {
  ASSERT_TRUE(std::filesystem::exists(std::string(TOVREL_BIN_DIR) + "/tovrel-probe")) << "no probe: it is built with the project";
  for (const char* name : {"fat16", "fat32"}) {
    SCOPED_TRACE(name);
    const std::string image = FixtureImage(name);
    int status = -1;
    const std::string lines = RunProbe({"scan", "deleted", image}, status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string record;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
      if (line.find(kMinutes) != std::string::npos) record = line;
    ASSERT_FALSE(record.empty()) << lines;
    // A new folder for each image, because recovery refuses a target that already exists.
    const std::string target = ScratchDir() + "/minutes.txt";
    // The whole output line goes back as one argument. No shell is involved, so its spaces and
    // quotes need no escaping.
    RunProbe({"recover", image, "--record", record, "--out", target}, status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string md5;
    for (const FixtureEntry& e : FixtureManifest(name))
      if (e.path.find(kMinutes) != std::string::npos) md5 = e.md5;
    EXPECT_EQ(FileMd5(target), md5);
  }
}

}  // namespace
}  // namespace tovrel
