#include "app/core/RecoveryPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system/UserFiles.h"

namespace tovrel::recovery_paths {
namespace {

constexpr std::string_view kMiddleDot = "\xC2\xB7";  // U+00B7

// Length of `s` cut to at most `limit` bytes without splitting a UTF-8 sequence.
size_t CutAt(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s.size();
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

std::string SafeComponent(std::string_view name, bool hideDot) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u == 0x7F || c == '/' || c == '\\' ? '_' : c);
  }
  if (!out.empty() && out[0] == '.' && (hideDot || out == "." || out == ".."))
    out.replace(0, 1, kMiddleDot);
  if (out.size() > kMaxComponentBytes) {
    std::string base, ext;
    SplitName(out, base, ext);
    if (!ext.empty() && ext.size() + 1 <= kMaxComponentBytes / 4) {
      const size_t keep = CutAt(base, kMaxComponentBytes - ext.size() - 1);
      out = base.substr(0, keep) + "." + ext;
    } else {
      out.resize(CutAt(out, kMaxComponentBytes));
    }
  }
  if (out.empty()) out = "_";
  return out;
}

std::vector<std::string> SafeFolder(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find_first_of("/\\", start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.push_back(SafeComponent(path.substr(start, slash - start), true));
    start = slash + 1;
  }
  if (parts.size() > kMaxFolderDepth) parts.erase(parts.begin(), parts.end() - kMaxFolderDepth);
  return parts;
}

void SplitName(const std::string& fileName, std::string& base, std::string& extension) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    base = fileName;
    extension.clear();
  } else {
    base = fileName.substr(0, dot);
    extension = fileName.substr(dot + 1);
  }
}

int OpenFolderChain(int rootFd, const std::vector<std::string>& components, const sys::UserAccount* owner) {
  int fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
  for (const std::string& c : components) {
    if (fd < 0) return -1;
    if (c.empty() || c == "." || c == ".." || c.find('/') != std::string::npos) {
      ::close(fd);
      return -1;
    }
    const bool made = ::mkdirat(fd, c.c_str(), 0777) == 0;
    if (!made && errno != EEXIST) {
      ::close(fd);
      return -1;
    }
    const int next = ::openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
    if (made && owner && fd >= 0) sys::GiveToUser(fd, *owner);
  }
  return fd;
}

int OpenTargetFolder(const std::string& path, const sys::UserAccount* owner) {
  if (path.empty()) return -1;
  // Each missing folder from the top down; only those made here change hands.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) == 0 && owner) {
      const int fd = ::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      sys::GiveToUser(fd, *owner);
      if (fd >= 0) ::close(fd);
    }
    if (slash == std::string::npos) break;
  }
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::optional<std::string> FreeName(int dirFd, const std::string& fileName) {
  std::string base, ext;
  SplitName(fileName, base, ext);
  struct stat st {};
  for (int i = 0; i <= 100000; ++i) {
    const std::string candidate = i == 0 ? base + "." + ext : base + "(" + std::to_string(i) + ")." + ext;
    if (::fstatat(dirFd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return candidate;
  }
  return std::nullopt;
}

std::string PathInFolder(int dirFd, const std::string& name) {
  return "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
}

}  // namespace tovrel::recovery_paths
