// 100,000 records filed by a scan thread while other threads read snapshots, install
// node handlers and write thumbnail state. Meant to run under ThreadSanitizer too (with
// fewer records there); the environment variable TOVREL_STRESS_RECORDS sets the number.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/core/NSScanDataManager.h"
#include "app/core/tests/session_fakes.h"

namespace tovrel {
namespace {

// ThreadSanitizer makes every copy and lock many times slower: a fifth of the records
// there, unless TOVREL_STRESS_RECORDS says otherwise.
#if defined(__SANITIZE_THREAD__)
#define TOVREL_STRESS_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOVREL_STRESS_UNDER_TSAN 1
#endif
#endif
#ifdef TOVREL_STRESS_UNDER_TSAN
constexpr int kDefaultRecords = 20000;
#else
constexpr int kDefaultRecords = 100000;
#endif

int RecordCount() {
  const char* text = std::getenv("TOVREL_STRESS_RECORDS");
  const int n = text ? std::atoi(text) : 0;
  return n >= 3 ? n : kDefaultRecords;  // three at least, for the three years
}

std::vector<NSDeletedFileModelPtr> ManyRecords(int count) {
  static const char* kExt[] = {"jpg", "png", "txt", "pdf", "mp3", "zip", "mov", "xyz", ""};
  std::vector<NSDeletedFileModelPtr> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    const std::string ext = kExt[i % 9];
    const std::string name = "f" + std::to_string(i) + (ext.empty() ? "" : "." + ext);
    const std::string path = "/mnt/x/d" + std::to_string(i % 7) + "/s" + std::to_string(i % 11) + "/";
    char time[32];
    std::snprintf(time, sizeof time, "%04d-%02d-%02d 12:00:00", 2020 + i % 3, 1 + i % 12, 1 + i % 5);
    out.push_back(test::DeletedRecord(name, static_cast<uint64_t>(i % 1000), path, time));
  }
  return out;
}

// Walks a tree through snapshots, checking that each node's count covers its children.
template <class Node>
size_t Walk(const std::shared_ptr<Node>& root) {
  size_t nodes = 0;
  std::vector<std::shared_ptr<Node>> pending{root};
  while (!pending.empty()) {
    auto node = pending.back();
    pending.pop_back();
    ++nodes;
    auto lock = node->LockResults();
    size_t below = 0;
    for (const auto& child : node->Children()) {
      below += child->ScanFileListNum();
      pending.push_back(child);
    }
    EXPECT_GE(node->ScanFileListNum(), below);
    (void)node->NodeFileSize();
    (void)node->CopyScanFileList().size();
  }
  return nodes;
}

TEST(SessionStress, FilingWhileOthersRead) {
  const int kRecords = RecordCount();
  auto rec = std::make_shared<test::Recorder>();
  test::Script script;
  script.records = ManyRecords(kRecords);
  NSScanDataManager session(test::FakeEnvironment(script, rec));
  test::CompletionLog log;
  log.attach(session);
  std::atomic<int> perFile{0};
  session.setHandlerScanFileInfo([&](const NSFileDataPtr&) { ++perFile; });

  // The readers query the facade from the start, while the first start makes its back-end.
  std::atomic<bool> done{false};
  std::atomic<int> handlerCalls{0};
  std::atomic<size_t> reads{0};
  // A reader taking snapshots and checking that they agree under the result lock. Each
  // round copies every list, so it waits for filing to move on between rounds: taking
  // the lock back at once would leave the filing thread almost no turn.
  const int64_t step = std::max(1, kRecords / 200);
  std::thread reader([&] {
    while (!done) {
      const int64_t next = session.AllFileNum() + step;
      const auto files = session.AllScanFileList();
      for (const auto& root : session.TimeList()) Walk(root);
      for (const auto& root : session.PathList()) Walk(root);
      for (const auto& root : session.TypeList()) Walk(root);
      if (auto lock = session.ResultLock()) {
        std::lock_guard guard(*lock);
        const auto roots = session.TimeList();
        if (!roots.empty()) EXPECT_EQ(roots[0]->ScanFileListNum(), session.AllScanFileList().size());
      }
      if (!files.empty()) {
        // The thumbnail path writes items while filing reads them.
        files.back()->setPreviewText(QStringLiteral("preview"));
        files.back()->setIsDamaged(true);
        (void)files.front()->TypeNode();
      }
      ++reads;
      while (!done && session.AllFileNum() < next) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // A model installing and removing new-file handlers on a node meanwhile.
  std::thread model([&] {
    while (!done) {
      const auto roots = session.TypeList();
      if (roots.empty()) continue;
      roots[0]->setHandlerAddNewFile([&](const NSFileDataPtr&) { ++handlerCalls; });
      std::this_thread::yield();
      roots[0]->setHandlerAddNewFile(nullptr);
    }
  });

  ASSERT_TRUE(session.DeleteScanFile("sdx", "/mnt/x/", "exfat", "", {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"}));
  const bool finished = log.waitFor(1, 600000);
  done = true;
  reader.join();
  model.join();
  ASSERT_TRUE(finished);
  EXPECT_GT(reads.load(), 0u);

  EXPECT_EQ(session.AllFileNum(), kRecords);
  EXPECT_EQ(perFile.load(), kRecords);
  const auto files = session.AllScanFileList();
  ASSERT_EQ(files.size(), static_cast<size_t>(kRecords));
  int64_t total = 0;
  for (const auto& f : files) total += static_cast<int64_t>(f->FileSize());
  EXPECT_EQ(session.TimeList()[0]->NodeFileSize(), total);
  EXPECT_EQ(session.TypeList()[0]->ScanFileListNum(), files.size());
  ASSERT_EQ(session.PathList().size(), 1u);
  EXPECT_EQ(session.PathList()[0]->ScanFileListNum(), files.size());
  EXPECT_EQ(session.TimeList()[0]->Children().size(), 3u);  // 2020, 2021, 2022
}

}  // namespace
}  // namespace tovrel
