// Shared pieces of the developer probe's programs: the command line and the output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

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

bool WriteOutputFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const auto writer = OutputWriter();
  if (writer && writer->noWriter) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), sys::kNoWriterMessage);
    return false;
  }
  int fd = -1, error = 0;
  {
    std::optional<sys::UserIdentity> as;
    if (writer && !as.emplace(*writer).active()) {
      std::fprintf(stderr, "cannot write %s: cannot act as user %u\n", path.c_str(), unsigned(writer->uid));
      return false;
    }
    // O_NONBLOCK: a FIFO planted at the name does not hold the probe.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    error = errno;
  }
  if (fd < 0) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(error));
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    std::fprintf(stderr, "cannot write %s: not a regular file\n", path.c_str());
    return false;
  }
  bool ok = ::ftruncate(fd, 0) == 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(error));
  return ok;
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
