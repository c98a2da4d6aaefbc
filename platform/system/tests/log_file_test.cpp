// The log names users' folders and files: 0600 in a 0700 folder, and no child the
// program starts inherits it (nor its standard input).
#include "platform/system/LogFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/fixtures/TempDir.h"

namespace tovrel::sys {
namespace {

// Uses lstat, so a symbolic link is judged itself, not its target. A failed lookup gives 0, which
// matches none of the modes expected below.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(LogFile, PrivateAndNotInherited) {
  fixtures::TempDir dir;
  const std::string folder = dir.file("Tovrel");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);  // as an earlier version left it
  // mkdir's mode is cut by the umask: under 077 the folder would start at 0700, and the later
  // check would pass with nothing tightened.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  const std::time_t moment = 1798675200;
  // The redirection replaces descriptors 0 to 2, so a child takes it and the test keeps its own
  // streams. The child clears its umask, so that 0600 and 0700 cannot come from it.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::umask(0);
    if (!RedirectStdStreamsToLog(folder, moment)) ::_exit(3);
    // The exit code names the stream: 12 means standard error lacks close-on-exec.
    for (int fd : {0, 1, 2})
      if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) ::_exit(10 + fd);
    char target[64] = {};
    if (::readlink("/proc/self/fd/0", target, sizeof target - 1) <= 0 || std::string(target) != "/dev/null")
      ::_exit(20);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(folder + "/" + LogFileStamp(moment) + ".log"), 0600u);
}

TEST(LogFile, FolderOfAnotherUserOrALinkIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  fixtures::TempDir dir;
  const std::string theirs = dir.file("theirs"), link = dir.file("link");
  ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::symlink(theirs.c_str(), link.c_str()), 0);
  EXPECT_LT(OpenPrivateFolder(theirs), 0);
  EXPECT_LT(OpenPrivateFolder(link), 0);
  // The refused attempts must also leave the folder's mode as it was.
  EXPECT_EQ(ModeOf(theirs), 0755u);
}

}  // namespace
}  // namespace tovrel::sys
