// Scanner factories of file systems whose scanner is not part of this build yet.
// Each file system's own source replaces its line here when it lands.
#include "engine/disk/VolumeScanner.h"

namespace tovrel {


}  // namespace tovrel
