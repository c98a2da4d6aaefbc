// Carving modules: TIFF. One row per module built: {&file_hint_<name>, register_<name>}.
#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingModules.h"

namespace tovrel {

const carving_family kCarvingFamilyTiff = {"tiff", nullptr, 0};

}  // namespace tovrel
