#pragma once
// An append-only list of found files kept in parts whose entries never move once a
// part has its full size, so that a reader can take the list in time proportional to
// the number of parts (under whatever lock guards the appends) and copy or read the
// files after releasing it. Not thread-safe by itself: appends and Share run under the
// owner's lock; the spans Share hands out may be read without it.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/NSFileData.h"

namespace tovrel {

// Consecutive files of a list: `count` entries from `first`, kept alive by `part`.
struct FileSpan {
  std::shared_ptr<const std::vector<NSFileDataPtr>> part;
  const NSFileDataPtr* first = nullptr;
  size_t count = 0;
};

class FileParts {
 public:
  static constexpr size_t kPart = 65536;
  // A first part grows as a vector does up to this many files, then takes kPart at once;
  // further parts are made whole.
  static constexpr size_t kSettle = 16384;

  void push_back(const NSFileDataPtr& file);
  size_t size() const { return m_size; }
  // Appends the files at [begin, end) (as far as there are) to `out` as spans: over the
  // list's own parts where these are whole, else over a copy of the few files of a
  // short first part.
  void Share(size_t begin, size_t end, std::vector<FileSpan>& out) const;
  void Visit(size_t begin, size_t end, const std::function<void(const NSFileData*)>& visit) const;

  // The files of `spans`, in order, appended to `out`.
  static void AppendFiles(const std::vector<FileSpan>& spans, std::vector<NSFileDataPtr>& out);

 private:
  std::vector<std::shared_ptr<std::vector<NSFileDataPtr>>> m_parts;
  size_t m_size = 0;
};

}  // namespace tovrel
