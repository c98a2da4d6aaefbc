// The probe's --out files (preview, thumbnail, recover): never reached through a planted
// link, never anything but a regular file, and written with the rights of the user who
// called the probe through sudo or pkexec.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/disk/NSDeepScanFileModel.h"
#include "engine/deepscan/tests/deepscan_support.h"
#include "tests/fixtures/Steps.h"
#include "tests/fixtures/TestUser.h"

namespace tovrel::test {
namespace {

namespace fs = std::filesystem;

const std::string kProbe = std::string(TOVREL_BIN_DIR) + "/tovrel-probe";

enum class Plant {
  LinkToRootsFile,   // --out is a link to a file of root's
  Device,            // --out is a device node
  RootsFolder,       // --out lies in a folder only root may write in (the probe runs for a user)
  LinkOnTheWay,      // --out lies below a link to such a folder (the same)
  UsersFolder,       // --out lies in the user's own folder (the same): written, the user's
};

struct OutCase {
  const char* name;
  const char* command;  // preview, thumbnail, recover
  Plant plant;
};

void PrintTo(const OutCase& c, std::ostream* out) { *out << c.name; }

class ProbeOutput : public ::testing::TestWithParam<OutCase> {
 protected:
  static void SetUpTestSuite() {
    person = new fixtures::TestUser("probe");
    dir = new TempDir("probe_output");
    ::chmod(dir->path().c_str(), 0755);
    const std::string jpg = dir->file("photo.jpg");
    ASSERT_EQ(RunArgv({RequireTool("/usr/bin/convert-im6.q16"), "-size", "64x48", "xc:blue", jpg}), 0);
    const std::vector<uint8_t> bytes = ReadFile(jpg);
    image = dir->file("disk.img");
    WriteAt(image, 0, std::vector<uint8_t>(4096, 0));
    WriteAt(image, 4096, bytes);
    WriteAt(image, 4096 + bytes.size(), std::vector<uint8_t>(4096, 0));
    NSDeepScanFileModel record;
    record.setBase(4096);
    record.setFileSize(bytes.size());
    record.setExtname("jpg");
    record.setVolumeName(image);
    record.setReadBlockSize(1 << 20);
    record.setScanBlockSize(512);
    json = record.JsonData();
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
    delete person;
    person = nullptr;
  }
  static fixtures::TestUser* person;  // the user who calls the probe through sudo or pkexec
  static TempDir* dir;
  static std::string image, json;
};
fixtures::TestUser* ProbeOutput::person = nullptr;
TempDir* ProbeOutput::dir = nullptr;
std::string ProbeOutput::image;
std::string ProbeOutput::json;

TEST_P(ProbeOutput, WritesOnlyANewOrRegularFileWithTheCallersRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the probe runs for these tests";
  const OutCase& c = GetParam();
  ASSERT_TRUE(fixtures::Report(person->outcome()));
  TempDir work("probe_out");
  ::chmod(work.path().c_str(), 0755);
  const std::string victim = work.file("roots"), rootOnly = work.file("rootonly"), own = work.file("own");
  std::ofstream(victim) << "root's own";
  ASSERT_EQ(::mkdir(rootOnly.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
  ASSERT_EQ(::chown(own.c_str(), person->uid(), person->gid()), 0);

  std::string out;
  std::vector<std::string> env;  // "NAME=VALUE" set for the probe
  switch (c.plant) {
    case Plant::LinkToRootsFile:
      out = work.file("out");
      fs::create_symlink(victim, out);
      break;
    case Plant::Device:
      out = "/dev/null";
      break;
    case Plant::RootsFolder:
      out = rootOnly + "/out";
      env.push_back("SUDO_UID=" + std::to_string(person->uid()));
      break;
    case Plant::LinkOnTheWay:
      fs::create_symlink(rootOnly, own + "/link");
      out = own + "/link/out";
      env.push_back("PKEXEC_UID=" + std::to_string(person->uid()));
      break;
    case Plant::UsersFolder:
      out = own + "/out";
      env.push_back("PKEXEC_UID=" + std::to_string(person->uid()));
      break;
  }
  std::vector<std::string> argv{"/usr/bin/env"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.insert(argv.end(), {kProbe, c.command, image, "--deep-record", json, "--out", out});
  std::string text;
  const int status = RunArgv(argv, &text);

  std::ifstream in(victim);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "root's own");
  EXPECT_TRUE(fs::is_empty(rootOnly)) << "a file was made where only root may write";
  if (c.plant != Plant::UsersFolder) {
    EXPECT_NE(status, 0);
    return;
  }
  EXPECT_EQ(status, 0) << text;
  struct stat st {};
  ASSERT_EQ(::lstat(out.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_GT(st.st_size, 0);
  EXPECT_EQ(st.st_uid, person->uid());
}

std::vector<OutCase> Cases() {
  const std::pair<const char*, Plant> plants[] = {{"LinkToRootsFile", Plant::LinkToRootsFile},
                                                  {"Device", Plant::Device},
                                                  {"RootsFolder", Plant::RootsFolder},
                                                  {"LinkOnTheWay", Plant::LinkOnTheWay},
                                                  {"UsersFolder", Plant::UsersFolder}};
  static std::vector<std::string> names;
  std::vector<OutCase> cases;
  names.reserve(3 * std::size(plants));
  for (const char* command : {"preview", "thumbnail", "recover"})
    for (const auto& [plant, kind] : plants) {
      names.push_back(std::string(command) + plant);
      cases.push_back({names.back().c_str(), command, kind});
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Outputs, ProbeOutput, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Failed outputs -------------------------------------------------------------------

// A small file system that fills up: tmpfs with room for 64 KiB (16 pages).
class SmallTarget {
 public:
  SmallTarget() : m_dir("probe_full") {
    m_mounted = ::mount("tmpfs", m_dir.path().c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
  }
  ~SmallTarget() {
    if (m_mounted) ::umount2(m_dir.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_mounted; }
  std::string file(const std::string& name) const { return m_dir.file(name); }
  // Takes all the room that is left.
  void Fill() const {
    const int fd = ::open(file("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  // What is in the folder, hidden files too, but the filler.
  std::vector<std::string> Left() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir.path()))
      if (entry.path().filename() != "filler") names.push_back(entry.path().filename().string());
    return names;
  }

 private:
  TempDir m_dir;
  bool m_mounted = false;
};

// The probe's exit status, its standard output and error together in *text.
int RunProbe(const std::vector<std::string>& args, std::string* text) {
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", kProbe};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunArgv(argv, text);
}

enum class Fault {
  FullOnTheWay,  // the file is larger than the room of the target
  Full,          // the target has no room at all
  ReadFails,     // the source ends inside the file
};

struct FailureCase {
  const char* name;
  const char* command;  // recover, preview, thumbnail
  bool deleted;         // a deleted file of a FAT16 volume, else a carved file
  Fault fault;
  const char* says;     // what the probe names
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// A recovery, preview or thumbnail whose target fills up or whose source ends early
// fails naming the cause as the recovery window does, and leaves nothing in the
// target: no empty or partial file, no hidden one.
class ProbeFailure : public ::testing::TestWithParam<FailureCase> {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir("probe_failure");
    // A FAT16 volume made by the real tools, holding one deleted file of 192 KiB.
    volume = dir->file("fat16.img");
    const std::string big = dir->file("BIG.BIN");
    std::vector<uint8_t> bytes(192 << 10);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + (i >> 9));
    WriteAt(big, 0, bytes);
    MakeSparse(volume, 8 << 20);
    ASSERT_EQ(RunArgv({RequireTool("/usr/sbin/mkfs.vfat"), "-F", "16", "-s", "2", volume}), 0);
    ASSERT_EQ(RunArgv({RequireTool("/usr/bin/mcopy"), "-i", volume, big, "::BIG.BIN"}), 0);
    ASSERT_EQ(RunArgv({RequireTool("/usr/bin/mdel"), "-i", volume, "::BIG.BIN"}), 0);
    std::string lines;
    ASSERT_EQ(RunArgv({kProbe, "scan", "deleted", volume}, &lines), 0);
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
      if (line.find("IG.BIN\"") != std::string::npos) deletedJson = line;  // its first letter is gone
    ASSERT_FALSE(deletedJson.empty()) << lines;
    // The same volume cut short inside the file's clusters.
    cutVolume = dir->file("fat16-cut.img");
    fs::copy_file(volume, cutVolume);
    const std::vector<uint8_t> image = ReadFile(volume);
    const auto at = std::search(image.begin(), image.end(), bytes.begin(), bytes.begin() + 4096);
    ASSERT_NE(at, image.end());
    fs::resize_file(cutVolume, uint64_t(at - image.begin()) + (64 << 10));

    // A JPEG at 4 KiB of an image, recorded as a carved file; and one recorded as
    // running 60 KiB past the image's end.
    const std::string jpg = dir->file("photo.jpg");
    ASSERT_EQ(RunArgv({RequireTool("/usr/bin/convert-im6.q16"), "-size", "400x300", "plasma:fractal", jpg}), 0);
    const std::vector<uint8_t> photo = ReadFile(jpg);
    carved = dir->file("carved.img");
    WriteAt(carved, 0, std::vector<uint8_t>(4096, 0));
    WriteAt(carved, 4096, photo);
    WriteAt(carved, 4096 + photo.size(), std::vector<uint8_t>(256 << 10, 0x5a));
    NSDeepScanFileModel record;
    record.setBase(4096);
    record.setFileSize(photo.size() + (128 << 10));  // larger than the small target
    record.setExtname("jpg");
    record.setReadBlockSize(1 << 20);
    record.setScanBlockSize(512);
    deepJson = record.JsonData();
    record.setBase(4096 + photo.size() + (256 << 10) - 4096);
    record.setFileSize(64 << 10);
    pastTheEndJson = record.JsonData();
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static TempDir* dir;
  static std::string volume, cutVolume, carved, deletedJson, deepJson, pastTheEndJson;
};
TempDir* ProbeFailure::dir = nullptr;
std::string ProbeFailure::volume, ProbeFailure::cutVolume, ProbeFailure::carved, ProbeFailure::deletedJson,
    ProbeFailure::deepJson, ProbeFailure::pastTheEndJson;

TEST_P(ProbeFailure, NamesTheCauseAndLeavesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount the small target";
  const FailureCase& c = GetParam();
  SmallTarget target;
  ASSERT_TRUE(target.mounted());
  if (c.fault == Fault::Full) target.Fill();
  const std::string out = target.file(c.deleted ? "BIG.BIN" : "img1.jpg");
  std::vector<std::string> args{c.command};
  if (c.deleted) {
    args.insert(args.end(), {c.fault == Fault::ReadFails ? cutVolume : volume, "--record", deletedJson, "--kind", "msdos"});
  } else {
    args.insert(args.end(), {carved, "--deep-record", c.fault == Fault::ReadFails ? pastTheEndJson : deepJson});
  }
  args.insert(args.end(), {"--out", out});
  std::string text;
  EXPECT_EQ(RunProbe(args, &text), 1) << text;
  EXPECT_NE(text.find(c.says), std::string::npos) << text;
  if (c.fault != Fault::ReadFails) {
    EXPECT_EQ(text.find("数据读取失败"), std::string::npos) << text;
  }
  EXPECT_EQ(target.Left(), std::vector<std::string>{}) << text;
}

// With room, the same commands write their whole output (and nothing else).
TEST(ProbeOutputRoom, WithRoomTheOutputIsWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount the small target";
  SmallTarget target;
  ASSERT_TRUE(target.mounted());
  TempDir source("probe_room");
  const std::string jpg = source.file("photo.jpg");
  ASSERT_EQ(RunArgv({RequireTool("/usr/bin/convert-im6.q16"), "-size", "64x48", "xc:red", jpg}), 0);
  const std::vector<uint8_t> photo = ReadFile(jpg);
  const std::string image = source.file("disk.img");
  WriteAt(image, 0, std::vector<uint8_t>(4096, 0));
  WriteAt(image, 4096, photo);
  NSDeepScanFileModel record;
  record.setBase(4096);
  record.setFileSize(photo.size());
  record.setExtname("jpg");
  record.setReadBlockSize(1 << 20);
  record.setScanBlockSize(512);
  std::string text;
  ASSERT_EQ(RunProbe({"recover", image, "--deep-record", record.JsonData(), "--out", target.file("a.jpg")}, &text), 0) << text;
  EXPECT_EQ(ReadFile(target.file("a.jpg")), photo);
  // An existing file is never replaced by a recovery.
  EXPECT_EQ(RunProbe({"recover", image, "--deep-record", record.JsonData(), "--out", target.file("a.jpg")}, &text), 1);
  EXPECT_NE(text.find("文件打开失败"), std::string::npos) << text;
  EXPECT_EQ(RunProbe({"preview", image, "--deep-record", record.JsonData(), "--out", target.file("p.jpg")}, &text), 0) << text;
  EXPECT_GT(fs::file_size(target.file("p.jpg")), 0u);
  std::vector<std::string> left = target.Left();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.jpg", "p.jpg"}));
}

const FailureCase kFailures[] = {
    {"RecoverCarvedFullOnTheWay", "recover", false, Fault::FullOnTheWay, "is full"},
    {"RecoverCarvedFull", "recover", false, Fault::Full, "is full"},
    {"RecoverCarvedReadFails", "recover", false, Fault::ReadFails, "数据读取失败"},
    {"RecoverDeletedFullOnTheWay", "recover", true, Fault::FullOnTheWay, "is full"},
    {"RecoverDeletedReadFails", "recover", true, Fault::ReadFails, "数据读取失败"},
    {"PreviewFull", "preview", false, Fault::Full, "is full"},
    {"ThumbnailFull", "thumbnail", false, Fault::Full, "is full"},
};
INSTANTIATE_TEST_SUITE_P(Faults, ProbeFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrel::test
