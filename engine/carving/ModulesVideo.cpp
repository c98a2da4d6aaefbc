// Carving modules: video containers. One row per module built: {&file_hint_<name>, register_<name>}.
#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingModules.h"

namespace tovrel {

const carving_family kCarvingFamilyVideo = {"video", nullptr, 0};

}  // namespace tovrel
