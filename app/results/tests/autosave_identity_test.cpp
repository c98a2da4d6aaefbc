// The autosave of a deep scan is written with the console user's rights: its folder
// swapped for a link to a root-owned folder in the middle of the scan takes nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/ScanRecord.h"
#include "tests/fixtures/Programs.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

std::string Probe() { return std::string(TOVREL_BIN_DIR) + "/tovrel-probe"; }

// The probe with its standard input and output on pipes, as the console user nobody.
struct ProbeProcess {
  explicit ProbeProcess(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::setenv("PKEXEC_UID", "65534", 1);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input = in[1];
    output = out[0];
  }
  ~ProbeProcess() {
    if (input >= 0) ::close(input);
    if (output >= 0) ::close(output);
    if (pid > 0 && status < 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool WaitForPause() {
    std::string text;
    char buf[256];
    ssize_t n;
    while (text.find("paused") == std::string::npos && (n = ::read(output, buf, sizeof buf)) > 0)
      text.append(buf, size_t(n));
    return text.find("paused") != std::string::npos;
  }
  int Resume() {
    if (::write(input, "go\n", 3) != 3) return -1;
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
    return status;
  }
  pid_t pid = -1;
  int input = -1, output = -1, status = -1;
};

TEST(AutosaveIdentity, AFolderSwappedForALinkMidScanTakesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const std::string work = tmp.path().toStdString();
  ASSERT_EQ(::chmod(work.c_str(), 0755), 0);
  // A small disk image with pictures ImageMagick made, one per MiB.
  const std::string image = work + "/disk.img", picture = work + "/a.jpg";
  ASSERT_EQ(fixtures::RunArgv({"/usr/bin/convert-im6.q16", "-seed", "3", "-size", "96x72", "plasma:fractal", picture}),
            0);
  std::ifstream in(picture, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  {
    std::ofstream disk(image, std::ios::binary);
    disk.seekp(8 << 20);
    disk.put('\0');
  }
  {
    std::fstream disk(image, std::ios::in | std::ios::out | std::ios::binary);
    for (int i = 0; i < 6; ++i) {
      disk.seekp(std::streamoff(i) * (1 << 20) + 4096);
      disk.write(bytes.data(), std::streamsize(bytes.size()));
    }
  }
  // The console user's cache folder, and a folder of root's the user may only read.
  const std::string home = work + "/home", cache = home + "/.cache/com.Tovrel.data.recovery";
  fs::create_directories(cache);
  for (const std::string& p : {home, home + "/.cache", cache}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  const std::string rootOwned = work + "/root-owned";
  ASSERT_EQ(::mkdir(rootOwned.c_str(), 0755), 0);
  const std::string record = cache + "/disk";

  ProbeProcess probe({Probe(), "session", "deep", image, "--autosave", record, "--pause-at", "0"});
  ASSERT_TRUE(probe.WaitForPause());
  // The record written at the pause is the user's.
  struct stat st {};
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  const auto paused = scan_record::ReadRecordFile(record);
  ASSERT_TRUE(paused);

  // The folder swapped for a link to root's folder while the scan runs on.
  fs::rename(cache, cache + ".real");
  fs::create_directory_symlink(rootOwned, cache);
  EXPECT_EQ(probe.Resume(), 1);  // the final write fails
  EXPECT_TRUE(fs::is_empty(rootOwned));
  // The real folder keeps the record of the pause, and nothing else.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(cache + ".real")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"disk"});
}

}  // namespace
}  // namespace tovrel
