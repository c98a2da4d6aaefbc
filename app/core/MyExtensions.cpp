/*
 * Provides stateless helpers for names, sizes, times, measurement and coloured text. Most public
 * functions are thin wrappers over a few private ones: SuffixWalk for extensions, Measure for text
 * boxes, LocalTimeText for dates and Coloured for rich text. The category lookups share one table
 * that is built at first use and does not change afterwards. Byte counts take their unit word from
 * the interface language.
 */
#include "app/core/MyExtensions.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QRectF>

#include <openssl/evp.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

#include "app/core/NSLanguage.h"

namespace tovrel {

namespace {

struct Category {
  QString key;
  QStringList extensions;  // as listed, repeats kept
};

// Converts the engine's category rows to Qt strings once. Row order is kept, because
// VerifyFileType() returns the first match.
const std::vector<Category>& Categories() {
  static const std::vector<Category> rows = [] {
    std::vector<Category> out;
    for (const FileCategory& row : FileCategories()) {
      Category category{QString::fromUtf16(row.key.data(), qsizetype(row.key.size())), {}};
      for (std::string_view extension : row.listedExtensions)
        category.extensions.append(QString::fromLatin1(extension.data(), qsizetype(extension.size())));
      out.push_back(std::move(category));
    }
    return out;
  }();
  return rows;
}

// Display width of one UTF-16 unit: 2 when its UTF-8 form has 3 bytes.
int UnitWidth(QChar c) {
  const char16_t u = c.unicode();
  // Each half of a surrogate pair counts 1, so the whole character counts 2, like other wide ones.
  if (c.isSurrogate()) return 1;
  return u >= 0x800 ? 2 : 1;
}

// Only the last dot counts: "a.tar.GZ" gives ".gz", or "gz" without the dot.
QString SuffixWalk(const QString& text, bool keepDot) {
  const int dot = text.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return text.toLower();
  return text.mid(keepDot ? dot : dot + 1).toLower();
}

QFont SystemFont(float size) {
  QFont font = QGuiApplication::font();
  // A size of zero or less leaves the application font at its own size.
  if (size > 0) font.setPointSizeF(size);
  return font;
}

QRectF Measure(const QString& text, float fontSize, double width) {
  const QFontMetricsF metrics(SystemFont(fontSize));
  return metrics.boundingRect(QRectF(0, 0, width, FLT_MAX), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
}

double NowSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

QString LocalTimeText(double milliseconds, const char* format) {
  int64_t seconds = 0;
  // Casting a non-finite or too large double to an integer is undefined, so such a time falls back
  // to 0, the start of 1970. The division drops the fraction: 1999 ms is second 1.
  if (std::isfinite(milliseconds) && std::fabs(milliseconds) < 9.0e18) seconds = static_cast<int64_t>(milliseconds) / 1000;
  const std::time_t moment = static_cast<std::time_t>(seconds);
  std::tm local{};
  // Fails when the year does not fit the calendar structure; the text is then empty.
  if (!::localtime_r(&moment, &local)) return {};
  char buffer[64];
  std::strftime(buffer, sizeof buffer, format, &local);
  return QString::fromLatin1(buffer);
}

}  // namespace

namespace NSString {

// The result has 32 digits, or is empty if the digest fails. Configuration derives the machine
// code from it, so a change here would change that code too.
QString md5(const QString& text) {
  QByteArray bytes = text.toUtf8();
  const int zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest, &length, EVP_md5(), nullptr) != 1)
    return {};
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

QString Suffix(const QString& text) { return SuffixWalk(text, true); }
QString SuffixN(const QString& text) { return SuffixWalk(text, false); }

// Only the first character of `separator` is searched for: with "a=>b" and "=>", this gives "a"
// and ExtractEndStr gives ">b".
QString ExtractHeadStr(const QString& text, const QString& separator) {
  if (separator.isEmpty()) return text;
  const int at = text.indexOf(separator[0]);
  return at < 0 ? text : text.left(at);
}

QString ExtractEndStr(const QString& text, const QString& separator) {
  if (separator.isEmpty()) return text;
  const int at = text.indexOf(separator[0]);
  return at < 0 ? text : text.mid(at + 1);
}

QString ShowLeng(const QString& text, int limit) {
  const int count = static_cast<int>(text.size());
  if (count < limit) return text;
  int total = 0;
  for (const QChar c : text) total += UnitWidth(c);
  if (total <= limit) return text;
  // Head and tail each get half of `limit` in display width, rounded down. With a limit of 10,
  // five narrow characters or two wide ones fit on each side.
  const int half = limit / 2;
  int headEnd = 0, width = 0;
  while (headEnd < count && width + UnitWidth(text[headEnd]) <= half) width += UnitWidth(text[headEnd++]);
  // Never cut a character outside the basic plane in two.
  if (headEnd > 0 && headEnd < count && text[headEnd - 1].isHighSurrogate()) --headEnd;
  int tailStart = count;
  width = 0;
  while (tailStart - 1 > 0 && width + UnitWidth(text[tailStart - 1]) <= half) width += UnitWidth(text[--tailStart]);
  if (tailStart < count && text[tailStart].isLowSurrogate()) ++tailStart;
  return text.left(headEnd) + QStringLiteral("...") + text.mid(tailStart);
}

// The suffix is already lower case, so a listed extension matches only if it is lower case too.
// When two categories list the same extension, the earlier row wins.
QString VerifyFileType(const QString& fileName) {
  const QString suffix = Suffix(fileName);
  for (const auto& category : Categories())
    for (const QString& extension : category.extensions)
      if (suffix.endsWith(extension)) return category.key;
  return QString::fromUtf16(kCategoryOther);
}

const QStringList& CategoryExtensions(const QString& categoryKey) {
  // The function returns a reference, so an unknown key needs an empty list that outlives the
  // call.
  static const QStringList kNone;
  for (const auto& category : Categories())
    if (categoryKey == category.key) return category.extensions;
  return kNone;
}

// The precision pads with zeros but never cuts: 42 with ".jpg" gives "F000000042.jpg", and a
// longer number keeps all its digits.
QString CreateFileName(const QString& dottedExtension, int64_t number) {
  return QString::asprintf("F%.9llu", static_cast<unsigned long long>(number)) + dottedExtension;
}

float WidthForString(const QString& text, float fontSize) { return WidthForString(text, fontSize, 600.0); }

float WidthForString(const QString& text, float fontSize, double maxWidth) {
  return static_cast<float>(Measure(text, fontSize, maxWidth).width());
}

float HeightForString(const QString& text, float fontSize, double width) {
  return static_cast<float>(Measure(text, fontSize, width).height());
}

QString urlEncodeStr(const QString& text) {
  // All of these are ASCII, so two hexadecimal digits are enough: "&" becomes "%26". The percent
  // sign is among them, so text that is already encoded gets encoded again, "%20" becoming
  // "%2520". Blanks and non-ASCII characters pass unchanged.
  static const QString kEscaped = QStringLiteral("?!@#$^&%*+,:;='\"`<>()[]{}/\\|");
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (kEscaped.contains(c))
      out += QString::asprintf("%%%02X", static_cast<unsigned>(c.unicode()));
    else
      out += c;
  }
  return out;
}

namespace {
// A count of bytes is a whole number in the interface language's word ("758 bytes").
QString ByteCountText(uint64_t c) { return QString::number(c) + QLatin1Char(' ') + LanguageText(QStringLiteral("bytes")); }
}  // namespace

// The limits are exclusive: 1000 gives a plain byte count, 1001 gives "1.00KB", and 1000000 is
// still "1000.00KB".
QString byte(uint64_t c) {
  if (c > 1000000000ull) return QString::asprintf("%.02fGB", static_cast<double>(static_cast<float>(c / 1e9)));
  if (c > 1000000ull) return QString::asprintf("%.02fMB", static_cast<double>(static_cast<float>(c / 1e6)));
  if (c > 1000ull) return QString::asprintf("%.02fKB", static_cast<double>(static_cast<float>(c / 1e3)));
  return ByteCountText(c);
}

// Same limits as byte(), rounded to a whole number: 2400000 gives "2 MB" and 999999 gives "1000
// KB".
QString MB(uint64_t c) {
  if (c > 1000000ull) return QString::asprintf("%.00f MB", static_cast<double>(static_cast<float>(c / 1e6)));
  if (c > 1000ull) return QString::asprintf("%.00f KB", static_cast<double>(static_cast<float>(c / 1e3)));
  return ByteCountText(c);
}

double GetMBSize(uint64_t count) { return static_cast<double>(count) / 1000000.0; }
double GetGBSize(uint64_t count) { return static_cast<double>(count) / 1000000000.0; }
QString GetMBSizeString(uint64_t count) { return QString::asprintf("%.02f", GetMBSize(count)); }
QString GetGBSizeString(uint64_t count) { return QString::asprintf("%.02f", GetGBSize(count)); }

QString TimeStamp() { return QString::asprintf("%.0f", NowSeconds() * 1000.0); }
QString TimeStampSeconds() { return QString::asprintf("%.0f", NowSeconds()); }
double TimeIntervalStamp() { return NowSeconds() * 1000.0; }
// The time passes through text and back; a present-day millisecond count is small enough for a
// double to hold exactly.
QString TimeYYYYMMDD() { return TimeYYYYMMDDTimeInterval(TimeStamp().toDouble()); }
QString TimeYYYYMMDDTimeInterval(double milliseconds) { return LocalTimeText(milliseconds, "%Y-%m-%d"); }
QString TimeYYYYMMDDhhmmTimeInterval(double milliseconds) { return LocalTimeText(milliseconds, "%Y-%m-%d %H:%M"); }

}  // namespace NSString

namespace NSArray {
QStringList sorted_ABC(const QStringList& texts) {
  QStringList out = texts;
  // The stable sort keeps texts that differ only in case in their input order, so the result does
  // not vary between runs.
  std::stable_sort(out.begin(), out.end(),
                   [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  return out;
}
}  // namespace NSArray

}  // namespace tovrel

namespace tovrel::NSString {

namespace {

struct ColouredPart {
  QString part;
  QColor color;
};

// Gives each UTF-16 unit a colour, then writes one span per run of equal colour. Later parts
// overwrite earlier ones where they overlap. With "3 files" and "3" in red, the runs are "3" in a
// coloured span and " files" as plain text.
QString Coloured(const QString& text, std::initializer_list<ColouredPart> parts) {
  // A default QColor is invalid, which here marks a unit without colour.
  std::vector<QColor> colors(size_t(text.size()));
  for (const ColouredPart& p : parts) {
    if (p.part.isEmpty() || !p.color.isValid()) continue;
    const qsizetype at = text.indexOf(p.part);
    if (at < 0) continue;
    for (qsizetype i = at; i < at + p.part.size(); ++i) colors[size_t(i)] = p.color;
  }
  QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
  qsizetype i = 0;
  while (i < text.size()) {
    qsizetype end = i + 1;
    while (end < text.size() && colors[size_t(end)] == colors[size_t(i)]) ++end;
    // Escaping comes after the split, because the colour positions refer to the raw text and an
    // entity such as "&amp;" must not be cut in two.
    const QString run = text.mid(i, end - i).toHtmlEscaped();
    const QColor& c = colors[size_t(i)];
    // Both values go into one arg() call, so a "%1" or "%2" inside the text itself is not taken
    // for a placeholder.
    html += c.isValid() ? QStringLiteral("<span style=\"color:%1\">%2</span>").arg(c.name(), run) : run;
    i = end;
  }
  return html + QStringLiteral("</span>");
}

}  // namespace

QString TextColor(const QString& text, const QString& part, const QColor& color) {
  return Coloured(text, {{part, color}});
}

QString TextColor(const QString& text, const QString& part1, const QColor& color1, const QString& part2,
                  const QColor& color2) {
  // The order matters: the second part is applied last and wins where the two overlap.
  return Coloured(text, {{part1, color1}, {part2, color2}});
}

}  // namespace tovrel::NSString
