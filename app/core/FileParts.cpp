/*
 * Stores files in fixed-size parts, so an index maps to a part by division and a position by
 * remainder. push_back fills the last part before opening another, which keeps that mapping valid.
 * Share and Visit walk a range part by part, and AppendFiles flattens shared spans into one
 * vector.
 */
#include "app/core/FileParts.h"

#include <algorithm>

namespace tovrel {

void FileParts::push_back(const NSFileDataPtr& file) {
  if (m_parts.empty() || m_parts.back()->size() == kPart) {
    auto part = std::make_shared<std::vector<NSFileDataPtr>>();
    if (!m_parts.empty()) part->reserve(kPart);
    m_parts.push_back(std::move(part));
  }
  std::vector<NSFileDataPtr>& part = *m_parts.back();
  // The last reallocation of a first part: with room for kPart files it never moves again, and
  // Share may point into it.
  if (part.size() == part.capacity() && part.size() >= kSettle) part.reserve(kPart);
  part.push_back(file);
  ++m_size;
}

void FileParts::Share(size_t begin, size_t end, std::vector<FileSpan>& out) const {
  end = std::min(end, m_size);
  // Every part but the last holds kPart files.
  for (size_t at = begin; at < end;) {
    const auto& part = m_parts[at / kPart];
    // For [65530, 65540) the first round takes six files from part 0 and the second takes four
    // from part 1.
    const size_t from = at % kPart, to = std::min(part->size(), from + (end - at));
    if (part->capacity() >= kPart) {
      // Whole: appends go past `to` and never move what is before it.
      out.push_back({part, part->data() + from, to - from});
    } else {
      // A short part may still reallocate on a later append, which would leave a pointer into it
      // dangling, so the span owns a copy.
      auto copy = std::make_shared<const std::vector<NSFileDataPtr>>(part->begin() + static_cast<ptrdiff_t>(from),
                                                                     part->begin() + static_cast<ptrdiff_t>(to));
      out.push_back({copy, copy->data(), copy->size()});
    }
    at += to - from;
  }
}

void FileParts::Visit(size_t begin, size_t end, const std::function<void(const NSFileData*)>& visit) const {
  end = std::min(end, m_size);
  for (size_t at = begin; at < end;) {
    const auto& part = *m_parts[at / kPart];
    const size_t from = at % kPart, to = std::min(part.size(), from + (end - at));
    for (size_t i = from; i < to; ++i) visit(part[i].get());
    at += to - from;
  }
}

void FileParts::AppendFiles(const std::vector<FileSpan>& spans, std::vector<NSFileDataPtr>& out) {
  size_t total = out.size();
  for (const auto& span : spans) total += span.count;
  out.reserve(total);
  for (const auto& span : spans) out.insert(out.end(), span.first, span.first + span.count);
}

}  // namespace tovrel
