#pragma once
// The NTFS folder lookup reads at most this many characters of a path below the root.

namespace tovrel {

inline constexpr int kPathComponentMax = 256;

}  // namespace tovrel
