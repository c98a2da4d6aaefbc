/*
 * Turns player times into clock text and builds the ends-early note from it. Both forms of the
 * note share one translated template, the numeric one going through VideoTimeText first. Nothing
 * is stored between calls.
 */
#include "app/preview/PlayerTexts.h"

#include <cmath>

#include "app/kit/KitGui.h"

namespace tovrel::players {

QString SoundTimeText(double seconds) {
  // Beyond ~68 years of audio the count would not fit: such a length is not real.
  const int64_t t = std::isfinite(seconds) && seconds > 0 && seconds < 2147483647.0 ? int64_t(seconds) : 0;
  const int hours = int(t / 3600), minutes = int(t % 3600 / 60), secs = int(t % 60);
  const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  return two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(secs);
}

QString VideoTimeText(int64_t seconds) {
  const int64_t t = seconds > 0 ? seconds : 0;
  // Only the clock part wraps at a day; the short-form test below uses the full count. So 90061 s
  // leaves 3661 and gives "01:01:01", while 86400 s gives "00:00:00", not "00:00".
  const int64_t ofDay = t % 86400;
  const QString mmss = QStringLiteral("%1:%2").arg(ofDay % 3600 / 60, 2, 10, QLatin1Char('0')).arg(ofDay % 60, 2, 10, QLatin1Char('0'));
  if (t < 3600) return mmss;
  return QStringLiteral("%1:").arg(ofDay / 3600, 2, 10, QLatin1Char('0')) + mmss;
}

QString EndsEarlyText(int64_t seconds) { return EndsEarlyText(VideoTimeText(seconds)); }

QString EndsEarlyText(const QString& time) {
  return gui::Tr(QStringLiteral("PlayerEndsEarly")).replace(QStringLiteral("%@"), gui::LeftToRight(time));
}

bool EndedEarly(int64_t positionMs, int64_t durationMs) {
  // An end more than this before the length is where the data ends.
  constexpr int64_t kEarlyEndMs = 1000;
  // Strict: with a length of 10000 ms, an end at 8999 is early and one at 9000 is not.
  return durationMs > 0 && positionMs + kEarlyEndMs < durationMs;
}

QString JoinSentences(const QString& first, const QString& second) {
  // Also keeps back() off an empty string.
  if (first.isEmpty() || second.isEmpty()) return first + second;
  const char16_t last = first.back().unicode();
  const bool wide = last == u'\u3002' || last == u'\uFF01' || last == u'\uFF1F' || last == u'\uFF0E';
  return wide ? first + second : first + QLatin1Char(' ') + second;
}

int64_t WholeSeconds(int64_t value, int64_t timescale) { return timescale > 0 ? value / timescale : 0; }

}  // namespace tovrel::players
