#pragma once
// Raw-device readability of a disk, as the disk model records it.
#include <cstdint>
#include <string>

namespace tovrel::disks {

enum ReadStateCode : int32_t {
  kReadStateUnreadable = 0,         // not readable (HFS+/APFS without the protection in force)
  kReadStateReadable = 1,
  kReadStateProtectedVolume = 3,    // HFS+ or APFS, not readable while the system protects it
  kReadStateUnreadableDisk = 4,     // any other disk, not readable
};

// "hfs+", "hfs" or "hfsx" (any case).
bool IsHfsKind(const std::string& kind);
// "apfs" (any case).
bool IsApfsKind(const std::string& kind);

// Opens the device of a kernel name read-only and closes it at once. Readable: 1.
// Otherwise 3 for an HFS+/APFS kind when `protectionEnabled`, 0 for those kinds
// without it, 4 for every other kind (none included). A name that is not a kernel
// device name is never opened and counts as unreadable.
int32_t RawReadState(const std::string& name, const std::string& kind, bool protectionEnabled);

}  // namespace tovrel::disks
