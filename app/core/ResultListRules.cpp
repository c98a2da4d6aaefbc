#include "app/core/ResultListRules.h"

#include <array>

namespace tovrel::resultlist {

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A digit run is written as '0' (which orders against every non-digit exactly as any
// digit does), its count of significant digits, then those digits. Equal numbers give
// equal pieces, and a longer number orders after a shorter one.
constexpr char16_t kRunMark = u'0';
constexpr size_t kMaxRunLength = 0xFFFF;

}  // namespace

std::u16string NaturalKey(QStringView text) {
  std::u16string key;
  key.reserve(static_cast<size_t>(text.size()) + 4);
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n) {
    const char16_t c = text[i].unicode();
    if (!IsDigit(c)) {
      key.push_back(c);
      ++i;
      continue;
    }
    qsizetype start = i;
    while (start < n && text[start].unicode() == u'0') ++start;
    qsizetype end = start;
    while (end < n && IsDigit(text[end].unicode())) ++end;
    const size_t digits = static_cast<size_t>(end - start);
    key.push_back(kRunMark);
    key.push_back(static_cast<char16_t>(digits < kMaxRunLength ? digits : kMaxRunLength));
    for (qsizetype k = start; k < end; ++k) key.push_back(text[k].unicode());
    i = end;
  }
  return key;
}

int NaturalCompare(QStringView a, QStringView b) {
  const int c = NaturalKey(a).compare(NaturalKey(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

namespace {

struct SizeBucket {
  int64_t code;
  uint64_t upTo;  // inclusive upper end; the lower end is the previous bucket's end + 1
};

constexpr std::array<SizeBucket, 7> kSizeBuckets{{
    {kSizeUpTo1MB, 1'000'000ULL},
    {kSize1MB_100MB, 100'000'000ULL},
    {kSize100MB_500MB, 500'000'000ULL},
    {kSize500MB_1GB, 1'000'000'000ULL},
    {kSize1GB_2GB, 2'000'000'000ULL},
    {kSize2GB_3GB, 3'000'000'000ULL},
    {kSize3GB_5GB, 5'000'000'000ULL},
}};

}  // namespace

int64_t SizeBucketOf(uint64_t size) {
  for (const auto& bucket : kSizeBuckets)
    if (size <= bucket.upTo) return bucket.code;
  return kSizeOver5GB;
}

bool SizePasses(int64_t code, uint64_t size) {
  if (code < kSizeUpTo1MB || code > kSizeOver5GB) return true;
  return SizeBucketOf(size) == code;
}

bool TimePasses(int64_t code, double fileTimeMs, double nowSeconds) {
  static constexpr std::array<double, 8> kWindow{0, 86'400, 259'200, 604'800, 1'209'600, 2'592'000, 5'184'000,
                                                 7'776'000};
  const double seconds = fileTimeMs / 1000.0;
  if (code >= 1 && code <= 7) return seconds + kWindow[static_cast<size_t>(code)] >= nowSeconds;
  if (code == kTimeOlderThan90Days) return nowSeconds > seconds + kWindow[7];
  return true;
}

}  // namespace tovrel::resultlist
