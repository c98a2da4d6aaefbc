#pragma once
// Rules of the result list that do not depend on the found-file items: the natural
// order of names and paths, the size buckets, the time buckets and the sort codes.
#include <QString>
#include <QStringView>

#include <cstdint>
#include <string>

namespace tovrel::resultlist {

// Sort codes.
enum SortCode : int64_t {
  kSortNone = 0,
  kSortNameAsc = 1,
  kSortNameDesc = 2,
  kSortSizeAsc = 3,
  kSortSizeDesc = 4,
  kSortSuffixAsc = 5,
  kSortSuffixDesc = 6,
  kSortPathAsc = 7,
  kSortPathDesc = 8,
  kSortTimeNewest = 9,
  kSortTimeOldest = 10,
};

// Size buckets (decimal units). Every size falls in exactly one of 2..9; any other
// code keeps every file.
enum SizeCode : int64_t {
  kSizeAll = 0,
  kSizeUpTo1MB = 2,       // 0 .. 1,000,000
  kSize1MB_100MB = 3,     // 1,000,001 .. 100,000,000
  kSize100MB_500MB = 4,   // 100,000,001 .. 500,000,000
  kSize500MB_1GB = 5,     // 500,000,001 .. 1,000,000,000
  kSize1GB_2GB = 6,       // 1,000,000,001 .. 2,000,000,000
  kSize2GB_3GB = 7,       // 2,000,000,001 .. 3,000,000,000
  kSize3GB_5GB = 8,       // 3,000,000,001 .. 5,000,000,000
  kSizeOver5GB = 9,       // above 5,000,000,000
};

// Time buckets: 1..7 keep files modified within the last 1, 3, 7, 14, 30, 60, 90 days
// (and files dated in the future); 8 keeps files older than 90 days; any other code
// keeps every file.
enum TimeCode : int64_t { kTimeAll = 0, kTimeOlderThan90Days = 8 };

// A key whose plain code-unit order is the natural order of the texts: characters
// compare by code, case-sensitively; runs of ASCII digits compare by numeric value
// (leading zeros ignored). Building keys once makes sorting large lists cheap.
std::u16string NaturalKey(QStringView text);
// <0, 0, >0 as a orders before, equal to, after b in natural order.
int NaturalCompare(QStringView a, QStringView b);

// Whether a file of `size` bytes passes size code `code`.
bool SizePasses(int64_t code, uint64_t size);
// The size code whose bucket holds `size` (2..9).
int64_t SizeBucketOf(uint64_t size);

// Whether a file modified at `fileTimeMs` (milliseconds since 1970) passes time code
// `code` when the current time is `nowSeconds` (seconds since 1970).
bool TimePasses(int64_t code, double fileTimeMs, double nowSeconds);

}  // namespace tovrel::resultlist
