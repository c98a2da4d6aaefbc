/*
 * Turns numbers, paths and file records into the texts and measures the result view shows. The
 * functions keep no state between calls, so they can be called in any order. Input that allows no
 * sensible result, such as a missing argument, zero progress or an unreadable time, ends in an
 * empty text, a zero or an unchanged copy instead of an error.
 */
#include "app/results/ResultTexts.h"

#include <cmath>
#include <limits>

#include "app/core/MyExtensions.h"
#include "app/core/NSLanguage.h"

namespace tovrel::results {

// Walks the format once, copying plain text and using up one argument per known placeholder.
// "%.02f%@" with 3.14159 and "GB" reads the precision "02" as 2 and gives "3.14GB".
QString FormatText(const QString& format, const QVariantList& args) {
  QString out;
  out.reserve(format.size() + 16);
  int next = 0;
  const int n = format.size();
  for (int i = 0; i < n; ++i) {
    const QChar c = format[i];
    if (c != u'%' || i + 1 >= n) {
      out += c;
      continue;
    }
    if (format[i + 1] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    // %[flags][width][.precision][length]conversion
    int j = i + 1;
    bool zeroPad = false;
    while (j < n && (format[j] == u'0' || format[j] == u'-' || format[j] == u'+' || format[j] == u' ')) {
      if (format[j] == u'0') zeroPad = true;
      ++j;
    }
    int width = 0;
    while (j < n && format[j].isDigit()) width = width * 10 + format[j++].digitValue();
    // -1 means no precision was given, which later yields six decimals; a dot without digits means
    // 0 decimals.
    int precision = -1;
    if (j < n && format[j] == u'.') {
      ++j;
      precision = 0;
      while (j < n && format[j].isDigit()) precision = precision * 10 + format[j++].digitValue();
    }
    while (j < n && (format[j] == u'l' || format[j] == u'h' || format[j] == u'q' || format[j] == u'z')) ++j;
    // The format ended inside a placeholder: its text is copied unchanged.
    if (j >= n) {
      out += format.mid(i);
      break;
    }
    const QChar conv = format[j];
    const QVariant arg = next < args.size() ? args[next] : QVariant();
    QString piece;
    bool known = true;
    if (conv == u'@') {
      piece = arg.toString();
    } else if (conv == u'd' || conv == u'i') {
      piece = QString::number(arg.toLongLong());
    } else if (conv == u'u') {
      piece = QString::number(arg.toULongLong());
    } else if (conv == u'f' || conv == u'F') {
      piece = QString::number(arg.toDouble(), 'f', precision < 0 ? 6 : precision);
    } else {
      known = false;
    }
    // An unknown conversion is copied as written and uses no argument, so the placeholders after
    // it still get theirs.
    if (!known) {
      out += format.mid(i, j - i + 1);
      i = j;
      continue;
    }
    // "%02d" with 7 gives "07"; text from %@ is padded with spaces even when the zero flag is set.
    if (width > piece.size()) piece = piece.rightJustified(width, zeroPad && conv != u'@' ? u'0' : u' ');
    if (next < args.size()) out += piece;
    ++next;
    i = j;
  }
  return out;
}

QString TwoDigits(int value) {
  return value < 10 ? QStringLiteral("0%1").arg(value) : QString::number(value);
}

// For 60 seconds at 25 of 100, p is 25 and the estimate 60 / 25 * 75 = 180 seconds, shown as 00,
// 03 and 00.
Countdown EstimateRemaining(int32_t elapsedSeconds, double fProgress, double fProgressMax) {
  const double p = fProgress / fProgressMax * 100.0;
  const double estimate = static_cast<double>(elapsedSeconds) / p * (100.0 - p);
  Countdown c;
  // Zero progress divides by zero and gives infinity or NaN, which isfinite stops here. The upper
  // bound keeps the cast within int32_t; a rejected estimate leaves totalSeconds at 0.
  if (std::isfinite(estimate) && estimate >= 0 &&
      estimate < static_cast<double>(std::numeric_limits<int32_t>::max()) + 1.0)
    c.totalSeconds = static_cast<int32_t>(estimate);
  const int total = c.totalSeconds;
  c.hours = total / 3600;
  c.minutes = (total / 60) % 60;
  c.seconds = total % 60;
  // Reached from 360000 seconds on. Only the shown parts change; totalSeconds keeps the estimate.
  if (c.hours >= 100) c.hours = c.minutes = c.seconds = 99;
  c.hoursText = TwoDigits(c.hours);
  c.minutesText = TwoDigits(c.minutes);
  c.secondsText = TwoDigits(c.seconds);
  // A finished scan counts as known even before the first second has passed.
  c.known = (elapsedSeconds > 0 && p > 0 && std::isfinite(p)) || p >= 100;
  return c;
}

QString CountdownLabel(const QString& format) {
  const qsizetype at = format.indexOf(QStringLiteral("%@"));
  QString label = at < 0 ? format : format.left(at);
  while (!label.isEmpty() && label.back().isSpace()) label.chop(1);
  return label;
}

double ProgressBarWidth(double viewWidth, double fProgress, double fProgressMax) {
  // Written as negated comparisons so that NaN is turned away as well.
  if (!(fProgress > 0) || !(fProgressMax > 0)) return 0;
  const float width = static_cast<float>(viewWidth) * static_cast<float>(fProgress) / static_cast<float>(fProgressMax);
  return std::isfinite(width) ? std::max(0.0, static_cast<double>(width)) : 0.0;
}

double CaptionPercent(double fProgress, double fProgressMax) {
  if (!(fProgressMax > 0)) return 0;
  const float p = static_cast<float>(fProgress) / static_cast<float>(fProgressMax) * 100.0f;
  return std::isfinite(p) ? static_cast<double>(p) : 0.0;
}

// Each column has an odd code and the even one after it. From 1 a click on "FileName" gives 2,
// then 1 again; coming from another column's code it starts at 1, as does an unknown identifier.
int64_t NextSortCode(const QString& identifier, int64_t current) {
  if (identifier == u"FileName") return current == 1 ? 2 : 1;
  if (identifier == u"FileSize") return current == 3 ? 4 : 3;
  if (identifier == u"FilePath") return current == 7 ? 8 : 7;
  if (identifier == u"FileModifyTime") return current == 9 ? 10 : 9;
  return 1;
}

QString DiskHeaderText(const QString& name, const QString& kind, const QString& freeSize, const QString& allSize,
                       const QString& physicalText) {
  // One arg call with all the strings replaces the markers in a single pass, so a "%2" inside a
  // disk name is not taken for a marker.
  if (kind.isEmpty()) return QStringLiteral("[%1]%2 %3").arg(name, physicalText, allSize);
  const QString sizes = freeSize.isEmpty() ? allSize : freeSize + QLatin1Char('/') + allSize;
  return QStringLiteral("[%1]%2 %3").arg(name, kind.toUpper(), sizes);
}

QString TreeRowTitle(TreeKind kind, const QString& name, bool translated, uint64_t count, bool rightToLeft) {
  const QString number = QString::number(count);
  // Right to left, a path row "Docs" with 12 files reads "(12)Docs"; a translated type or time row
  // keeps its name first.
  const bool countFirst = rightToLeft && (kind == TreeKind::Path || !translated);
  return countFirst ? QStringLiteral("(%1)%2").arg(number, name) : QStringLiteral("%1(%2)").arg(name, number);
}

bool IsCarvedFolder(const QString& name) {
  // The path starts with a slash, so section 0 is empty and section 1 is the top folder. Both
  // settings of the flag are compared, so either name is recognised.
  return name == NSFileData::DeepFilePath(QString(), true).section(QLatin1Char('/'), 1, 1) ||
         name == NSFileData::DeepFilePath(QString(), false).section(QLatin1Char('/'), 1, 1);
}

QString ShownFolderPath(const QString& path) {
  if (!path.startsWith(QLatin1Char('/'))) return path;
  const QString first = path.section(QLatin1Char('/'), 1, 1);
  if (!IsCarvedFolder(first)) return path;
  // Only the first component is replaced: the rest is taken from just behind it and starts with
  // its own slash, or is empty.
  return QLatin1Char('/') + LanguageText(first) + path.mid(1 + first.size());
}

QString FileSizeText(const NSFileData& file) {
  uint64_t bytes = 0;
  if (file.DeletedFile()) bytes = static_cast<uint64_t>(static_cast<int64_t>(file.DeletedFile()->FileSize()));
  // When a file has both records, the size of the deep scan wins; with neither, the text is that
  // of 0 bytes.
  if (file.DeepScanFile()) bytes = file.DeepScanFile()->FileSize();
  return NSString::byte(bytes);
}

QString FileTimeText(const NSFileData& file) {
  const NSDeletedFileModelPtr record = file.DeletedFile();
  // The recorded time is parsed only to see that it is readable; the text itself is made from
  // FileTime.
  if (!record || !NSFileData::ParseWriteTime(QString::fromStdString(record->WriteTime()))) return {};
  return NSString::TimeYYYYMMDDhhmmTimeInterval(file.FileTime());
}

}  // namespace tovrel::results
