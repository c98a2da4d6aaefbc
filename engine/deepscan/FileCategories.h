#pragma once
// The file categories a scan chooses among: each one's word, its key in the result
// lists, the file-name extensions it holds and the deep-scan format identifiers it
// selects. One row per category; every list of them is read from here.
#include <string>
#include <string_view>
#include <vector>

namespace tovrel {

// The categories' keys in the result lists.
inline constexpr char16_t kImageKey[] = u"图片";
inline constexpr char16_t kDocumentKey[] = u"文档";
inline constexpr char16_t kPackageKey[] = u"压缩包";
inline constexpr char16_t kAudioKey[] = u"音频";
inline constexpr char16_t kVideoKey[] = u"视频";
inline constexpr char16_t kOtherKey[] = u"其他";

struct FileCategory {
  std::string_view word;  // "IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"
  std::u16string_view key;  // kImageKey…
  // As listed, with the repeats some entries have (the image list holds ".nef" three
  // times); lowercase, each with its dot.
  std::vector<std::string_view> listedExtensions;
  std::vector<std::string_view> formats;

  // The listed extensions, each once, in the order first listed.
  std::vector<std::string_view> Extensions() const;
};

// IMAGE, DOCUMENT, PACKAGE, AUDIO, VIDEO, OTHER in this order. OTHER holds no extension.
const std::vector<FileCategory>& FileCategories();
// The row of a word; any word not in the table is OTHER.
const FileCategory& FileCategoryOf(std::string_view word);
inline constexpr std::string_view kCommonFormat = "FILE_TYPE_COMMON";

}  // namespace tovrel
