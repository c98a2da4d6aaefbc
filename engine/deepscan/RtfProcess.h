#pragma once
// Group processing of the RTF converter: walks the tokenizer's parts group by group,
// keeps the state of tables, paragraphs and pictures, looks control words up in its
// table and sends the document to the processor as events. Font table, colour table,
// document information, style sheet and fields have sub-parsers of their own; unknown
// "\*" destinations are skipped.
#include <cstddef>

#include "engine/deepscan/RtfFormat.h"

namespace tovrel::rtfcore {

// Groups nested deeper than this are skipped whole, without recursion.
constexpr size_t kMaxGroupDepth = 256;

// Converts the whole input.
void rtf_process(format::source& in, format::processor& out, format::observer& log);

}  // namespace tovrel::rtfcore
