// The probe's --out files (preview, thumbnail, recover): never reached through a planted
// link, never anything but a regular file, and written with the rights of the user who
// called the probe through sudo or pkexec.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/disk/NSDeepScanFileModel.h"
#include "engine/deepscan/tests/deepscan_support.h"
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
  ASSERT_TRUE(person->made());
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

}  // namespace
}  // namespace tovrel::test
