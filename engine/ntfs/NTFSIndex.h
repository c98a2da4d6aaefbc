#pragma once
// Path components for the NTFS folder lookup.
#include <cstddef>

namespace tovrel {

inline constexpr int kPathComponentMax = 256;

// Copies the component at *position (at most 256 characters) into `out` (room for
// 257), stops after a character followed by '/' or '"', skips the separators that
// follow and advances *position there. Returns the characters copied.
int GetPathName(const wchar_t** position, wchar_t* out);

}  // namespace tovrel
