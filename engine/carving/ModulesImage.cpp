// Carving modules: images, raw photos and graphics. One row per module built: {&file_hint_<name>, register_<name>}.
#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingModules.h"

namespace tovrel {

const carving_family kCarvingFamilyImage = {"image", nullptr, 0};

}  // namespace tovrel
