#pragma once
// The words a helper service gives for a failure, as the program takes them in.
#include <QString>

namespace tovrel {

// `text` without what would let a service's words pass for more than words: control
// characters (C0, DEL, C1) and the marks, embeddings, overrides and isolates that turn
// the direction of the text around them (U+061C, U+200E, U+200F, U+202A–U+202E,
// U+2066–U+2069). Line and paragraph breaks and tabs become one space each, so the
// reason stays on its line and its words apart.
QString CleanServiceReason(const QString& text);

}  // namespace tovrel
