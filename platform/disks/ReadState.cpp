/*
 * Classifies a disk by opening its raw device read-only; only when that gives no descriptor does
 * the volume kind choose which unreadable code is returned.
 */
#include "platform/disks/ReadState.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "platform/device/Device.h"

namespace tovrel::disks {

namespace {

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values, hence the unsigned char parameter.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

bool IsHfsKind(const std::string& kind) {
  const std::string k = Lower(kind);
  return k == "hfs+" || k == "hfs" || k == "hfsx";
}

bool IsApfsKind(const std::string& kind) { return Lower(kind) == "apfs"; }

int32_t RawReadState(const std::string& name, const std::string& kind, bool protectionEnabled) {
  // A name that fails this check falls through to the kind test, so "hfs" still gives 3 or 0.
  if (device::IsKernelDeviceName(name)) {
    int fd = device::OpenReadOnly(name);
    if (fd >= 0) {
      ::close(fd);
      return kReadStateReadable;
    }
  }
  if (IsHfsKind(kind) || IsApfsKind(kind)) return protectionEnabled ? kReadStateProtectedVolume : kReadStateUnreadable;
  return kReadStateUnreadableDisk;
}

}  // namespace tovrel::disks
