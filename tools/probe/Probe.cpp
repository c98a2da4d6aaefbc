// Shared pieces of the developer probe's programs: the command line and the output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>

#include "engine/disk/JsonText.h"
#include "platform/disks/VolumeProbe.h"
#include "platform/system/UserIdentity.h"
#include "tools/probe/Probe.h"

namespace tovrel::probe {

namespace {

// SOURCE may be an image path relative to the working directory; the device layer
// takes absolute paths or plain kernel device names, so a relative path is made
// absolute. A bare name is a device name unless a regular file of that name is here.
std::string ResolveSource(const std::string& source) {
  namespace fs = std::filesystem;
  if (source.empty() || source.front() == '/') return source;
  std::error_code ec;
  if (source.find('/') == std::string::npos && !fs::is_regular_file(source, ec)) return source;
  const fs::path absolute = fs::absolute(source, ec);
  return ec ? source : absolute.lexically_normal().string();
}

}  // namespace

void Usage() {
  std::fputs(
      "usage:\n"
      "  tovrel-probe scan deleted|formatted SOURCE [--kind ntfs|exfat|msdos|hfs] [--type \"MS-DOS (FAT32)\"] [--root DIR]\n"
      "  tovrel-probe scan deep SOURCE [--start BYTES] [--end BYTES] [--categories IMAGE,DOCUMENT,...]\n"
      "                                [--types FILE_TYPE_JPG,...] [--read-block N] [--scan-block N]\n"
      "  tovrel-probe recover SOURCE --record JSON --out PATH [--kind K --type T] [--mode 1|2]\n"
      "  tovrel-probe recover SOURCE --deep-record JSON --out PATH\n"
      "  tovrel-probe disks [--watch] [--seconds N]\n"
      "  tovrel-probe session deleted|formatted|deep SOURCE [scan options] [--all] [--export FILE]\n"
      "                      [--autosave FILE [--pause-at BYTES [--hold-write]]] [--media-name NAME] [--service] [--records]\n"
      "  tovrel-probe session import FILE [--source SOURCE] [--root DIR] [--read-block N] [--scan-block N]\n"
      "                      [--export FILE] [--autosave FILE] [--service] [--records]\n"
      "  tovrel-probe rtf FILE\n"
      "  tovrel-probe preview SOURCE (--record JSON [--kind K] | --deep-record JSON) [--out PATH]\n"
      "  tovrel-probe thumbnail SOURCE (--record JSON [--kind K] | --deep-record JSON) --out PNG\n",
      stderr);
}

bool ParseCommandLine(int argc, char** argv, Args& args) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word.rfind("--", 0) == 0 && word.size() > 2) {
      std::string name = word.substr(2);
      if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) args.options[name] = argv[++i];
      else args.options[name] = "1";
    } else if (args.options.empty()) {
      args.positional.push_back(word);
    } else {
      Usage();
      return false;
    }
  }
  // The last word of every command but disks is its source or input file.
  if (args.positional.size() >= 2 && args.positional[0] != "disks")
    args.positional.back() = ResolveSource(args.positional.back());
  return true;
}

bool IsSessionCommand(const Args& args) {
  const auto& p = args.positional;
  return p.size() == 3 && p[0] == "session" &&
         (p[1] == "deleted" || p[1] == "formatted" || p[1] == "deep" || p[1] == "import");
}

bool ParseU64(const std::string& text, uint64_t& out) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = uint64_t(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

bool ResolveKind(const Args& args, const std::string& source, std::string& kind, std::string& type) {
  auto k = args.option("kind");
  auto t = args.option("type");
  if (k) {
    kind = *k;
    type = t.value_or("");
    if (kind == "msdos" && type.empty()) {
      // The FAT width comes from the volume itself.
      if (auto info = disks::ProbeVolume(source); info && info->kind == "msdos") type = info->type;
    }
    return true;
  }
  auto info = disks::ProbeVolume(source);
  if (!info || info->kind.empty()) return false;
  kind = info->kind;
  type = t.value_or(info->type);
  return true;
}

std::optional<sys::UserAccount> OutputWriter() {
  if (!std::getenv("PKEXEC_UID") && !std::getenv("SUDO_UID")) return std::nullopt;
  sys::ConsoleUserSources sources = sys::ConsoleUserSources::System();
  sources.seatFile.clear();  // the caller, not whoever sits at the console
  return sys::ResolveConsoleUser(sources);
}

int OutputFile::Open(const std::string& path, bool replace) {
  Abandon();
  m_replace = replace;
  const size_t slash = path.rfind('/');
  m_folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  m_name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (m_name.empty() || m_name == "." || m_name == "..") return EINVAL;
  std::optional<sys::UserIdentity> as;
  if (m_writer && !as.emplace(*m_writer).active()) return EPERM;
  m_dirFd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_dirFd < 0) return errno;
  struct stat st {};
  if (::fstatat(m_dirFd, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (!replace) return EEXIST;
    // Replaced only where the writer may write the file itself.
    const int fd = ::openat(m_dirFd, m_name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? EINVAL : errno;
    ::close(fd);
  } else if (errno != ENOENT) {
    return errno;
  }
  // A name free now; the engine or Write makes the file exclusively, so a name taken
  // meanwhile fails the create instead of being reused.
  std::random_device random;
  m_partial = "." + m_name.substr(0, 200) + "." + std::to_string(random()) + ".part";
  return 0;
}

std::string OutputFile::PartialPath() const { return "/proc/self/fd/" + std::to_string(m_dirFd) + "/" + m_partial; }

int OutputFile::Write(const std::vector<uint8_t>& bytes) {
  std::optional<sys::UserIdentity> as;
  if (m_writer && !as.emplace(*m_writer).active()) return EPERM;
  const int fd = ::openat(m_dirFd, m_partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    m_partial.clear();  // not ours
    return error;
  }
  int error = 0;
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += size_t(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

int OutputFile::Commit() {
  if (m_dirFd < 0 || m_partial.empty()) return EINVAL;
  int error = 0;
  {
    std::optional<sys::UserIdentity> as;
    if (m_writer && !as.emplace(*m_writer).active()) return EPERM;
    struct stat st {};
    if (::fstatat(m_dirFd, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
      error = EINVAL;  // put there meanwhile: left alone
    } else if (m_replace) {
      // Replaces the entry itself, never what a link put there meanwhile points to.
      if (::renameat(m_dirFd, m_partial.c_str(), m_dirFd, m_name.c_str()) != 0) error = errno;
    } else if (::renameat2(m_dirFd, m_partial.c_str(), m_dirFd, m_name.c_str(), RENAME_NOREPLACE) != 0) {
      error = errno;
      // File systems without the flag: a hard link takes only a free name too.
      if ((error == EINVAL || error == ENOSYS) && ::linkat(m_dirFd, m_partial.c_str(), m_dirFd, m_name.c_str(), 0) == 0) {
        ::unlinkat(m_dirFd, m_partial.c_str(), 0);
        error = 0;
      }
    }
  }
  if (error == 0) m_partial.clear();
  Abandon();
  return error;
}

void OutputFile::Abandon() {
  if (m_dirFd < 0) return;
  if (!m_partial.empty()) {
    std::optional<sys::UserIdentity> as;
    if (!m_writer || as.emplace(*m_writer).active()) ::unlinkat(m_dirFd, m_partial.c_str(), 0);
    m_partial.clear();
  }
  ::close(m_dirFd);
  m_dirFd = -1;
}

std::string TargetFailureText(int error, const std::string& folder) {
  // The recovery window's words (its "TargetFull", "TargetNotWritable" and
  // "TargetWriteFailed" texts) for the same errors.
  if (error == 0) return {};
  if (error == ENOSPC || error == EDQUOT) return "The target " + folder + " is full.";
  if (error == EACCES || error == EPERM) return "You do not have permission to save files in " + folder + ".";
  return "Writing to " + folder + " failed (" + std::strerror(error) + ").";
}

bool WriteOutputFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const auto writer = OutputWriter();
  if (writer && writer->noWriter) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), sys::kNoWriterMessage);
    return false;
  }
  OutputFile out(writer);
  int error = out.Open(path, /*replace=*/true);
  if (error == EINVAL) {
    std::fprintf(stderr, "cannot write %s: not a regular file\n", path.c_str());
    return false;
  }
  if (error == 0) error = out.Write(bytes);
  if (error == 0) error = out.Commit();
  if (error != 0) std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), TargetFailureText(error, out.Folder()).c_str());
  return error == 0;
}

void JsonLinesDelegate::ScanDeleteFileData(NSDeletedFileModelPtr file) {
  ++m_files;
  std::fputs(file->JsonData().c_str(), stdout);
  std::fputc('\n', stdout);
}

void JsonLinesDelegate::ScanDeepFileData(NSDeepScanFileModelPtr file) {
  ++m_files;
  std::fputs(file->JsonData().c_str(), stdout);
  std::fputc('\n', stdout);
}

void JsonLinesDelegate::ScanProgress(uint64_t current, uint64_t end, const std::optional<std::string>& path) {
  // Every report would flood the terminal; one in 256 is enough to watch a scan.
  if ((m_progressReports++ & 255) == 0)
    std::fprintf(stderr, "progress %llu/%llu %s\n", (unsigned long long)current, (unsigned long long)end,
                 path ? path->c_str() : "");
}

void JsonLinesDelegate::ScanComplete() {
  m_completed = true;
  std::fflush(stdout);
  std::fprintf(stderr, "ScanComplete\n");
}

void JsonLinesDelegate::ScanFailure(const std::optional<std::string>& message) {
  m_failed = true;
  std::fflush(stdout);
  std::fprintf(stderr, "ScanFailure: %s\n", message ? message->c_str() : "(null)");
  if (message && *message == kScanFailureCutShort)
    std::fprintf(stderr, "cut short: the volume runs past the end of the device; %zu files found before it\n",
                 m_files);
}

}  // namespace tovrel::probe
