// Result-list model on a 100,000-file node: what one sort, search, bucket or
// select-all costs the GUI thread.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>

#include <memory>

#include "app/core/NSPreViewFileListManager.h"
#include "engine/disk/NSDeletedFileModel.h"

namespace {

using tovrel::NSFileData;
using tovrel::NSPreViewFileListManager;

const NSPreViewFileListManager::FileList& Files() {
  static const auto files = [] {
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
  }();
  return files;
}

std::unique_ptr<NSPreViewFileListManager> Model() {
  auto model = std::make_unique<NSPreViewFileListManager>();
  model->SetPreViewFileList(Files());
  return model;
}

void Sort(benchmark::State& state) {
  auto model = Model();
  const int64_t code = state.range(0);
  for (auto _ : state) {
    model->setESort(0);  // the next call sorts afresh
    model->setESort(code);
    benchmark::DoNotOptimize(model->FilterPreViewFileList().data());
  }
  state.SetLabel("sort code " + std::to_string(code));
}
BENCHMARK(Sort)->Arg(1)->Arg(4)->Arg(5)->Arg(7)->Arg(9)->Unit(benchmark::kMillisecond);

void SearchOnSortedList(benchmark::State& state) {
  auto model = Model();
  model->setESort(1);
  int i = 0;
  for (auto _ : state) {
    model->SetSearch(++i % 2 ? QStringLiteral("IMG_12") : QStringLiteral("sub3"));
    benchmark::DoNotOptimize(model->FilterPreViewFileList().data());
  }
}
BENCHMARK(SearchOnSortedList)->Unit(benchmark::kMillisecond);

void Buckets(benchmark::State& state) {
  auto model = Model();
  model->setESort(9);
  int i = 0;
  for (auto _ : state) {
    ++i;
    model->SetFilter(2 + i % 8, i % 9);
    benchmark::DoNotOptimize(model->FilterPreViewFileList().data());
  }
}
BENCHMARK(Buckets)->Unit(benchmark::kMillisecond);

void ChooseNodeSnapshot(benchmark::State& state) {
  NSPreViewFileListManager model;
  model.setESort(1);
  for (auto _ : state) {
    model.SetPreViewFileList(Files());
    benchmark::DoNotOptimize(model.FilterPreViewFileList().data());
  }
}
BENCHMARK(ChooseNodeSnapshot)->Unit(benchmark::kMillisecond);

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
