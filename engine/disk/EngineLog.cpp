/*
 * Formats each diagnostic straight into one shared stream and flushes it under a mutex, so
 * messages from several threads stay whole and the stream can be swapped between two of them.
 */
#include "engine/disk/EngineLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace tovrel {
namespace {

std::mutex g_logMutex;
FILE* g_logFile = nullptr;  // null: standard error

}  // namespace

void EngineLog(const char* format, ...) {
  std::lock_guard lock(g_logMutex);
  FILE* out = g_logFile ? g_logFile : stderr;
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
  std::fflush(out);
}

// Takes no lock here: EngineLog locks the mutex, which is not recursive.
void LogVolumeRefusal(const char* volume, const std::string& device, const EngineError& error) {
  EngineLog("%s: %s refused: %s\n", volume, device.c_str(), error.text.c_str());
}

bool SetEngineLogFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  FILE* file = ::fdopen(fd, "a");
  if (!file) {
    ::close(fd);
    return false;
  }
  // Locked only once the new stream exists, so a failed open leaves the current one in use.
  std::lock_guard lock(g_logMutex);
  if (g_logFile) std::fclose(g_logFile);
  g_logFile = file;
  return true;
}

}  // namespace tovrel
