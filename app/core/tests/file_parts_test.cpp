// The parts of an append-only file list: spans handed out stay readable and unchanged
// while the list grows, whole parts are shared rather than copied, and a reader that
// takes spans under the owner's lock may read them beside a writer that keeps appending.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "app/core/FileParts.h"
#include "app/core/tests/session_fakes.h"

namespace tovrel {
namespace {

// A prime number of distinct files, so an entry read from the wrong place shows.
const std::vector<NSFileDataPtr>& Distinct() {
  static const std::vector<NSFileDataPtr> files = [] {
    std::vector<NSFileDataPtr> out;
    for (int i = 0; i < 997; ++i) out.push_back(NSFileData::CreateDelete(test::DeletedRecord("f" + std::to_string(i))));
    return out;
  }();
  return files;
}
const NSFileDataPtr& FileAt(size_t i) { return Distinct()[i % Distinct().size()]; }

std::vector<NSFileDataPtr> Files(const std::vector<FileSpan>& spans) {
  std::vector<NSFileDataPtr> out;
  FileParts::AppendFiles(spans, out);
  return out;
}

TEST(FileParts, SpansStayAsTakenWhileTheListGrows) {
  FileParts list;
  for (size_t i = 0; i < 100; ++i) list.push_back(FileAt(i));
  std::vector<FileSpan> early;  // of the short first part: a copy
  list.Share(0, 100, early);
  std::vector<FileSpan> onePart;
  const size_t count = 2 * FileParts::kPart + 7;
  for (size_t i = 100; i < FileParts::kPart + 5; ++i) list.push_back(FileAt(i));
  list.Share(FileParts::kPart - 3, FileParts::kPart + 5, onePart);  // across the first boundary
  // The first part takes its full size, then two more parts follow.
  for (size_t i = FileParts::kPart + 5; i < count; ++i) list.push_back(FileAt(i));
  ASSERT_EQ(list.size(), count);

  const auto earlyFiles = Files(early);
  ASSERT_EQ(earlyFiles.size(), 100u);
  for (size_t i = 0; i < 100; ++i) EXPECT_EQ(earlyFiles[i], FileAt(i)) << i;
  const auto boundary = Files(onePart);
  ASSERT_EQ(boundary.size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(boundary[i], FileAt(FileParts::kPart - 3 + i)) << i;

  // Whole parts are the list's own: two readers see the same entries, not copies.
  std::vector<FileSpan> a, b;
  list.Share(0, count, a);
  list.Share(0, count + 50, b);
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].first, b[i].first);
  const auto all = Files(a);
  ASSERT_EQ(all.size(), count);
  for (size_t i = 0; i < count; ++i) ASSERT_EQ(all[i], FileAt(i)) << i;
  std::vector<FileSpan> none;
  list.Share(count, count + 1, none);
  EXPECT_TRUE(none.empty());
}

TEST(FileParts, AReaderReadsBesideTheWriter) {
  FileParts list;
  std::mutex mutex;
  const size_t count = 3 * FileParts::kPart;
  std::thread writer([&] {
    for (size_t i = 0; i < count; ++i) {
      std::lock_guard lock(mutex);
      list.push_back(FileAt(i));
    }
  });
  size_t seen = 0;
  while (seen < count) {
    std::vector<FileSpan> spans;
    {
      std::lock_guard lock(mutex);
      list.Share(0, list.size(), spans);
    }
    size_t at = 0;
    for (const FileSpan& span : spans)
      for (size_t i = 0; i < span.count; ++i, ++at) ASSERT_EQ(span.first[i], FileAt(at)) << at;
    seen = at;
  }
  writer.join();
}

}  // namespace
}  // namespace tovrel
