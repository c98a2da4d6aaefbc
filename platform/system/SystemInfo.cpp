/*
 * Reads small text files from /etc, /proc and /sys and turns them into the distribution's version,
 * processor model, memory figures and a network hardware address. The Read functions and
 * PrimaryMacAddress fetch text through ReadSmallFile and hand it to a parser that does no file
 * access of its own. The line-based parsers share ForEachLine and Trim, and skip lines they cannot
 * use instead of failing. Nothing is cached or kept between calls, so each call reads the files
 * again and no order of calls is needed.
 */
#include "platform/system/SystemInfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

namespace tovrel::sys {

namespace {

// The result is a view into the caller's text, so it must not outlive that text. Input of nothing
// but blanks gives an empty view.
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Passes each line without its '\n'; a '\r' stays for the callee to trim. "a\n\nb" gives "a", ""
// and "b", while a final newline adds no empty line. The callback cannot stop the walk, so callers
// that want the first match must ignore later lines themselves.
template <typename F>
void ForEachLine(std::string_view text, F&& f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    f(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

std::string Unquote(std::string_view v) {
  v = Trim(v);
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
      // The bound keeps an escape from consuming the closing quote: in "a\"b" the backslash is
      // dropped and the inner quote kept, but a backslash right before the closing quote stays as
      // an ordinary character.
      if (v[i] == '\\' && i + 2 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

// The name becomes a path component under netRoot, so a slash or a dot name would lead to another
// folder. Linux interface names hold at most 15 characters, since the kernel's 16 bytes include
// the terminating NUL.
bool ValidInterfaceName(std::string_view name) {
  return !name.empty() && name.size() < 16 && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> ReadSmallFile(const std::string& path, size_t maxBytes) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the fstat check then turns
  // away everything but regular files. O_NOFOLLOW covers the last path component only, so linked
  // folders such as those in /sys/class/net still work.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // /proc and /sys files report size 0 or 4096: read until the end, within the bound.
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Checked before appending, so a file of exactly maxBytes passes and one byte more gives
    // nullopt rather than a truncated text.
    if (text.size() + static_cast<size_t>(n) > maxBytes) {
      ::close(fd);
      return std::nullopt;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

OsRelease ParseOsRelease(std::string_view text) {
  OsRelease out;
  ForEachLine(text, [&](std::string_view line) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') return;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string value = Unquote(line.substr(eq + 1));
    // A key that appears twice keeps its last value.
    if (key == "NAME") out.name = value;
    else if (key == "VERSION_ID") out.versionId = value;
    else if (key == "PRETTY_NAME") out.prettyName = value;
  });
  return out;
}

std::optional<OsRelease> ReadOsRelease() {
  // /etc/os-release is normally a link into /usr/lib: follow it here (root-owned).
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    char resolved[PATH_MAX];
    // ReadSmallFile refuses a final link, so the path has to be resolved first.
    if (!::realpath(path, resolved)) continue;
    if (auto text = ReadSmallFile(resolved, 64 * 1024)) return ParseOsRelease(*text);
  }
  return std::nullopt;
}

std::string OsVersionText(const OsRelease& release) {
  if (!release.versionId.empty()) return release.versionId;
  if (!release.prettyName.empty()) return release.prettyName;
  return release.name;
}

std::string ParseCpuInfo(std::string_view text) {
  std::string fallback;
  std::string model;
  ForEachLine(text, [&](std::string_view line) {
    // Once a model is found, the blocks of the remaining processors are passed over.
    if (!model.empty()) return;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view key = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (value.empty()) return;
    if (key == "model name") model = std::string(value);
    else if (fallback.empty() && (key == "Hardware" || key == "Processor")) fallback = std::string(value);
  });
  return model.empty() ? fallback : model;
}

std::string ReadCpuModel() {
  // The text repeats a block per logical processor, so large machines need more than the default
  // bound of 1 MiB.
  const auto text = ReadSmallFile("/proc/cpuinfo", 16u << 20);
  return text ? ParseCpuInfo(*text) : std::string();
}

// Values come out in bytes: "MemTotal: 16 kB" gives 16384. A line with a malformed or overflowing
// number, or another unit, counts as absent; without a usable MemTotal the whole result is
// nullopt.
std::optional<MemoryInfo> ParseMemInfo(std::string_view text) {
  std::optional<uint64_t> total, available, memFree, buffers, cached;
  ForEachLine(text, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view key = line.substr(0, colon);
    std::string_view rest = Trim(line.substr(colon + 1));
    uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc()) return;
    const std::string_view unit = Trim(rest.substr(static_cast<size_t>(ptr - rest.data())));
    if (unit == "kB") {
      if (value > UINT64_MAX / 1024) return;
      value *= 1024;
    } else if (!unit.empty()) {
      return;
    }
    if (key == "MemTotal") total = value;
    else if (key == "MemAvailable") available = value;
    else if (key == "MemFree") memFree = value;
    else if (key == "Buffers") buffers = value;
    else if (key == "Cached") cached = value;
  });
  if (!total) return std::nullopt;
  MemoryInfo info;
  info.total = *total;
  if (available) {
    info.free = *available;
  } else {
    info.free = memFree.value_or(0);
    // Each addition is capped at the room left below UINT64_MAX, so absurd figures saturate
    // instead of wrapping round to a small sum.
    info.free += std::min<uint64_t>(buffers.value_or(0), UINT64_MAX - info.free);
    info.free += std::min<uint64_t>(cached.value_or(0), UINT64_MAX - info.free);
  }
  // Keeps the unsigned subtraction below from wrapping: with total 1000 and available 1200, free
  // becomes 1000 and used 0.
  info.free = std::min(info.free, info.total);
  info.used = info.total - info.free;
  return info;
}

std::optional<MemoryInfo> ReadMemoryInfo() {
  const auto text = ReadSmallFile("/proc/meminfo");
  return text ? ParseMemInfo(*text) : std::nullopt;
}

std::optional<MacAddress> ParseMacAddress(std::string_view text) {
  text = Trim(text);
  // Six pairs of digits and five colons make 17 characters, which also rules out longer hardware
  // addresses. Pair i starts at i * 3, so pair 1 is at 3 and 4 with its colon at 5.
  if (text.size() != 17) return std::nullopt;
  MacAddress out{};
  for (size_t i = 0; i < 6; ++i) {
    const std::string_view pair = text.substr(i * 3, 2);
    if (i < 5 && text[i * 3 + 2] != ':') return std::nullopt;
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(pair.data(), pair.data() + 2, value, 16);
    // from_chars stops at the first character that is not a digit, so "1g" would parse as 1; the
    // pointer check demands that both characters were used.
    if (ec != std::errc() || ptr != pair.data() + 2) return std::nullopt;
    out[i] = static_cast<uint8_t>(value);
  }
  return out;
}

// Fields used are the interface (0), the destination (1) and the hexadecimal flags (3). The first
// matching line in file order wins, with no comparison of metrics.
std::optional<std::string> ParseDefaultRouteInterface(std::string_view text) {
  std::optional<std::string> found;
  bool header = true;
  ForEachLine(text, [&](std::string_view line) {
    if (header) {
      header = false;
      return;
    }
    if (found) return;
    std::vector<std::string_view> fields;
    size_t pos = 0;
    while (pos < line.size() && fields.size() < 8) {
      const auto start = line.find_first_not_of(" \t", pos);
      if (start == std::string_view::npos) break;
      auto end = line.find_first_of(" \t", start);
      if (end == std::string_view::npos) end = line.size();
      fields.push_back(line.substr(start, end - start));
      pos = end;
    }
    if (fields.size() < 4) return;
    // Stays 0 when the field does not parse, so such a line fails the RTF_UP test.
    unsigned flags = 0;
    std::from_chars(fields[3].data(), fields[3].data() + fields[3].size(), flags, 16);
    // Destination 0.0.0.0 and RTF_UP.
    if (fields[1] == "00000000" && (flags & 0x1) && ValidInterfaceName(fields[0])) found = std::string(fields[0]);
  });
  return found;
}

// Tries three choices in turn, each looser than the one before; a missing route file or an
// unusable default interface simply falls through to the folder scan.
std::optional<MacAddress> PrimaryMacAddress(const std::string& netRoot, const std::string& routeFile) {
  auto addressOf = [&](const std::string& name) -> std::optional<MacAddress> {
    if (!ValidInterfaceName(name)) return std::nullopt;
    const auto text = ReadSmallFile(netRoot + "/" + name + "/address", 256);
    if (!text) return std::nullopt;
    auto mac = ParseMacAddress(*text);
    // An all-zero address identifies no hardware, so the search goes on to the next interface.
    if (!mac || *mac == MacAddress{}) return std::nullopt;
    return mac;
  };
  auto isEthernet = [&](const std::string& name) {
    // The kernel ends the value with a newline, hence the Trim before comparing.
    const auto type = ReadSmallFile(netRoot + "/" + name + "/type", 64);
    return type && Trim(*type) == "1";
  };
  if (const auto route = ReadSmallFile(routeFile)) {
    if (const auto iface = ParseDefaultRouteInterface(*route)) {
      if (isEthernet(*iface))
        if (auto mac = addressOf(*iface)) return mac;
    }
  }
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(netRoot.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && name != "lo" && ValidInterfaceName(name)) names.push_back(name);
      if (names.size() > 4096) break;
    }
    ::closedir(dir);
  }
  // readdir promises no order; sorting makes the choice repeatable while the set of interfaces
  // stays the same.
  std::sort(names.begin(), names.end());
  // Interfaces backed by hardware have a "device" entry in sysfs, while purely virtual ones such
  // as bridges do not.
  auto isPhysical = [&](const std::string& name) {
    struct stat st {};
    return ::stat((netRoot + "/" + name + "/device").c_str(), &st) == 0;
  };
  for (const auto& name : names)
    if (isEthernet(name) && isPhysical(name))
      if (auto mac = addressOf(name)) return mac;
  // Last resort: neither the type nor a device entry is required, so a virtual interface's address
  // may be returned here.
  for (const auto& name : names)
    if (auto mac = addressOf(name)) return mac;
  return std::nullopt;
}

}  // namespace tovrel::sys
