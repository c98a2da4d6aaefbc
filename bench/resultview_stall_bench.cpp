// GUI-thread stalls of the scan-result view during a deep scan of a 1 GiB image with
// thousands of carvable files (PNG, JPEG and BMP pictures made here, at 256 KiB steps
// through random data). A 5 ms timer on the GUI thread measures how late it fires:
// first while the same scan runs through a bare session (the reference: the GUI thread
// only waits), then while it runs through NSScanFileView showing the type tree and the
// file list. Figures are ratios against the reference of the same run. A last phase
// puts 100,000 files (--files N: N) in the grid, types and applies a search, sorts and
// scrolls. With --import RECORD the scan-record window imports a record and hands it to
// the view, whose list and trees then take every file, and a search and a sort follow.
// With --no-reference only the scan through the view runs, of IMAGE as a whole disk (of
// any size, for example one with a million small files back to back), followed by a
// search and a sort over everything it found.
//
//   QT_QPA_PLATFORM=offscreen build/bench/resultview_stall_bench [IMAGE] [--keep] [--grid-only]
//                            [--files N] [--import RECORD] [--no-reference]
// IMAGE defaults to /tmp/tovrel-resultview-bench.img (made when missing). Peak memory:
// run it under /usr/bin/time -v.
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QScrollBar>
#include <QPainter>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <random>
#include <vector>

#include "app/core/NSScanDataManager.h"
#include "app/core/NSLanguage.h"
#include "app/kit/NSIOScanFileRecordWindow.h"
#include "app/results/NSScanFileView.h"
#include "engine/disk/NSDeletedFileModel.h"
#include "platform/disks/DiskSource.h"

using namespace tovrel;

namespace {

constexpr uint64_t kImageSize = 1ull << 30;
constexpr uint64_t kStep = 256 * 1024;
int kLargeFiles = 100000;

std::vector<QByteArray> Pictures() {
  std::vector<QByteArray> out;
  std::mt19937 rng(7);
  const char* formats[] = {"PNG", "JPG", "BMP"};
  for (int i = 0; i < 24; ++i) {
    QImage image(96 + i, 64 + i, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor::fromHsv((i * 37) % 360, 160, 220));
    for (int k = 0; k < 20; ++k)
      p.fillRect(static_cast<int>(rng() % 96), static_cast<int>(rng() % 64), 12, 8, QColor::fromRgb(rng()));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, formats[i % 3], 85);
    out.push_back(bytes);
  }
  return out;
}

bool MakeImage(const std::string& path) {
  std::ofstream os(path, std::ios::binary | std::ios::trunc);
  if (!os) return false;
  const std::vector<QByteArray> pictures = Pictures();
  std::mt19937_64 rng(11);
  std::vector<uint64_t> block(kStep / 8);
  for (uint64_t offset = 0, n = 0; offset < kImageSize; offset += kStep, ++n) {
    for (auto& w : block) w = rng();
    // A picture at the start of every block but the first.
    if (offset > 0) {
      const QByteArray& picture = pictures[n % pictures.size()];
      std::memcpy(block.data(), picture.constData(), std::min<size_t>(picture.size(), kStep));
    }
    os.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(kStep));
  }
  return static_cast<bool>(os);
}

struct Stalls {
  std::vector<double> late;  // ms each tick came late
  std::vector<std::pair<double, double>> over100;  // (s since the start, ms late) of ticks over 100 ms late
  double seconds = 0;
  int64_t found = 0;
  double percentile(double q) const {
    if (late.empty()) return 0;
    std::vector<double> v = late;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
  }
  double max() const { return late.empty() ? 0 : *std::max_element(late.begin(), late.end()); }
  int over(double ms) const { return static_cast<int>(std::count_if(late.begin(), late.end(), [&](double l) { return l > ms; })); }
};

// Runs the event loop until `done`, measuring the 5 ms ticker.
template <class Done>
Stalls Measure(Done done) {
  Stalls s;
  QElapsedTimer total, tick;
  total.start();
  tick.start();
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(5);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    s.late.push_back(std::max(0.0, static_cast<double>(tick.nsecsElapsed()) / 1e6 - 5.0));
    if (s.late.back() > 100) s.over100.emplace_back(static_cast<double>(total.nsecsElapsed()) / 1e9, s.late.back());
    tick.restart();
  });
  ticker.start();
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  s.seconds = static_cast<double>(total.nsecsElapsed()) / 1e9;
  return s;
}

ScanEnvironment Env() {
  ScanEnvironment env = ScanEnvironment::Engines();
  env.isScanNoDeleteFile = [] { return false; };
  return env;
}

// The bench's FAT32 volume, or (`whole`) a whole disk without a file system whose every
// sector is searched.
NSDiskModelPtr Disk(const std::string& image, uint64_t size = kImageSize, bool whole = false) {
  NSDiskModelPtr disk = NSDiskModel::Create(whole ? disks::FakeDiskSource::WholeDisk("loop63", size, "BENCH")
                                                  : disks::FakeDiskSource::Volume("loop63", size, "msdos", "MS-DOS (FAT32)", "BENCH"));
  disk->setDAMediaBSDName(image);
  disk->setDAMediaBlockSize(512);
  return disk;
}

void Print(const char* name, const Stalls& s) {
  std::printf("%-26s %7.2f s  %7lld files  ticks %6zu  p50 %6.2f ms  p99 %7.2f ms  max %8.2f ms  >50ms %4d  >100ms %4d\n",
              name, s.seconds, static_cast<long long>(s.found), s.late.size(), s.percentile(0.5), s.percentile(0.99),
              s.max(), s.over(50), s.over(100));
}

// Each stall over 100 ms with when it ended.
void PrintStalls(const Stalls& s) {
  for (const auto& [at, late] : s.over100) std::printf("  tick %.2f ms late at %.2f s\n", late, at);
}

// The record window reads the record and hands it to the view, which shows every file;
// then a search and a sort over all of them.
int ImportPhase(const std::string& record) {
  NSLanguage::shareInstance()->setLanguage(0);
  NSPreViewFileListManager list;
  NSScanFileView view(nullptr, [] { return std::make_unique<NSScanDataManager>(Env()); }, &list);
  view.resize(1100, 700);
  view.show();
  NSIOScanFileRecordWindow window;
  window.setDiskLookup([](const std::string& name, const std::string&, uint64_t) {
    NSDiskModelPtr disk = Disk(name);
    disk->setReadState(1);
    return disk;
  });
  int64_t handed = -1;
  double takeOverMs = 0;  // the view's InputScanFile on the GUI thread
  window.setHandlerInputData([&](std::vector<NSFileDataPtr> files, std::vector<NSFileTypeNodePtr> typeList,
                                 std::vector<NSFilePathNodePtr> pathList, std::vector<NSFileTimeNodePtr> timeList,
                                 const QStringList& words, int64_t mode, const NSDiskModelPtr& disk, int64_t scanPoint,
                                 int64_t startPoint, int64_t endPoint) {
    handed = int64_t(files.size());
    std::vector<std::string> categories;
    for (const QString& w : words) categories.push_back(w.toStdString());
    QElapsedTimer taking;
    taking.start();
    const auto report = qScopeGuard([&] { takeOverMs = double(taking.nsecsElapsed()) / 1e6; });
    view.InputScanFile(disk, categories, uint64_t(scanPoint), uint64_t(startPoint), uint64_t(endPoint), std::move(files),
                       std::move(typeList), std::move(pathList), std::move(timeList), mode);
  });
  QElapsedTimer warm;
  warm.start();
  while (warm.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  const auto rows = [&] { return int64_t(view.FileListPreView()->Model()->rowCount()); };
  QElapsedTimer phase, clock;
  phase.start();
  double importSeconds = 0, shownSeconds = 0, searchSeconds = 0, sortSeconds = 0;
  int step = 0;
  Stalls s = Measure([&] {
    if (step == 0) {
      window.show();
      window.InputScanFile(QString::fromStdString(record));
      ++step;
    } else if (step == 1 && handed >= 0) {
      importSeconds = double(phase.nsecsElapsed()) / 1e9;
      ++step;
    } else if (step == 2 && rows() >= handed && !list.isFilter()) {
      shownSeconds = double(phase.nsecsElapsed()) / 1e9;
      clock.start();
      view.SearchInput()->setText(QStringLiteral("F00000"));
      view.SearchEvent();
      ++step;
    } else if (step == 3 && !list.isFilter()) {
      searchSeconds = double(clock.nsecsElapsed()) / 1e9;
      clock.restart();
      view.SortByColumn(QStringLiteral("FileSize"));
      ++step;
    } else if (step == 4 && !list.isFilter()) {
      sortSeconds = double(clock.nsecsElapsed()) / 1e9;
      ++step;
    }
    return step >= 5 || phase.elapsed() > 600000;
  });
  s.found = handed;
  std::printf("import of %lld files: handed over after %.2f s, all in the list after %.2f s; search %.2f s (%lld rows),"
              " sort %.2f s; %zu type-tree roots\n",
              static_cast<long long>(handed), importSeconds, shownSeconds, searchSeconds,
              static_cast<long long>(rows()), sortSeconds, view.CurrentSession() ? view.CurrentSession()->TypeList().size() : 0);
  Print("record import + view", s);
  std::printf("  the view took the files over in %.2f ms on the GUI thread\n", takeOverMs);
  PrintStalls(s);
  return step >= 5 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::string image = "/tmp/tovrel-resultview-bench.img";
  bool keep = false;
  bool gridOnly = false;  // only the 100,000-file grid phase
  bool reference = true;  // the bare-session run and the grid phase besides the view
  std::string record;     // --import: only the import of this record
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--keep") keep = true;
    else if (std::string(argv[i]) == "--grid-only") gridOnly = true;
    else if (std::string(argv[i]) == "--files" && i + 1 < argc) kLargeFiles = std::atoi(argv[++i]);
    else if (std::string(argv[i]) == "--import" && i + 1 < argc) record = argv[++i];
    else if (std::string(argv[i]) == "--no-reference") reference = false;
    else image = argv[i];
  }
  if (!record.empty()) return ImportPhase(record);
  std::ifstream probe(image, std::ios::binary | std::ios::ate);
  // A given image of another size is scanned as it is with --no-reference.
  const bool made = !gridOnly && (!probe || (reference && static_cast<uint64_t>(probe.tellg()) != kImageSize));
  if (made && !MakeImage(image)) {
    std::fprintf(stderr, "cannot write %s\n", image.c_str());
    return 2;
  }
  uint64_t imageSize = kImageSize;
  if (!made && probe) imageSize = static_cast<uint64_t>(probe.tellg());
  NSLanguage::shareInstance()->setLanguage(0);
  const std::vector<std::string> all = {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"};

  // Reference: the same scan through a bare session; the GUI thread only waits.
  Stalls referenceRun;
  if (!gridOnly && reference) {
    NSScanDataManager session(Env());
    bool done = false;
    session.setHandlerScanComplete([&](const QString&) { done = true; });
    QStringList categories;
    for (const auto& c : all) categories << QString::fromStdString(c);
    session.DeepScan(QString::fromStdString(image), QStringLiteral("BENCH/"), 512, 512, categories, 0, 0);
    referenceRun = Measure([&] { return done; });
    referenceRun.found = session.AllFileNum();
  }

  // The view: progress strip, trees and list fed while the scan runs.
  Stalls withView;
  if (!gridOnly) {
    NSPreViewFileListManager list;
    NSScanFileView view(nullptr, [] { return std::make_unique<NSScanDataManager>(Env()); }, &list);
    view.resize(1100, 700);
    view.show();
    // The first paint (fonts, style) is not part of the scan.
    QElapsedTimer warm;
    warm.start();
    while (warm.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    bool done = false;
    view.setHandlerScanEnd([&] { done = true; });
    view.DeepScanDisk(Disk(image, imageSize, !reference), all, 0, 0);
    withView = Measure([&] { return done; });
    withView.found = view.CurrentSession() ? view.CurrentSession()->AllFileNum() : 0;
    // The last batch of new files reaches the list up to 3 s after it was found.
    QElapsedTimer settle;
    settle.start();
    Stalls release = Measure([&] {
      return view.FileListPreView()->Model()->rowCount() >= withView.found || settle.elapsed() > 5000;
    });
    withView.late.insert(withView.late.end(), release.late.begin(), release.late.end());
    // Selecting everything and sorting the full list, as a user would next.
    QElapsedTimer t;
    t.start();
    view.FileListPreView()->SelectAllEvent();
    const double selectMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    std::printf("list rows after the scan: %d; select all on the GUI thread: %.2f ms\n",
                view.FileListPreView()->Model()->rowCount(), selectMs);
    if (!reference) {
      // A search and a sort over everything found, as after the import.
      const auto rows = [&] { return int64_t(view.FileListPreView()->Model()->rowCount()); };
      QElapsedTimer clock;
      double searchSeconds = 0, sortSeconds = 0;
      int64_t searched = 0;
      int step = 0;
      Stalls browse = Measure([&] {
        if (step == 0) {
          clock.start();
          view.SearchInput()->setText(QStringLiteral("F00000"));
          view.SearchEvent();
          ++step;
        } else if (step == 1 && !list.isFilter()) {
          searchSeconds = double(clock.nsecsElapsed()) / 1e9;
          searched = rows();
          clock.restart();
          view.SortByColumn(QStringLiteral("FileSize"));
          ++step;
        } else if (step == 2 && !list.isFilter()) {
          sortSeconds = double(clock.nsecsElapsed()) / 1e9;
          ++step;
        }
        return step >= 3;
      });
      browse.found = rows();
      Print("NSScanFileView", withView);
      PrintStalls(withView);
      std::printf("search %.2f s (%lld rows), sort %.2f s\n", searchSeconds, static_cast<long long>(searched),
                  sortSeconds);
      Print("search + sort", browse);
      PrintStalls(browse);
      return 0;
    }
  }

  // 100,000 files in the grid, then a search typed and applied, a sort, and a scroll
  // through the grid while its tick asks for the visible thumbnails.
  Stalls large;
  {
    NSPreViewFileListManager list;
    NSScanFileView view(nullptr, [] { return std::make_unique<NSScanDataManager>(Env()); }, &list);
    view.resize(1100, 700);
    view.show();
    view.setPreViewMode(0);
    int asked = 0;
    view.FileThumbPreView()->setRequester([&](const NSFileDataPtr&) { ++asked; });
    NSPreViewFileListManager::FileList files;
    files.reserve(kLargeFiles);
    for (int i = 0; i < kLargeFiles; ++i) {
      auto record = std::make_shared<NSDeletedFileModel>();
      record->setFileName(QStringLiteral("f%1.%2").arg(i, 6, 10, QChar('0')).arg(i % 3 ? "jpg" : "png").toStdString());
      record->setPath("/bench/" + std::to_string(i % 97));
      record->setFileSize(1000 + static_cast<uint64_t>(i) * 37 % 5'000'000);
      record->setWriteTime("2026-01-02 03:04:05");
      files.push_back(NSFileData::CreateDelete(record));
    }
    QElapsedTimer warm;
    warm.start();
    while (warm.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const auto rows = [&] { return view.FileListPreView()->Model()->rowCount(); };
    QElapsedTimer phase;
    phase.start();
    int step = 0;
    QElapsedTimer stepClock;
    stepClock.start();
    // Steps run from the loop so that the ticker measures them.
    large = Measure([&] {
      if (step == 0) {
        list.SetPreViewFileList(files);
        ++step;
      } else if (step == 1 && !list.isFilter() && rows() == kLargeFiles) {
        view.SearchInput()->setFocus();
        for (QChar c : QStringLiteral("f01")) {
          QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
          QCoreApplication::sendEvent(view.SearchInput(), &press);
          QCoreApplication::processEvents();
        }
        view.SearchEvent();
        ++step;
      } else if (step == 2 && !list.isFilter() && rows() == 10000) {
        view.SortByColumn(QStringLiteral("FileSize"));
        ++step;
      } else if (step == 3 && !list.isFilter()) {
        stepClock.restart();
        ++step;
      } else if (step >= 4 && step < 40 && stepClock.elapsed() > 100) {
        auto* bar = view.FileThumbPreView()->verticalScrollBar();
        bar->setValue(bar->value() + 400);
        if (step % 4 == 0) view.FileThumbPreView()->LoadThumbImageTimeEvent();
        stepClock.restart();
        ++step;
      }
      return step >= 40 || phase.elapsed() > 120000;
    });
    large.found = rows();
    std::printf("%d files: %d rows after search \"f01\" and size sort, %d thumbnails asked while scrolling, %.2f s\n",
                kLargeFiles, rows(), asked, static_cast<double>(phase.nsecsElapsed()) / 1e9);
  }

  Print(kLargeFiles == 100000 ? "grid, 100,000 files+search" : "grid, --files files+search", large);
  if (gridOnly) return 0;
  Print("bare session (reference)", referenceRun);
  Print("NSScanFileView", withView);
  const double refMax = std::max(1.0, referenceRun.max());
  std::printf("ratios view/reference: scan time %.2f  p99 stall %.2f  max stall %.2f (reference max floored at 1 ms)\n",
              withView.seconds / std::max(1e-9, referenceRun.seconds),
              withView.percentile(0.99) / std::max(1.0, referenceRun.percentile(0.99)), withView.max() / refMax);
  if (made && !keep) std::remove(image.c_str());
  return 0;
}
