#include "app/core/RecoveryPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <vector>

#include "platform/system/UserIdentity.h"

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

std::atomic<void (*)(int, const std::string&, bool)> g_beforeCommit{nullptr};

enum class Copy { Done, Taken, Failed };

bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    length -= size_t(n);
  }
  return true;
}

// Copies the file `from` of `dirFd` into the new file `to` (O_EXCL: never one that is
// there), synced. Taken: `to` exists. Failed (`error` set): what was made of `to` is
// removed again, when the name still holds that very file.
Copy CopyToNewName(int dirFd, const std::string& from, const std::string& to, int& error) {
  const int in = ::openat(dirFd, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    error = errno;
    return Copy::Failed;
  }
  const int out = ::openat(dirFd, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    error = errno;
    ::close(in);
    return error == EEXIST ? Copy::Taken : Copy::Failed;
  }
  struct stat made {};
  bool ok = ::fstat(out, &made) == 0;
  std::vector<char> buffer(1 << 20);
  while (ok) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = WriteAll(out, buffer.data(), size_t(n));
  }
  if (ok && sys::SyncSavedFile(out) != 0) ok = false;
  if (!ok) error = errno;
  if (::close(out) != 0 && ok && errno != EINTR) {
    ok = false;
    error = errno;
  }
  ::close(in);
  if (ok) return Copy::Done;
  if (error == 0) error = EIO;
  struct stat now {};
  if (made.st_ino != 0 && ::fstatat(dirFd, to.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == made.st_dev &&
      now.st_ino == made.st_ino)
    ::unlinkat(dirFd, to.c_str(), 0);
  return Copy::Failed;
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
  std::optional<sys::UserIdentity> as;
  if (owner && !as.emplace(*owner).active()) return -1;
  int fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
  for (const std::string& c : components) {
    if (fd < 0) return -1;
    if (c.empty() || c == "." || c == ".." || c.find('/') != std::string::npos) {
      ::close(fd);
      return -1;
    }
    if (::mkdirat(fd, c.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    const int next = ::openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(fd);
    errno = error;
    fd = next;
  }
  return fd;
}

int OpenTargetFolder(const std::string& path, const sys::UserAccount* owner) {
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::optional<sys::UserIdentity> as;
  if (owner && !as.emplace(*owner).active()) {
    errno = EPERM;
    return -1;
  }
  // Component by component from the top: existing folders are entered as named (links
  // followed, with the user's own rights), missing ones made and entered without.
  int fd = ::open(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t pos = 0;
  while (fd >= 0 && pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string c = path.substr(pos, end - pos);
    pos = end + 1;
    if (c.empty() || c == ".") continue;
    int next = ::openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && c != "..") {
      if (::mkdirat(fd, c.c_str(), kFolderMode) == 0 || errno == EEXIST)
        next = ::openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    fd = next;
  }
  return fd;
}

std::optional<std::string> FreeName(int dirFd, const std::string& fileName) {
  std::string base, ext;
  SplitName(fileName, base, ext);
  // A name whose only dot starts it (".bashrc") has no extension and no dot to keep:
  // it stays whole, numbered at its end.
  const bool whole = !fileName.empty() && fileName[0] == '.' && ext.empty();
  const std::string dot = whole ? "" : ".";
  struct stat st {};
  for (int i = 0; i <= 100000; ++i) {
    const std::string candidate = i == 0 ? base + dot + ext : base + "(" + std::to_string(i) + ")" + dot + ext;
    if (::fstatat(dirFd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> PartialName(int dirFd, const std::string& fileName) {
  std::random_device random;
  struct stat st {};
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string candidate = "." + fileName.substr(0, CutAt(fileName, 200)) + "." +
                                  std::to_string(random() % 1000000000u) + ".part";
    if (::fstatat(dirFd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> CommitPartial(int dirFd, const std::string& partial, const std::string& fileName,
                                         int& error, bool exactName) {
  error = 0;
  const int fd = ::openat(dirFd, partial.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  // Whatever the target still holds back (delayed allocation, a network file system)
  // fails here rather than after the file carries its real name.
  if (sys::SyncSavedFile(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) {
    ::unlinkat(dirFd, partial.c_str(), 0);
    return std::nullopt;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto name = exactName ? std::optional<std::string>(fileName) : FreeName(dirFd, fileName);
    if (!name) break;
    if (exactName && attempt > 0) break;
    if (const auto hook = g_beforeCommit.load()) hook(dirFd, *name, false);
    if (::renameat2(dirFd, partial.c_str(), dirFd, name->c_str(), RENAME_NOREPLACE) == 0) return name;
    if (errno == EEXIST) continue;  // taken meanwhile: the next free name
    if (errno != EINVAL && errno != ENOSYS) {
      error = errno;
      break;
    }
    // No RENAME_NOREPLACE here: a hard link never replaces either.
    if (::linkat(dirFd, partial.c_str(), dirFd, name->c_str(), 0) == 0) {
      ::unlinkat(dirFd, partial.c_str(), 0);
      return name;
    }
    if (errno == EEXIST) continue;
    // Neither (exFAT and FAT through FUSE, some network file systems): a plain rename
    // would replace a file made at the name since it was seen free. The name is made
    // new instead and the bytes copied into it.
    if (const auto hook = g_beforeCommit.load()) hook(dirFd, *name, true);
    const Copy copied = CopyToNewName(dirFd, partial, *name, error);
    if (copied == Copy::Taken) continue;
    if (copied == Copy::Failed) break;
    ::unlinkat(dirFd, partial.c_str(), 0);
    return name;
  }
  if (error == 0) error = EEXIST;
  ::unlinkat(dirFd, partial.c_str(), 0);
  return std::nullopt;
}

void SetBeforeCommitForTesting(void (*hook)(int dirFd, const std::string& name, bool fallback)) {
  g_beforeCommit = hook;
}

std::string PathInFolder(int dirFd, const std::string& name) {
  return "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
}

}  // namespace tovrel::recovery_paths
