#pragma once
// Descriptors this process was started with.

namespace tovrel::sys {

// Marks every descriptor above standard error close-on-exec: what the process inherited
// (from its launcher, a shell, a desktop) never passes on to the programs it starts,
// which get only the descriptors they are handed. The descriptors stay open. Returns
// false when a descriptor could not be marked.
bool MarkInheritedCloseOnExec();

}  // namespace tovrel::sys
