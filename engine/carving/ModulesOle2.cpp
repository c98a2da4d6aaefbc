// Carving modules: OLE2 compound documents. One row per module built: {&file_hint_<name>, register_<name>}.
#include "engine/carving/CarvingHints.h"
#include "engine/carving/CarvingModules.h"

namespace tovrel {

const carving_family kCarvingFamilyOle2 = {"ole2", nullptr, 0};

}  // namespace tovrel
