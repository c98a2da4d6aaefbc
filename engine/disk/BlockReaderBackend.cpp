#include "engine/disk/NSKextManager.h"

namespace tovrel {

std::unique_ptr<NSKextBackend> MakeBlockReaderBackend(const BlockReaderBackendOptions&) { return nullptr; }
int BlockReaderBackendPid(const NSKextBackend&) { return 0; }

}  // namespace tovrel
