#pragma once
// What the program keeps of a service's output (its standard output and error): the
// rest is dropped. Shared by the program's copy and a service's own (the media box's
// warden), which includes this header alone.
#include <cstddef>

namespace tovrel::ipc {

inline constexpr size_t kMaxServiceOutput = 256 * 1024;

}  // namespace tovrel::ipc
