/*
 * Holds the fixed table that sorts file-name extensions and deep-scan format identifiers into six
 * categories, and answers lookups by category word. A caller takes the whole table from
 * FileCategories() or one row from FileCategoryOf(), then can ask a row for its extensions with
 * the repeats removed. The table is built once, is read-only afterwards and serves both lookups.
 * Its row order matters, because an unknown word falls back to whichever row stands last.
 */
#include "engine/deepscan/FileCategories.h"

#include <algorithm>

namespace tovrel {

// The output doubles as the record of extensions already seen, so the listed order survives
// without a second container. The search is quadratic, which is cheap for lists of this length. In
// the image list the second and third ".nef" are dropped and the first keeps its place.
std::vector<std::string_view> FileCategory::Extensions() const {
  std::vector<std::string_view> out;
  for (std::string_view extension : listedExtensions)
    if (std::find(out.begin(), out.end(), extension) == out.end()) out.push_back(extension);
  return out;
}

const std::vector<FileCategory>& FileCategories() {
  // A function-local static is built on the first call, with thread-safe initialisation, and
  // references to it stay valid until the program exits. OTHER has to remain the last row, since
  // FileCategoryOf returns rows.back() for unknown words. A format may stand in two rows, as
  // FILE_TYPE_ZIP does under DOCUMENT and PACKAGE.
  static const std::vector<FileCategory> rows = {
      {"IMAGE",
       kImageKey,
       {".ai",  ".abr", ".ani", ".arw", ".bmp",  ".cdr",  ".cr2", ".crw", ".dcd",  ".dgn",  ".dng",  ".dxf",
        ".emf", ".exb", ".gif", ".gjd", ".gsp",  ".icc",  ".ico", ".jnb", ".jpeg", ".jpg",  ".max",  ".mb",
        ".nef", ".oci", ".orf", ".pcb", ".pef",  ".png",  ".psd", ".psp", ".pzf",  ".qcd",  ".qpt",  ".qxp",
        ".raw", ".sdr", ".sdt", ".sr2", ".tcw",  ".tif",  ".tpf", ".vfb", ".wmf",  ".x3f",  ".dcr",  ".nef",
        ".orf", ".pef", ".wdp", ".dng", ".rw2",  ".icc",  ".icns", ".tiff", ".nef", ".ps",  ".eps",  ".ppm",
        ".pic", ".pgm", ".hdr", ".tga", ".webp", ".heic", ".heif"},
       {"FILE_TYPE_PNG", "FILE_TYPE_GIF", "FILE_TYPE_JPG", "FILE_TYPE_BMP", "FILE_TYPE_ICON", "FILE_TYPE_CAD",
        "FILE_TYPE_CAMERA", "FILE_TYPE_RIFF"}},
      {"DOCUMENT",
       kDocumentKey,
       {".chm",  ".xps",  ".xlsx", ".xls", ".wps",  ".wpd",  ".vsd",  ".shw",  ".rtf",     ".rpt",   ".qpw",
        ".dwg",  ".pub",  ".pptx", ".ppt", ".pps",  ".pdf",  ".p65",  ".one",  ".odt",     ".ods",   ".odp",
        ".odg",  ".odf",  ".odb",  ".mpp", ".hlp",  ".et",   ".dps",  ".docx", ".doc",     ".htm",   ".html",
        ".url",  ".xml",  ".txt",  ".nib", ".m",    ".h",    ".java", ".php",  ".css",     ".sh",    ".plist",
        ".xsl",  ".ini",  ".key",  ".numbers", ".pages", ".swift", ".c", ".com", ".cs",    ".cpp",   ".cc",
        ".sketch", ".log", ".js",  ".map", ".json", ".dotx", ".py",   ".rb",   ".pl",      ".hpp",   ".hxx",
        ".csh",  ".mm",   ".md",   ".inl", ".patch", ".cxx", ".xlt",  ".xltx", ".csv",     ".mk",    ".iig",
        ".pch"},
       {"FILE_TYPE_OFFICE", "FILE_TYPE_ZIP", "FILE_TYPE_SQLite", "FILE_TYPE_TEXT", "FILE_TYPE_PDF", "FILE_TYPE_PSD"}},
      {"PACKAGE",
       kPackageKey,
       {".ace", ".7z",  ".ain", ".arj", ".arx", ".sit", ".apk", ".webarchive", ".bag", ".bix", ".b58", ".bz2",
        ".bh",  ".bli", ".cpio", ".cru", ".chz", ".z",  ".deb", ".sqz", ".gz",  ".ha",  ".hap", ".hpk",
        ".hyp", ".cab", ".jam", ".jar", ".jrc", ".lzh", ".lim", ".lza", ".lzo", ".lzx", ".mht", ".pll",
        ".qfc", ".q",   ".ark", ".arc", ".rar", ".sbc", ".tar", ".ufa", ".uha", ".uc2", ".ue2", ".ice",
        ".wra", ".imp", ".yc",  ".ybs", ".zip", ".zoo", ".zz",  ".ipa", ".xz",  ".tgz", ".exe", ".pkg",
        ".pak", ".bin", ".dmg"},
       {"FILE_TYPE_CAB", "FILE_TYPE_RAR", "FILE_TYPE_GZIP", "FILE_TYPE_7Z", "FILE_TYPE_ZIP", "FILE_TYPE_ISO"}},
      {"AUDIO",
       kAudioKey,
       {".wma", ".wav", ".s48", ".ram", ".ra",  ".ogg",  ".mpa", ".mp3", ".mmf", ".mid", ".m4r",  ".m4p",
        ".m4a", ".cda", ".au",  ".ape", ".amr", ".aiff", ".aif", ".afc", ".aac", ".3gpp", ".caf", ".flac"},
       {"FILE_TYPE_MP3", "FILE_TYPE_AMR", "FILE_TYPE_OGG"}},
      {"VIDEO",
       kVideoKey,
       {".wtv", ".wrf", ".wmv", ".webm", ".vob", ".swi", ".swf", ".rmvb", ".rm",  ".mxf", ".mts",
        ".mpg", ".mpeg", ".mp4", ".mov", ".mkv", ".mka", ".m4v", ".flv",  ".fla", ".f4v", ".dv",
        ".dif", ".dat", ".avi", ".asf",  ".3gp", ".3g2", ".ts",  ".m2t",  ".m2ts"},
       {"FILE_TYPE_MOV"}},
      {"OTHER", kOtherKey, {}, {"FILE_TYPE_OUTLOOK", "FILE_TYPE_PE", "FILE_TYPE_SWF6", "FILE_TYPE_COMMON"}},
  };
  return rows;
}

const FileCategory& FileCategoryOf(std::string_view word) {
  const auto& rows = FileCategories();
  for (const FileCategory& row : rows)
    if (row.word == word) return row;
  // Words compare exactly, so "image" in lower case ends here, as does an empty word.
  return rows.back();
}

}  // namespace tovrel
