// A deep scan paused and resumed, in process and through the scan service: the session's
// type, path and time trees and the tree models the window shows hold the same nodes and
// counts as the same scan never paused. Files of all six categories, made by the real
// tools, lie on the disk against their rank: archives, other and audio first, then far
// behind them pictures, documents and video, so the categories found after the pause
// come between and before those shown while it is paused. Through the service the scan
// runs in a process of its own, on past the file that paused it while the pause is on its
// way: there it reads the disk through a mount that holds every read from kHeldFrom on
// (past the audio, before the pictures) until the service has the pause.
#include <gtest/gtest.h>

#include "QtTestApplication.h"
#include "Steps.h"

#include <QTest>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "Programs.h"
#include "Reproducible.h"
#include "SlowFile.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "app/core/NSPreViewFileListManager.h"
#include "app/core/NSScanDataManager.h"
#include "app/core/NSXpcScanData.h"
#include "app/results/ResultTreeModel.h"
#include "app/results/tests/tree_rows.h"
#include "platform/tasks/LoopTask.h"

namespace tovrel::results {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 120000;
const QStringList kAllWords = {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"};

// The disk: each file at its MiB; a scan pauses after the WAVE file.
struct Placed {
  const char* file;
  int mib;
};
const Placed kPlaced[] = {{"a.zip", 1}, {"a.db", 2}, {"a.wav", 3}, {"a.png", 70}, {"a.rtf", 71}, {"a.mp4", 72}};
// Far past the audio and the pieces read ahead of it, short of the picture.
constexpr uint64_t kHeldFrom = 64u << 20;

class PausedScanTrees : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    dir = new fixtures::TempDir();
    auto at = [](const std::string& name) { return dir->file(name); };
    {
      std::ofstream(at("t.txt")) << "hello\n";
      std::ofstream md(at("a.md"));
      md << "# Notes\n\n";
      for (int i = 0; i < 40; ++i) md << "Quarterly figures are in, and the plan goes on. ";
      md << "\n";
    }
    const std::vector<std::vector<std::string>> makers = {
        {"/usr/bin/convert-im6.q16", "-seed", "3", "-size", "64x48", "plasma:fractal", at("a.png")},
        {"/usr/bin/zip", "-q", "-j", at("a.zip"), at("t.txt"), at("a.png")},
        {"/usr/bin/sqlite3", at("a.db"), "create table t(a); insert into t values('x');"},
        {"/usr/bin/sox", "-n", "-r", "8000", "-c", "1", "-b", "16", at("a.wav"), "synth", "0.3", "sine", "440"},
        {"/usr/bin/pandoc", "-s", "-o", at("a.rtf"), at("a.md")},
        {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5",
         "-t", "1", "-pix_fmt", "yuv420p", at("a.mp4")},
    };
    for (const auto& argv : makers)
      if (!(made = fixtures::RunStep(argv)).ok()) return;
    ASSERT_TRUE(fixtures::FixZipTimes(at("a.zip")));  // the same bytes at any time
    image = at("disk.img");
    {
      std::ofstream(image, std::ios::binary);
    }
    fs::resize_file(image, 80u << 20);
    std::fstream disk(image, std::ios::in | std::ios::out | std::ios::binary);
    for (const Placed& p : kPlaced) {
      std::ifstream in(at(p.file), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      disk.seekp(std::streamoff(p.mib) << 20);
      disk.write(bytes.data(), std::streamsize(bytes.size()));
    }
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  static ScanEnvironment Env(bool viaService) {
    ScanEnvironment env = ScanEnvironment::Engines();
    env.isScanNoDeleteFile = [] { return true; };
    if (viaService) {
      XpcScanOptions options;
      options.executableDir = TOVREL_BIN_DIR;
      options.pollSeconds = 0.02;
      env.isXPCScan = [] { return true; };
      env.makeXpcBackend = [inner = env, options]() -> std::unique_ptr<ScanSession> {
        return std::make_unique<NSXpcScanData>(inner, options);
      };
    }
    return env;
  }

  struct Run {
    std::string trees;       // the session's trees: names, counts, bytes
    std::string rows;        // where a model's rows differ from the trees ("" when nowhere)
    size_t categoriesAtPause = 0;
    uint64_t categorySum = 0, total = 0;
  };

  // One scan with models refreshed as the window refreshes its trees: at every refresh
  // the session reports, and at the end. With `held`, the scan reads the disk through it,
  // held from kHeldFrom on until the scan has been asked to pause and the service has
  // read that.
  static Run Scan(bool viaService, bool pause, fixtures::SlowFile* held = nullptr) {
    // The scan thread hands its refreshes to this thread through the receiver, as the
    // window's sessions hand theirs over (a hand-over the thread sanitizer sees). Made
    // first, it outlives the scan thread; refreshes still queued when it goes are dropped.
    LoopTaskReceiver receiver;
    NSScanDataManager session(Env(viaService));
    // A held read is let go before the session ends, however the scan ends: the scan may
    // wait in it.
    struct ReleaseFirst {
      fixtures::SlowFile* held;
      ~ReleaseFirst() {
        if (held) held->Release();
      }
    } releaseFirst{held};
    if (held) held->HoldFrom(kHeldFrom);
    NSPreViewFileListManager list;
    ResultTreeModel type(TreeKind::Type, &list), path(TreeKind::Path, &list), time(TreeKind::Time, &list);
    const auto refresh = [&] {
      type.setTreeData(Widen(session.TypeList()));
      path.setTreeData(Widen(session.PathList()));
      time.setTreeData(Widen(session.TimeList()));
    };
    session.setHandlerScanRefresh([&] { receiver.Post(refresh); });
    // The positions the session reported, and how many it had when the pause was asked.
    std::mutex mutex;
    std::vector<uint64_t> positions;
    size_t reportsAtPause = 0;
    session.setHandlerScanProgress([&](float, float, uint64_t current, uint64_t) {
      std::lock_guard lock(mutex);
      positions.push_back(current);
    });
    const auto reports = [&] {
      std::lock_guard lock(mutex);
      return positions.size();
    };
    std::atomic<bool> paused{false};
    session.setHandlerScanFileInfo([&](const NSFileDataPtr& file) {
      if (pause && !paused.load() && file->DeepScanFile() && file->DeepScanFile()->Extname() == "wav") {
        session.setPause(true);
        reportsAtPause = reports();
        paused.store(true);
      }
    });
    bool ended = false;
    session.setHandlerScanComplete([&](const QString&) { ended = true; });
    Run run;
    const std::string source = held ? held->path() : image;
    if (!session.DeepScan(QString::fromStdString(source), QStringLiteral("/mnt/x/"), 512, 512, kAllWords, 0,
                          fs::file_size(image))) {
      run.rows = "not started";
      return run;
    }
    if (pause) {
      if (!QTest::qWaitFor([&] { return paused.load(); }, kWaitMs)) {
        run.rows = "never paused";
        return run;
      }
      if (held) {
        // The client polls once its last poll is answered, and a poll sent after the pause
        // reaches the service after it: the third answer on is one of those.
        if (!QTest::qWaitFor([&] { return reports() >= reportsAtPause + 3; }, kWaitMs)) {
          run.rows = "no answer after the pause";
          return run;
        }
        const size_t released = reports();
        held->Release();
        // The scan stands where its pause took hold: three answers in a row with its position.
        if (!QTest::qWaitFor(
                [&] {
                  std::lock_guard lock(mutex);
                  const size_t n = positions.size();
                  return n >= released + 3 && positions[n - 1] == positions[n - 2] &&
                         positions[n - 2] == positions[n - 3];
                },
                kWaitMs)) {
          run.rows = "never stood paused";
          return run;
        }
      }
      // While paused, the window shows what has been found, every row of it.
      QCoreApplication::processEvents();
      refresh();
      run.rows = CompareRows(type, QModelIndex(), Widen(session.TypeList())) +
                 CompareRows(path, QModelIndex(), Widen(session.PathList())) +
                 CompareRows(time, QModelIndex(), Widen(session.TimeList()));
      const auto roots = session.TypeList();
      run.categoriesAtPause = roots.empty() ? 0 : roots.front()->NextNodeListNum();
      session.setPause(false);
    }
    if (!QTest::qWaitFor([&] { return ended; }, kWaitMs)) {
      run.rows = "never ended";
      return run;
    }
    QCoreApplication::processEvents();
    refresh();
    run.rows += CompareRows(type, QModelIndex(), Widen(session.TypeList())) +
                CompareRows(path, QModelIndex(), Widen(session.PathList())) +
                CompareRows(time, QModelIndex(), Widen(session.TimeList()));
    const auto roots = session.TypeList();
    if (!roots.empty()) {
      run.total = roots.front()->ScanFileListNum();
      for (const auto& category : roots.front()->Children()) run.categorySum += category->ScanFileListNum();
    }
    Dump(run.trees, session.TypeList(), [](const NSFileTypeNode& n) { return n.Type(); });
    Dump(run.trees, session.PathList(), [](const NSFilePathNode& n) { return n.Path(); });
    Dump(run.trees, session.TimeList(), [](const NSFileTimeNode& n) { return n.Time(); });
    return run;
  }

  template <class List>
  static std::vector<NSTreeListNodePtr> Widen(const List& nodes) {
    return std::vector<NSTreeListNodePtr>(nodes.begin(), nodes.end());
  }

  template <class Node, class Key>
  static void Dump(std::string& out, const std::vector<std::shared_ptr<Node>>& nodes, Key key, int depth = 0) {
    for (const auto& n : nodes) {
      out += std::string(size_t(depth) * 2, ' ') + key(*n).toStdString() + " " + std::to_string(n->ScanFileListNum()) +
             " " + std::to_string(n->NodeFileSize()) + "\n";
      Dump(out, n->Children(), key, depth + 1);
    }
  }

  static fixtures::TempDir* dir;
  static std::string image;
  static fixtures::Outcome made;  // how the files were made
};

fixtures::TempDir* PausedScanTrees::dir = nullptr;
std::string PausedScanTrees::image;
fixtures::Outcome PausedScanTrees::made;

TEST_P(PausedScanTrees, TreesAndModelsEqualThoseOfTheScanNeverPaused) {
  if (!fixtures::Report(made)) return;
  const bool viaService = GetParam();
  const Run never = Scan(viaService, false);
  ASSERT_EQ(never.rows, "");
  ASSERT_EQ(never.total, std::size(kPlaced)) << never.trees;

  std::unique_ptr<fixtures::SlowFile> held;
  if (viaService) {
    held = std::make_unique<fixtures::SlowFile>(image, uint64_t(1) << 40);
    if (!fixtures::Report(held->outcome())) return;
  }
  const Run paused = Scan(viaService, true, held.get());
  // The pause came before the pictures, documents and video were found.
  EXPECT_EQ(paused.categoriesAtPause, 3u);
  EXPECT_EQ(paused.rows, "");
  EXPECT_EQ(paused.trees, never.trees);
  EXPECT_EQ(paused.categorySum, paused.total);
  EXPECT_EQ(paused.total, never.total);
}

INSTANTIATE_TEST_SUITE_P(InProcessAndThroughTheService, PausedScanTrees, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "ThroughTheService" : "InProcess"); });

}  // namespace
}  // namespace tovrel::results
