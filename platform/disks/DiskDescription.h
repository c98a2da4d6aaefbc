#pragma once
// A disk description: the keyed values the disk layer reports for one disk or
// partition, under the DiskArbitration key names ("DAMediaBSDName", "DAMediaSize",
// "DAVolumeKind", ...). Absent keys are simply not in the map.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace tovrel::disks {

using DiskValue = std::variant<bool, int64_t, uint64_t, double, std::string>;
using DiskDescription = std::map<std::string, DiskValue>;

// Typed look-ups; nullopt when the key is absent or holds another type (numbers
// convert between the integer kinds when the value fits).
std::optional<std::string> DescriptionText(const DiskDescription& d, const std::string& key);
std::optional<bool> DescriptionBool(const DiskDescription& d, const std::string& key);
std::optional<int64_t> DescriptionInt(const DiskDescription& d, const std::string& key);
std::optional<uint64_t> DescriptionUInt(const DiskDescription& d, const std::string& key);
std::optional<double> DescriptionDouble(const DiskDescription& d, const std::string& key);

// One JSON object of all keys, sorted by key (for the developer probe and logs).
std::string DescriptionJson(const DiskDescription& d);

}  // namespace tovrel::disks
