/*
 * Looks each category word up with FileCategoryOf and merges the lists by linear search, so a
 * shared identifier is added once; kCommonFormat is filtered out last.
 */
#include "engine/deepscan/DeepScanFormatGroups.h"

#include <algorithm>

#include "engine/deepscan/FileCategories.h"

namespace tovrel {

std::vector<std::string> DeepScanFormatGroups(const std::vector<std::string>& categories, bool includeCommon) {
  std::vector<std::string> out;
  for (const auto& word : categories)
    for (std::string_view id : FileCategoryOf(word).formats)
      if (std::find(out.begin(), out.end(), id) == out.end()) out.emplace_back(id);
  if (!includeCommon) std::erase(out, std::string(kCommonFormat));
  return out;
}

}  // namespace tovrel
