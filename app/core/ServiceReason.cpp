/*
 * Filters a text in one pass over its UTF-16 units, turning each into a space, dropping it or
 * keeping it.
 */
#include "app/core/ServiceReason.h"

namespace tovrel {

namespace {

bool TurnsDirection(char16_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

QString CleanServiceReason(const QString& text) {
  if (text.isEmpty()) return text;
  QString clean;
  clean.reserve(text.size());
  for (const QChar ch : text) {
    const char16_t c = ch.unicode();
    // Tested before IsControl, which would drop tab, LF and CR; CR LF gives two spaces.
    if (c == u'\n' || c == u'\r' || c == u'\t' || c == 0x2028 || c == 0x2029) {
      clean += QLatin1Char(' ');
    } else if (!IsControl(c) && !TurnsDirection(c)) {
      clean += ch;
    }
  }
  return clean;
}

}  // namespace tovrel
