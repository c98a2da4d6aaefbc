// Carving modules: keys, wallets, mail, web and system files. One row per module built: {&file_hint_<name>, register_<name>}.
#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingModules.h"

namespace tovrel {

const carving_family kCarvingFamilySystem = {"system", nullptr, 0};

}  // namespace tovrel
