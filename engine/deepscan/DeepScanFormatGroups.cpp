#include "engine/deepscan/DeepScanFormatGroups.h"

#include <algorithm>

namespace tovrel {

std::vector<std::string> DeepScanFormatGroups(const std::vector<std::string>& categories, bool includeCommon) {
  static const std::vector<std::string> kImage = {"FILE_TYPE_PNG", "FILE_TYPE_GIF",   "FILE_TYPE_JPG",
                                                  "FILE_TYPE_BMP", "FILE_TYPE_ICON",  "FILE_TYPE_CAD",
                                                  "FILE_TYPE_CAMERA", "FILE_TYPE_RIFF"};
  static const std::vector<std::string> kDocument = {"FILE_TYPE_OFFICE", "FILE_TYPE_ZIP", "FILE_TYPE_SQLite",
                                                     "FILE_TYPE_TEXT",   "FILE_TYPE_PDF", "FILE_TYPE_PSD"};
  static const std::vector<std::string> kPackage = {"FILE_TYPE_CAB",  "FILE_TYPE_RAR", "FILE_TYPE_GZIP",
                                                    "FILE_TYPE_7Z",   "FILE_TYPE_ZIP", "FILE_TYPE_ISO"};
  static const std::vector<std::string> kAudio = {"FILE_TYPE_MP3", "FILE_TYPE_AMR", "FILE_TYPE_OGG"};
  static const std::vector<std::string> kVideo = {"FILE_TYPE_MOV"};
  static const std::vector<std::string> kOther = {"FILE_TYPE_OUTLOOK", "FILE_TYPE_PE", "FILE_TYPE_SWF6",
                                                  "FILE_TYPE_COMMON"};
  std::vector<std::string> out;
  for (const auto& word : categories) {
    const std::vector<std::string>& group = word == "IMAGE"      ? kImage
                                            : word == "DOCUMENT" ? kDocument
                                            : word == "PACKAGE"  ? kPackage
                                            : word == "AUDIO"    ? kAudio
                                            : word == "VIDEO"    ? kVideo
                                                                 : kOther;
    for (const auto& id : group)
      if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  if (!includeCommon) std::erase(out, std::string("FILE_TYPE_COMMON"));
  return out;
}

}  // namespace tovrel
