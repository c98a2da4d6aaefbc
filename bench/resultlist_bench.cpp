// Result-list model on a 100,000-file node: what one sort, search, bucket, node choice
// or select-all costs the GUI thread, and how long until the new list is shown.
//
// For the operations that replace the shown list the reported Time is the time from
// the call until handlerShownListChanged fires (the GUI loop spinning meanwhile), and
// the counters are:
//   call_ms     the call itself on the GUI thread,
//   install_ms  the GUI loop turn that installed the new list,
//   gui_ms      call_ms + install_ms (average),
//   gui_max_ms  the longest single stretch (call or install) the GUI thread was kept from
//               drawing, over all iterations (wall time: on a loaded machine it includes
//               time the thread was not scheduled),
//   gui_cpu_ms  CPU time the GUI thread spent per operation (call, install, loop).
#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <time.h>

#include "app/core/NSPreViewFileListManager.h"
#include "app/core/NSTreeListNode.h"
#include "engine/disk/NSDeletedFileModel.h"

namespace {

using tovrel::NSFileData;
using tovrel::NSPreViewFileListManager;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the calling thread, in milliseconds: what the GUI thread itself spent,
// whatever the machine's load.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

NSPreViewFileListManager::FileList MakeFiles() {
  NSPreViewFileListManager::FileList list;
  const char* const ext[] = {"jpg", "png", "doc", "mp4", "zip", "txt"};
  for (int i = 0; i < 100'000; ++i) {
    auto record = std::make_shared<tovrel::NSDeletedFileModel>();
    const int n = (i * 7919) % 100'000;  // scattered numbers
    record->setFileName(QStringLiteral("IMG_%1 copy %2.%3").arg(n).arg(i % 13).arg(ext[i % 6]).toStdString());
    record->setPath(QStringLiteral("/Volumes/Card/DCIM/%1/sub%2/").arg(100 + n % 40).arg(i % 7).toStdString());
    record->setFileSize(static_cast<uint64_t>(n) * 61'031ULL);
    record->setWriteTime(QStringLiteral("20%1-0%2-1%3 12:%4:00")
                             .arg(10 + i % 15).arg(1 + i % 9).arg(i % 9).arg(10 + i % 50).toStdString());
    list.push_back(NSFileData::CreateDelete(record));
  }
  return list;
}

const NSPreViewFileListManager::FileList& Files() {
  static const auto files = MakeFiles();
  return files;
}

// The same files filed into a session's trees, as the results page chooses them.
tovrel::ScanResults& Results() {
  static auto* const results = [] {
    auto* r = new tovrel::ScanResults;
    for (const auto& file : Files()) r->AddFile(file, QStringLiteral("/"));
    return r;
  }();
  return *results;
}

// Runs `op` (which replaces the shown list) once per iteration and spins the GUI loop
// until the new list is shown.
template <class Op>
void MeasureRebuild(benchmark::State& state, NSPreViewFileListManager& model, Op op) {
  bool shown = false;
  model.setHandlerShownListChanged([&] { shown = true; });
  // The GUI loop sleeps until the worker's result arrives; the install is timed from
  // the moment the loop wakes.
  Clock::time_point woke;
  QObject context;
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &context,
                   [&] { woke = Clock::now(); });
  double callSum = 0, installSum = 0, guiMax = 0, cpuSum = 0;
  for (auto _ : state) {
    shown = false;
    const double cpuStart = ThreadCpuMs();
    const auto start = Clock::now();
    op();
    const auto called = Clock::now();
    double install = 0;
    while (!shown) {
      woke = Clock::now();
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      if (shown) install = Ms(Clock::now() - woke);
    }
    const auto end = Clock::now();
    cpuSum += ThreadCpuMs() - cpuStart;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    const double call = Ms(called - start);
    callSum += call;
    installSum += install;
    guiMax = std::max(guiMax, std::max(call, install));
    // A person takes longer than this between two clicks; it lets the model free the
    // replaced lists before the next one is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["call_ms"] = callSum / n;
  state.counters["install_ms"] = installSum / n;
  state.counters["gui_ms"] = (callSum + installSum) / n;
  state.counters["gui_max_ms"] = guiMax;
  state.counters["gui_cpu_ms"] = cpuSum / n;
  model.setHandlerShownListChanged(nullptr);
}

std::unique_ptr<NSPreViewFileListManager> Model() {
  auto model = std::make_unique<NSPreViewFileListManager>();
  model->SetPreViewFileList(Files());
  bool shown = !model->isFilter();
  model->setHandlerShownListChanged([&] { shown = true; });
  while (!shown) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  model->setHandlerShownListChanged(nullptr);
  return model;
}

void Sort(benchmark::State& state) {
  auto model = Model();
  int64_t code = state.range(0);
  int64_t reverse = code + (code % 2 ? 1 : -1);
  // The column header clicked again and again: each pass sorts afresh.
  MeasureRebuild(state, *model, [&] {
    model->setESort(code);
    std::swap(code, reverse);
  });
  state.SetLabel("sort code " + std::to_string(state.range(0)) + " and its reverse, alternately");
}
BENCHMARK(Sort)->Arg(1)->Arg(4)->Arg(5)->Arg(7)->Arg(9)->UseManualTime()->Unit(benchmark::kMillisecond);

void SearchOnSortedList(benchmark::State& state) {
  auto model = Model();
  model->setESort(1);
  int i = 0;
  MeasureRebuild(state, *model, [&] {
    model->SetSearch(++i % 2 ? QStringLiteral("IMG_12") : QStringLiteral("sub3"));
  });
}
BENCHMARK(SearchOnSortedList)->UseManualTime()->Unit(benchmark::kMillisecond);

void Buckets(benchmark::State& state) {
  auto model = Model();
  model->setESort(9);
  int i = 0;
  MeasureRebuild(state, *model, [&] {
    ++i;
    model->SetFilter(2 + i % 8, i % 9);
  });
}
BENCHMARK(Buckets)->UseManualTime()->Unit(benchmark::kMillisecond);

// Choosing the 100,000-file root of the type tree with a name sort in force: snapshot
// under the result lock, identity set, sort.
void ChooseNode(benchmark::State& state) {
  const auto root = Results().TypeList().front();
  NSPreViewFileListManager model;
  model.setESort(1);
  MeasureRebuild(state, model, [&] { model.SetSelectTypeNode(root); });
  model.ClearData();
}
BENCHMARK(ChooseNode)->UseManualTime()->Unit(benchmark::kMillisecond);

// Part of ChooseNode's call: the snapshot of the node's list under its result lock.
void NodeSnapshotCopy(benchmark::State& state) {
  const auto root = Results().TypeList().front();
  for (auto _ : state) {
    auto lock = root->LockResults();
    auto copy = root->CopyScanFileList();
    benchmark::DoNotOptimize(copy.data());
    lock.unlock();
  }
}
BENCHMARK(NodeSnapshotCopy)->Unit(benchmark::kMillisecond);

void SelectAllThenNone(benchmark::State& state) {
  auto model = Model();
  for (auto _ : state) {
    model->AllSelectPreViewFile();
    benchmark::DoNotOptimize(model->isAllSelectPreViewFile());
    model->AllNoSelectPreViewFile();
  }
}
BENCHMARK(SelectAllThenNone)->Unit(benchmark::kMillisecond);

void CheckRowStates(benchmark::State& state) {
  auto model = Model();
  NSPreViewFileListManager::FileList half;
  for (size_t i = 0; i < Files().size(); i += 2) half.push_back(Files()[i]);
  model->AddSelectFileList(half);
  for (auto _ : state) {
    int64_t on = 0;
    for (const auto& file : model->FilterPreViewFileList()) on += model->CheckPreViewFileSelectState(file);
    benchmark::DoNotOptimize(on);
  }
}
BENCHMARK(CheckRowStates)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
