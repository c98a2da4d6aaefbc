#pragma once
// The module tables: each family of carving modules is one table file (Modules*.cpp)
// holding one row per module it builds. init_file_stats finds a record's register
// routine here; a record that no family lists registers nothing.
#include <cstddef>
#include <vector>

#include "engine/carving/Carving.h"

namespace tovrel {

struct carving_module {
  const file_hint* hint;
  register_fn_t register_fn;
};

struct carving_family {
  const char* name;
  const carving_module* modules;
  size_t count;
};

// One per table file, in the order the families are listed.
extern const carving_family kCarvingFamilyText;      // txt, fasttxt
extern const carving_family kCarvingFamilyCustom;    // filesig.conf signatures
extern const carving_family kCarvingFamilyJpeg;
extern const carving_family kCarvingFamilyOle2;
extern const carving_family kCarvingFamilyImage;     // images, raw photos, graphics
extern const carving_family kCarvingFamilyDocument;
extern const carving_family kCarvingFamilyVideo;
extern const carving_family kCarvingFamilyAudio;
extern const carving_family kCarvingFamilyArchive;   // archives, disk images, backups
extern const carving_family kCarvingFamilyDatabase;  // databases, finance, science
extern const carving_family kCarvingFamilyCadCode;   // CAD, 3D, code, fonts, ROMs, games
extern const carving_family kCarvingFamilySystem;    // keys, wallets, mail, web, system
extern const carving_family kCarvingFamilyTiff;

const std::vector<const carving_family*>& carving_families();
// The register routine of a record, or null when no family builds it.
register_fn_t carving_register_fn(const file_hint* hint);

}  // namespace tovrel
