#pragma once
// How the maker's servers' answers are read.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace tovrel {

// The leading decimal integer after optional blanks and a sign; 0 when there is none
// ("12abc" → 12, " -3" → -3, "abc" → 0). Saturates instead of overflowing.
int64_t LeadingInteger(const QString& text);

// Encrypted reports: YES when the reply's integer value is at least 1.
bool ActionReplyOk(const QByteArray& reply);
// Signed JSON queries: YES when the reply is a JSON object whose "code" is the integer 1
// (a number by its integer part, true as 1, a text by its leading integer).
bool JsonCodeIsOne(const QByteArray& reply);
// Signed text queries: YES when the reply's integer value is exactly 1.
bool TextIsOne(const QByteArray& reply);
// Crash-file upload: the truth of the reply's "code" (absent → NO, a number → non-zero, a
// text → Y/y/T/t or a digit 1-9 after blanks, sign and zeros); nullopt when the reply is
// not a JSON object or array, in which case the caller's handler is not called.
std::optional<bool> UploadReplyCode(const QByteArray& reply);

}  // namespace tovrel
