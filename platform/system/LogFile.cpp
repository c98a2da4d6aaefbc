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

std::optional<std::string> RedirectStdStreamsToLog(const std::string& folder, std::time_t moment) {
  if (folder.empty()) return std::nullopt;
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  const std::string path = folder + "/" + LogFileStamp(moment) + ".log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::nullopt;
  struct stat fileStat {};
  if (::fstat(fd, &fileStat) != 0 || !S_ISREG(fileStat.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const bool ok = ::dup2(fd, STDOUT_FILENO) >= 0 && ::dup2(fd, STDERR_FILENO) >= 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  // A file is fully buffered by default; log lines should land as they are written.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return path;
}

}  // namespace tovrel::sys
