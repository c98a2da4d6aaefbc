// Reader factories of file systems whose reader is not part of this build yet.
// Each file system's own source replaces its line here when it lands.
#include "engine/disk/NSFileRecovery.h"

namespace tovrel {


}  // namespace tovrel
