// What a child of the program holds: /dev/null or a pipe of ours for standard input,
// output and error, never the program's log, and no other descriptor, even one a
// library opened without close-on-exec.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "TempDir.h"
#include "platform/desktop/OpenUrl.h"
#include "platform/desktop/Process.h"

namespace tovrel::sys {
namespace {

using namespace std::chrono_literals;

// A process holding what the root window must not hand its children: standard output
// and error on the log, inheritable, and a /dev/null and a pipe opened without
// close-on-exec.
class LeakyProgram {
 public:
  explicit LeakyProgram(const std::string& log) {
    std::fflush(stdout);
    std::fflush(stderr);
    m_out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 10);
    m_err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    m_null = ::open("/dev/null", O_RDONLY);
    if (::pipe(m_pipe) != 0) m_pipe[0] = m_pipe[1] = -1;
  }
  ~LeakyProgram() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(m_out, STDOUT_FILENO);
    ::dup2(m_err, STDERR_FILENO);
    for (int fd : {m_out, m_err, m_null, m_pipe[0], m_pipe[1]})
      if (fd >= 0) ::close(fd);
  }

 private:
  int m_out = -1, m_err = -1, m_null = -1;
  int m_pipe[2] = {-1, -1};
};

// Descriptor → what it names, of a running process.
std::map<int, std::string> DescriptorsOf(pid_t pid) {
  std::map<int, std::string> open;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code gone;
    const auto target = std::filesystem::read_symlink(entry.path(), gone);
    if (!gone) open[std::stoi(entry.path().filename().string())] = target.string();
  }
  return open;
}

// Whether a process waits in a sleep: past its start, in which the loader and the locale
// hold files open for a moment.
bool Sleeping(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  in >> number;
  return number == SYS_clock_nanosleep || number == SYS_nanosleep;
}

// The descriptors of a child once it runs `program` (after its exec) and sleeps there.
std::map<int, std::string> DescriptorsOnceSleeping(pid_t pid, const std::string& program) {
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == program && Sleeping(pid))
      return DescriptorsOf(pid);
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

struct ChildCase {
  const char* name;
  // Starts a child in the leaky program; its descriptors as it runs.
  std::function<std::map<int, std::string>()> run;
  const char* output;  // what its standard output names: "/dev/null" or "pipe:"
};

void PrintTo(const ChildCase& c, std::ostream* out) { *out << c.name; }

class ChildDescriptors : public ::testing::TestWithParam<ChildCase> {};

TEST_P(ChildDescriptors, OnlyNullOrOurPipeNeverTheLog) {
  fixtures::TempDir dir("tovrel-children");
  const std::string log = dir.file("program.log");
  std::map<int, std::string> open;
  {
    LeakyProgram program(log);
    open = GetParam().run();
  }
  ASSERT_EQ(open.size(), 3u) << ::testing::PrintToString(open);
  EXPECT_EQ(open[0], "/dev/null");
  EXPECT_EQ(open[1].rfind(GetParam().output, 0), 0u) << open[1];
  EXPECT_EQ(open[2], "/dev/null");
}

const std::string kSleep = std::filesystem::canonical("/bin/sleep").string();

INSTANTIATE_TEST_SUITE_P(
    Starters, ChildDescriptors,
    ::testing::Values(
        // The browser opener's command, run as the program runs it.
        ChildCase{"OpenCommand",
                  [] {
                    OpenCommand command{QString::fromStdString(kSleep), {QStringLiteral("30")}, QProcessEnvironment()};
                    const pid_t pid = StartOpenCommand(command);
                    if (pid <= 0) return std::map<int, std::string>{};
                    auto open = DescriptorsOnceSleeping(pid, kSleep);
                    ::kill(pid, SIGKILL);
                    return open;
                  },
                  "/dev/null"},
        ChildCase{"Detached",
                  [] {
                    const pid_t pid = SpawnDetached({kSleep, "30"});
                    if (pid <= 0) return std::map<int, std::string>{};
                    auto open = DescriptorsOnceSleeping(pid, kSleep);
                    ::kill(pid, SIGKILL);
                    return open;
                  },
                  "/dev/null"},
        // A captured child lists its own descriptors.
        ChildCase{"Captured",
                  [] {
                    std::map<int, std::string> open;
                    const auto out = RunCapture({"/usr/bin/find", "/proc/self/fd/", "-mindepth", "1", "-maxdepth", "1",
                                                 "-printf", "%f %l\\n"});
                    std::istringstream lines(out.value_or(""));
                    int fd;
                    std::string target;
                    while (lines >> fd >> target) open[fd] = target;
                    // find's own handles: where it started and the folder it lists
                    const std::string here = std::filesystem::current_path().string();
                    for (auto it = open.begin(); it != open.end();)
                      it = it->second.rfind("/proc/", 0) == 0 || it->second == here ? open.erase(it) : std::next(it);
                    return open;
                  },
                  "pipe:"}),
    [](const auto& info) { return std::string(info.param.name); });

// The X authority the launcher hands over as a descriptor reaches the browser opener
// as one, under the name its environment gives, and nothing else of ours does.
TEST(ChildAuthority, TheHandedXAuthorityIsTheOneExtraDescriptor) {
  fixtures::TempDir dir("tovrel-children");
  const std::string out = dir.file("seen");
  const int memory = ::memfd_create("xauthority", MFD_CLOEXEC);
  ASSERT_GE(memory, 0);
  ASSERT_EQ(::write(memory, "cookie", 6), 6);
  QProcessEnvironment env;
  env.insert(QStringLiteral("XAUTHORITY"), QStringLiteral("/proc/self/fd/%1").arg(memory));
  const std::string script = "printf '%s ' \"$XAUTHORITY\" > " + out + ".part; cat \"$XAUTHORITY\" >> " + out +
                             ".part; ls /proc/self/fd | wc -l >> " + out + ".part; mv " + out + ".part " + out;
  OpenCommand command{QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromStdString(script)}, env};
  ASSERT_GT(StartOpenCommand(command), 0);
  ::close(memory);
  std::string seen;
  for (int i = 0; i < 500 && seen.empty(); ++i) {
    std::ifstream file(out);
    std::getline(file, seen, '\0');
    if (seen.empty()) std::this_thread::sleep_for(10ms);
  }
  // ls sees 0-2, the authority and its own folder.
  EXPECT_EQ(seen, "/proc/self/fd/3 cookie5\n");
}

}  // namespace
}  // namespace tovrel::sys
