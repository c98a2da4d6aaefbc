#pragma once
// The format identifiers that the file-type categories of a deep scan choose.
#include <string>
#include <vector>

namespace tovrel {

// Identifiers of the categories (IMAGE, DOCUMENT, PACKAGE, AUDIO, VIDEO; any other word
// is OTHER), each at most once, in the order met. "FILE_TYPE_COMMON" (the carving
// modules) is kept only when includeCommon is true.
std::vector<std::string> DeepScanFormatGroups(const std::vector<std::string>& categories, bool includeCommon);

}  // namespace tovrel
