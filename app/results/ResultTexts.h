#pragma once
// Texts and small computations of the scan-result view that need no widgets: the
// remaining-time estimate, the progress bar's width, printf-style formats of the
// language tables ("%.02f%@", "%@:%@:%@"), the sort-code cycle of the column headers,
// the disk header, tree row titles and the list's size and time texts.
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <cstdint>

#include "app/core/NSFileData.h"

namespace tovrel::results {

// Fills a format of the language tables: %@ (any text), %d/%i/%ld/%lld/%lu/%llu/%u
// (integers), %f/%.Nf/%.0Nf/%lf (decimals) and %%. Placeholders without an argument
// are left out; surplus arguments are ignored.
QString FormatText(const QString& format, const QVariantList& args);

// The remaining-time estimate after `elapsedSeconds` of scanning at fProgress of
// fProgressMax: elapsed ÷ p × (100 − p) seconds with p the percentage. No progress,
// a non-finite, negative or out-of-range estimate gives 0; 100 hours or more show 99
// three times.
struct Countdown {
  int32_t totalSeconds = 0;
  int hours = 0, minutes = 0, seconds = 0;  // as shown
  QString hoursText, minutesText, secondsText;
  // False before a second has passed with some progress made: 0 then stands for no
  // estimate, not for a scan about to end.
  bool known = false;
};
Countdown EstimateRemaining(int32_t elapsedSeconds, double fProgress, double fProgressMax);
// The remaining-time text without its figure: the format up to its first placeholder,
// without trailing spaces ("Time remaining:").
QString CountdownLabel(const QString& format);
// "%d", or "0%d" below 10.
QString TwoDigits(int value);

// Width of the progress bar in a view `viewWidth` wide; 0 while either value is not
// above 0.
double ProgressBarWidth(double viewWidth, double fProgress, double fProgressMax);
// The caption's percentage: fProgress ÷ fProgressMax × 100 in single precision (0 when
// the maximum is 0).
double CaptionPercent(double fProgress, double fProgressMax);

// The sort code a click on column `identifier` asks for when `current` is in force:
// the first click ascending (time: newest first), the next one the other way.
int64_t NextSortCode(const QString& identifier, int64_t current);

// The disk header of the prompt bar: "[name]KIND free/all", or "[name]KIND all" without
// a free size. `kind` empty: a whole disk (physicalText stands in for the kind and no
// free size shows). Names, kinds and sizes read left to right in every language, so the
// header keeps this order right to left too (shown as one left-to-right line).
QString DiskHeaderText(const QString& name, const QString& kind, const QString& freeSize, const QString& allSize,
                       const QString& physicalText);

// Title of a tree row. `name` is the shown name (translated for type and time rows);
// `translated` tells whether the table had an entry. Path rows are never translated.
enum class TreeKind { Type = 0, Path = 1, Time = 2 };
QString TreeRowTitle(TreeKind kind, const QString& name, bool translated, uint64_t count, bool rightToLeft);

// The folder carved files are filed under ("All Files", or "所有路径" in the Chinese
// edition) is a word of the program, not a folder of the disk: shown in the interface
// language. IsCarvedFolder tells such a top-level name; ShownFolderPath translates it
// as the first component of a path and leaves any other path as it is.
bool IsCarvedFolder(const QString& name);
QString ShownFolderPath(const QString& path);

// The list's texts of a file: its size in decimal units and its modification time. Only
// a time the disk gave is shown: a carved file has none (its FileTime is the moment it
// was listed), nor has a deleted file whose record holds no readable time; their text is
// empty.
QString FileSizeText(const NSFileData& file);
QString FileTimeText(const NSFileData& file);

}  // namespace tovrel::results
