#pragma once
// Facts about this machine, read from the kernel's and the distribution's own files.
// Each reader has a pure parser over the file's text, so damaged or unusual contents
// are tested directly.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrel::sys {

struct OsRelease {
  std::string name;        // NAME
  std::string versionId;   // VERSION_ID
  std::string prettyName;  // PRETTY_NAME
};

// os-release(5) text: KEY=value lines, values optionally quoted with " or ', with
// backslash escapes inside double quotes.
OsRelease ParseOsRelease(std::string_view text);
// /etc/os-release, else /usr/lib/os-release.
std::optional<OsRelease> ReadOsRelease();
// The product version text: VERSION_ID, else PRETTY_NAME, else NAME; empty if none.
std::string OsVersionText(const OsRelease& release);

// The first "model name" of /proc/cpuinfo text (trimmed); else the first "Hardware"
// or "Processor" line (other architectures); empty when there is none.
std::string ParseCpuInfo(std::string_view text);
std::string ReadCpuModel();

struct MemoryInfo {
  uint64_t total = 0;  // bytes
  uint64_t free = 0;   // available bytes (MemAvailable, else MemFree + Buffers + Cached)
  uint64_t used = 0;   // total - free
};
std::optional<MemoryInfo> ParseMemInfo(std::string_view text);
std::optional<MemoryInfo> ReadMemoryInfo();

using MacAddress = std::array<uint8_t, 6>;
// "aa:bb:cc:dd:ee:ff" (case-insensitive hex), nothing else.
std::optional<MacAddress> ParseMacAddress(std::string_view text);
// The interface of the IPv4 default route in /proc/net/route text, if any.
std::optional<std::string> ParseDefaultRouteInterface(std::string_view text);
// Hardware address of the primary network interface: the default route's interface
// when it has a non-zero Ethernet address, else the first (by name) physical Ethernet
// interface with one, else the first non-loopback interface with one. `netRoot` is
// /sys/class/net and `routeFile` /proc/net/route unless a test gives others.
std::optional<MacAddress> PrimaryMacAddress(const std::string& netRoot = "/sys/class/net",
                                            const std::string& routeFile = "/proc/net/route");

// Whole small text file (bounded), never through a final link; nullopt on failure.
std::optional<std::string> ReadSmallFile(const std::string& path, size_t maxBytes = 1u << 20);

}  // namespace tovrel::sys
