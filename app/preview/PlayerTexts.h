#pragma once
// Time texts and time arithmetic of the audio and video players. Durations and positions
// the back-end does not know (zero time scales, missing or non-finite values) count as
// 0 s: they are never divided by or turned into an integer.
#include <QString>

#include <cstdint>

namespace tovrel::players {

// Audio player: "HH:MM:SS" of the whole seconds, each part two digits at least (100
// hours or more give more hour digits). 3725.9 gives "01:02:05".
QString SoundTimeText(double seconds);
// Video player: a clock time counted from 00:00:00 UTC, "HH:mm:ss" from one hour on,
// else "mm:ss" (hours wrap at a day, as on a clock).
QString VideoTimeText(int64_t seconds);
// The video player's note for a video whose data ends before its length: "This file
// ends early: it was played up to 00:04." in the interface language, the time as
// VideoTimeText gives it.
QString EndsEarlyText(int64_t seconds);
// The same note with the time as `time` gives it (the sound player's "00:00:04").
QString EndsEarlyText(const QString& time);
// Whether media that ended at `positionMs` ended where its data does, well before its
// length: a whole file ends at its length.
bool EndedEarly(int64_t positionMs, int64_t durationMs);
// Two sentences of the interface language as one line: a space between them, none after
// an ideographic or full-width full stop, exclamation or question mark ("。", "！", "？"), as
// Chinese and Japanese write them. Either may be empty.
QString JoinSentences(const QString& first, const QString& second);
// value ÷ timescale in whole seconds; 0 when the time scale is not positive.
int64_t WholeSeconds(int64_t value, int64_t timescale);

}  // namespace tovrel::players
