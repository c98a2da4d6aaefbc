#include "platform/system/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tovrel::sys {

std::string LogFileStamp(std::time_t moment) {
  std::tm local {};
  ::localtime_r(&moment, &local);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

int OpenPrivateFolder(const std::string& folder) {
  if (folder.empty()) return -1;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // A folder of an earlier version (0755) is closed; one that is not ours is refused.
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() ||
      ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<std::string> RedirectStdStreamsToLog(const std::string& folder, std::time_t moment) {
  const int dir = OpenPrivateFolder(folder);
  if (dir < 0) return std::nullopt;
  const std::string name = LogFileStamp(moment) + ".log";
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  ::close(dir);
  if (fd < 0) return std::nullopt;
  struct stat fileStat {};
  if (::fstat(fd, &fileStat) != 0 || !S_ISREG(fileStat.st_mode) ||
      ((fileStat.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
    ::close(fd);
    return std::nullopt;
  }
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::fflush(stdout);
  std::fflush(stderr);
  // Close-on-exec copies: a child started by this process gets only what it is handed.
  const bool ok = null >= 0 && ::dup3(null, STDIN_FILENO, O_CLOEXEC) >= 0 &&
                  ::dup3(fd, STDOUT_FILENO, O_CLOEXEC) >= 0 && ::dup3(fd, STDERR_FILENO, O_CLOEXEC) >= 0;
  ::close(fd);
  if (null >= 0) ::close(null);
  if (!ok) return std::nullopt;
  // A file is fully buffered by default; log lines should land as they are written.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return folder + "/" + name;
}

}  // namespace tovrel::sys
