#pragma once
// Small text operations used throughout the application: digests, extensions and
// file-type categories, carved-file names, decimal size texts, time texts, display
// shortening and text measurement. Stateless; safe from any thread except the
// measurements, which need the GUI application.
#include <QColor>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "engine/deepscan/FileCategories.h"

namespace tovrel {

namespace NSString {

// Lower-case hexadecimal MD5 of the UTF-8 bytes (up to the first zero byte).
QString md5(const QString& text);

// Extension with its dot, lower case ("Photo.JPG" → ".jpg"); the whole text lower-cased
// when it has no dot.
QString Suffix(const QString& text);
// The same without the dot.
QString SuffixN(const QString& text);
// Text before / after the first occurrence of `separator` (its first character); the
// whole text when it does not occur.
QString ExtractHeadStr(const QString& text, const QString& separator);
QString ExtractEndStr(const QString& text, const QString& separator);

// Keeps head and tail around "..." so the display width (2 per wide character, else 1)
// stays within `limit`; shorter texts are unchanged.
QString ShowLeng(const QString& text, int limit);

// Category keys.
inline constexpr const char16_t* kCategoryImage = kImageKey;
inline constexpr const char16_t* kCategoryDocument = kDocumentKey;
inline constexpr const char16_t* kCategoryPackage = kPackageKey;
inline constexpr const char16_t* kCategoryAudio = kAudioKey;
inline constexpr const char16_t* kCategoryVideo = kVideoKey;
inline constexpr const char16_t* kCategoryOther = kOtherKey;

// Category key of a file name by its extension; "其他" when none matches.
QString VerifyFileType(const QString& fileName);
// The dotted extensions of a category key, in table order (empty for "其他").
const QStringList& CategoryExtensions(const QString& categoryKey);

// Carved-file name: "F" + the number with at least 9 digits + the dotted extension.
QString CreateFileName(const QString& dottedExtension, int64_t number);

// Measurements in the system font of `fontSize` (0: the standard size), wrapped in a
// box 600 wide (or `maxWidth`) and unbounded in height.
float WidthForString(const QString& text, float fontSize);
float WidthForString(const QString& text, float fontSize, double maxWidth);
float HeightForString(const QString& text, float fontSize, double width);

// Percent-encodes exactly ?!@#$^&%*+,:;='"`<>()[]{}/\| ; everything else passes.
QString urlEncodeStr(const QString& text);

// Rich text (HTML, every character of `text` escaped, blanks and line ends kept) in
// which the first occurrence of `part` is drawn in `color`; nothing is coloured unless
// both are given. The second form colours two parts, the second over the first where
// they overlap.
QString TextColor(const QString& text, const QString& part, const QColor& color);
QString TextColor(const QString& text, const QString& part1, const QColor& color1, const QString& part2,
                  const QColor& color2);

// Decimal size texts: two decimals and no blank ("1.00KB"), or none and a blank ("1 MB");
// up to 1000 bytes, the count and the interface language's word for bytes ("758 bytes").
QString byte(uint64_t count);
QString MB(uint64_t count);
double GetMBSize(uint64_t count);
double GetGBSize(uint64_t count);
QString GetMBSizeString(uint64_t count);
QString GetGBSizeString(uint64_t count);

// Now, as milliseconds / seconds since 1970.
QString TimeStamp();
QString TimeStampSeconds();
double TimeIntervalStamp();
// "yyyy-MM-dd" and "yyyy-MM-dd HH:mm" in local time of a time in milliseconds.
QString TimeYYYYMMDD();
QString TimeYYYYMMDDTimeInterval(double milliseconds);
QString TimeYYYYMMDDhhmmTimeInterval(double milliseconds);

}  // namespace NSString

namespace NSArray {
// Copy sorted with a case-insensitive comparison.
QStringList sorted_ABC(const QStringList& texts);
}  // namespace NSArray

}  // namespace tovrel
