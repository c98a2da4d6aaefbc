// Carving modules: CAD, 3D, code, fonts, ROMs and games. One row per module built: {&file_hint_<name>, register_<name>}.
#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingModules.h"

namespace tovrel {

const carving_family kCarvingFamilyCadCode = {"cadcode", nullptr, 0};

}  // namespace tovrel
