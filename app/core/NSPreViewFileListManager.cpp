#include "app/core/NSPreViewFileListManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <optional>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "app/core/MyExtensions.h"

namespace tovrel {

using namespace resultlist;

namespace {

PointerSet<NSFileData> IdentitySet(const NSPreViewFileListManager::FileList& files) {
  PointerSet<NSFileData> set;
  set.reserve(files.size());
  for (const auto& file : files)
    if (file) set.insert(file.get());
  return set;
}

// Sort keys read once per file, so that comparisons take no locks.
struct SortEntry {
  std::u16string text;
  uint64_t size = 0;
  double time = 0;
  size_t index = 0;
};

bool Sorts(int64_t code) { return code >= kSortNameAsc && code <= kSortTimeOldest; }

// Tells a rebuild that a newer one was asked for.
struct Cancel {
  const std::atomic<uint64_t>& latest;
  uint64_t generation;
  bool operator()() const { return latest.load(std::memory_order_relaxed) != generation; }
};
constexpr size_t kCancelStride = 4096;

// Large lists are split into contiguous slices worked on by threads of their own.
constexpr size_t kSliceMinimum = 8192;
size_t SliceCount(size_t n) {
  if (n < 2 * kSliceMinimum) return 1;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min({cores, size_t{4}, n / kSliceMinimum});
}

// Calls fn(begin, end, slice) for `slices` contiguous slices of [0, n) at once, the
// first on the calling thread; returns when all are done.
template <class Fn>
void ForSlices(size_t n, size_t slices, const Fn& fn) {
  const size_t step = slices > 1 ? (n + slices - 1) / slices : n;
  std::vector<std::jthread> threads;
  for (size_t s = 1; s < slices; ++s) {
    const size_t begin = std::min(n, s * step), end = std::min(n, begin + step);
    if (begin < end) threads.emplace_back([&fn, begin, end, s] { fn(begin, end, s); });
  }
  fn(0, std::min(n, step), 0);
}

// A stable sort of `items`: slices sorted at once, then merged pairwise in order.
template <class T, class Less>
void ParallelStableSort(std::vector<T>& items, const Less& less) {
  const size_t n = items.size(), slices = SliceCount(n);
  if (slices <= 1) {
    std::stable_sort(items.begin(), items.end(), less);
    return;
  }
  const size_t step = (n + slices - 1) / slices;
  ForSlices(n, slices, [&](size_t begin, size_t end, size_t) {
    std::stable_sort(items.begin() + static_cast<ptrdiff_t>(begin), items.begin() + static_cast<ptrdiff_t>(end), less);
  });
  for (size_t width = step; width < n; width *= 2) {
    std::vector<std::jthread> merges;
    for (size_t begin = 0; begin + width < n; begin += 2 * width) {
      const auto first = items.begin() + static_cast<ptrdiff_t>(begin);
      const auto middle = first + static_cast<ptrdiff_t>(width);
      const auto last = items.begin() + static_cast<ptrdiff_t>(std::min(n, begin + 2 * width));
      merges.emplace_back([first, middle, last, &less] { std::inplace_merge(first, middle, last, less); });
    }
  }
}

void FillEntry(SortEntry& e, const NSFileData& file, size_t i, int64_t code) {
  e.index = i;
  switch (code) {
    case kSortNameAsc:
    case kSortNameDesc:
      e.text = NaturalKey(file.FileName());
      break;
    case kSortSuffixAsc:
    case kSortSuffixDesc:
      e.text = NaturalKey(NSString::Suffix(file.FileName()));
      break;
    case kSortPathAsc:
    case kSortPathDesc:
      e.text = NaturalKey(file.FilePath());
      break;
    case kSortSizeAsc:
    case kSortSizeDesc:
      e.size = file.FileSize();
      break;
    default: {
      const double t = file.FileTime();
      e.time = std::isnan(t) ? -std::numeric_limits<double>::infinity() : t;
      break;
    }
  }
}

// Sorts `files` by `code`; false when cancelled on the way.
bool SortFiles(NSPreViewFileListManager::FileList& files, int64_t code, const Cancel& cancelled) {
  if (!Sorts(code)) return true;
  std::vector<SortEntry> entries(files.size());
  ForSlices(files.size(), SliceCount(files.size()), [&](size_t begin, size_t end, size_t) {
    for (size_t i = begin; i < end; ++i) {
      if (i % kCancelStride == 0 && cancelled()) return;
      FillEntry(entries[i], *files[i], i, code);
    }
  });
  if (cancelled()) return false;
  // Strict orders on the keys; ties keep arrival order (stable sort).
  const auto sortBy = [&](auto less) { ParallelStableSort(entries, less); };
  switch (code) {
    case kSortNameAsc:
    case kSortSuffixAsc:
    case kSortPathAsc:
      sortBy([](const SortEntry& a, const SortEntry& b) { return a.text < b.text; });
      break;
    case kSortNameDesc:
    case kSortSuffixDesc:
    case kSortPathDesc:
      sortBy([](const SortEntry& a, const SortEntry& b) { return b.text < a.text; });
      break;
    case kSortSizeAsc:
      sortBy([](const SortEntry& a, const SortEntry& b) { return a.size < b.size; });
      break;
    case kSortSizeDesc:
      sortBy([](const SortEntry& a, const SortEntry& b) { return b.size < a.size; });
      break;
    case kSortTimeNewest:
      sortBy([](const SortEntry& a, const SortEntry& b) { return b.time < a.time; });
      break;
    case kSortTimeOldest:
      sortBy([](const SortEntry& a, const SortEntry& b) { return a.time < b.time; });
      break;
  }
  if (cancelled()) return false;
  NSPreViewFileListManager::FileList sorted;
  sorted.reserve(files.size());
  for (const auto& e : entries) sorted.push_back(std::move(files[e.index]));
  files = std::move(sorted);
  return true;
}

bool SizeCodeFilters(int64_t code) { return code >= kSizeUpTo1MB && code <= kSizeOver5GB; }
bool TimeCodeFilters(int64_t code) { return code >= 1 && code <= kTimeOlderThan90Days; }

// Whether the shown list keeps `file` under a search (empty: none) and buckets.
bool Passes(const NSFileData& file, const QString& search, int64_t sizeCode, int64_t timeCode, double now) {
  if (!search.isEmpty() && !file.FileName().contains(search, Qt::CaseSensitive) &&
      !file.FilePath().contains(search, Qt::CaseSensitive))
    return false;
  return SizePasses(sizeCode, file.FileSize()) && TimePasses(timeCode, file.FileTime(), now);
}

// What a rebuild starts from: a snapshot taken on the GUI thread.
struct PassRequest {
  uint64_t generation = 0;
  std::shared_ptr<const NSPreViewFileListManager::FileList> preview;
  // Without `preview`: the chosen files are `base`, then the first `sourceCount` of
  // `source`'s list, then `batches`, joined here.
  std::shared_ptr<const NSPreViewFileListManager::FileList> base;
  NSTreeListNodePtr source;
  size_t sourceCount = 0;
  std::shared_ptr<const NSPreViewFileListManager::FileList> batches;
  uint64_t previewVersion = 0;
  bool needSet = false;                                               // build the identity set
  std::shared_ptr<const NSPreViewFileListManager::FileList> sorted;  // preview already sorted, or null
  int64_t sort = 0;
  int64_t sizeCode = 0;
  int64_t timeCode = 0;
  QString search;
  double now = 0;
};

}  // namespace

// Room for the lists to grow into, made on the worker: empty, but with its pages touched,
// so that moving a million entries into it costs the GUI thread a copy, not a million
// page faults.
struct Headroom {
  size_t listCapacity = 0;
  size_t filteredCapacity = 0;
  size_t setSlots = 0;
  NSPreViewFileListManager::FileList list;
  NSPreViewFileListManager::FileList filtered;
  std::vector<const NSFileData*> table;
};

NSPreViewFileListManager::FileList ResidentRoom(size_t capacity) {
  NSPreViewFileListManager::FileList room;
  if (capacity == 0) return room;
  room.reserve(capacity);
  room.resize(capacity);
  room.clear();
  return room;
}

void MakeRoom(Headroom& room) {
  room.list = ResidentRoom(room.listCapacity);
  room.filtered = ResidentRoom(room.filteredCapacity);
  if (room.setSlots) room.table.assign(room.setSlots, nullptr);
}

struct NSPreViewFileListManager::Pass {
  uint64_t generation = 0;
  uint64_t previewVersion = 0;
  std::shared_ptr<FileList> preview;  // the chosen files, when read from a node
  std::optional<PointerSet<NSFileData>> set;
  std::shared_ptr<const FileList> sorted;
  int64_t sortedFor = 0;
  FileList filtered;
};

// One thread per model, started on first use. It takes the latest request only (a newer
// one replaces a request not yet taken, and stops a running pass at its next check),
// and frees containers the GUI thread no longer needs.
struct NSPreViewFileListManager::Worker {
  static constexpr int kWorkerNice = 5;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::optional<PassRequest> request;
  std::optional<Pass> result;
  std::optional<Headroom> headroomWanted, headroomReady;
  std::vector<std::shared_ptr<void>> trash;
  std::atomic<uint64_t> latest{0};
  std::thread thread;

  // Callers hold `mutex`.
  void StartLocked(NSPreViewFileListManager* owner) {
    if (!thread.joinable() && !stop) thread = std::thread([this, owner] { Run(owner); });
  }

  void Run(NSPreViewFileListManager* owner) {
    // Below the GUI thread's priority (inherited by the helper threads), so that waking
    // or running the worker does not push the GUI thread off its core.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWorkerNice);
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stop || request || headroomWanted || !trash.empty(); });
      if (stop) return;
      auto garbage = std::move(trash);
      trash.clear();
      std::optional<PassRequest> job = std::move(request);
      request.reset();
      std::optional<Headroom> room = std::move(headroomWanted);
      headroomWanted.reset();
      lock.unlock();
      garbage.clear();
      std::optional<Pass> pass;
      if (job) {
        pass = Build(*job);
        job.reset();  // the snapshot is let go before the result is handed over
      }
      // After a rebuild (the lists it brings take new files without room), so that a
      // search or sort is never kept waiting by it.
      if (room) {
        MakeRoom(*room);
        lock.lock();
        headroomReady = std::move(room);
        QMetaObject::invokeMethod(owner, "InstallHeadroom", Qt::QueuedConnection);
        lock.unlock();
      }
      lock.lock();
      if (!pass) continue;
      if (pass->generation != latest.load()) {
        lock.unlock();
        pass.reset();
        lock.lock();
        continue;
      }
      std::swap(result, pass);  // an older result not yet taken is freed below
      // The owner outlives this thread (its destructor joins it); a call queued to a
      // destroyed object is dropped by Qt.
      QMetaObject::invokeMethod(owner, "InstallPass", Qt::QueuedConnection);
      lock.unlock();
      pass.reset();
      lock.lock();
    }
  }

  std::optional<Pass> Build(const PassRequest& job) const {
    const Cancel cancelled{latest, job.generation};
    Pass pass;
    std::shared_ptr<const FileList> preview = job.preview;
    if (!preview) {
      // Read in slices, so that a newer request stops the copy soon (the node's lock
      // is held only to take its parts).
      auto read = std::make_shared<FileList>();
      read->reserve((job.base ? job.base->size() : 0) + job.sourceCount + (job.batches ? job.batches->size() : 0));
      if (job.base) read->insert(read->end(), job.base->begin(), job.base->end());
      constexpr size_t kReadSlice = 8192;
      for (size_t at = 0; job.source && at < job.sourceCount; at += kReadSlice) {
        if (cancelled()) return std::nullopt;
        job.source->AppendScanFiles(at, std::min(job.sourceCount, at + kReadSlice), *read);
      }
      if (job.batches) read->insert(read->end(), job.batches->begin(), job.batches->end());
      read->erase(std::remove(read->begin(), read->end(), nullptr), read->end());
      pass.preview = read;
      preview = std::move(read);
    }
    const FileList& files = *preview;
    pass.generation = job.generation;
    pass.previewVersion = job.previewVersion;
    pass.sortedFor = job.sort;
    // The identity set is built beside the sort and the filter.
    std::jthread setBuilder;
    if (job.needSet) setBuilder = std::jthread([&pass, &files] { pass.set = IdentitySet(files); });
    if (job.sorted) {
      pass.sorted = job.sorted;
    } else if (!Sorts(job.sort)) {
      pass.sorted = preview;
    } else {
      FileList sorted = files;
      if (!SortFiles(sorted, job.sort, cancelled)) return std::nullopt;
      pass.sorted = std::make_shared<const FileList>(std::move(sorted));
    }
    const bool search = !job.search.isEmpty();
    const FileList& sorted = *pass.sorted;
    if (!search && !SizeCodeFilters(job.sizeCode) && !TimeCodeFilters(job.timeCode)) {
      pass.filtered = sorted;
    } else {
      const size_t slices = SliceCount(sorted.size());
      std::vector<FileList> kept(slices);
      ForSlices(sorted.size(), slices, [&](size_t begin, size_t end, size_t slice) {
        FileList& out = kept[slice];
        for (size_t i = begin; i < end; ++i) {
          if (i % kCancelStride == 0 && cancelled()) return;
          const auto& file = sorted[i];
          if (Passes(*file, job.search, job.sizeCode, job.timeCode, job.now)) out.push_back(file);
        }
      });
      if (cancelled()) return std::nullopt;
      size_t total = 0;
      for (const auto& part : kept) total += part.size();
      pass.filtered.reserve(total);
      for (auto& part : kept) pass.filtered.insert(pass.filtered.end(), part.begin(), part.end());
    }
    if (setBuilder.joinable()) setBuilder.join();
    return pass;
  }
};

NSPreViewFileListManager* NSPreViewFileListManager::shareInstance() {
  static NSPreViewFileListManager* const instance = [] {
    auto* model = new NSPreViewFileListManager;
    if (auto* app = QCoreApplication::instance(); app && model->thread() != app->thread())
      model->moveToThread(app->thread());
    return model;
  }();
  return instance;
}

NSPreViewFileListManager::NSPreViewFileListManager(QObject* parent)
    : QObject(parent), m_worker(std::make_unique<Worker>()), m_releaseTimer(this) {
  m_inbox->owner = this;
  m_releaseTimer.setSingleShot(true);
  connect(&m_releaseTimer, &QTimer::timeout, this, &NSPreViewFileListManager::NewPreViewFileNotice);
}

NSPreViewFileListManager::~NSPreViewFileListManager() {
  DetachChosenNode();
  {
    std::lock_guard lock(m_worker->mutex);
    m_worker->stop = true;
    ++m_worker->latest;
  }
  m_worker->wake.notify_all();
  if (m_worker->thread.joinable()) m_worker->thread.join();
  std::lock_guard lock(m_inbox->mutex);
  m_inbox->owner = nullptr;
  ++m_inbox->generation;
  m_inbox->buffer.clear();
  m_inbox->pending = false;
}

// ---- Choosing a node ------------------------------------------------------------------

void NSPreViewFileListManager::SetSelectTypeNode(const NSFileTypeNodePtr& node) {
  ChooseNode(node, node, nullptr, nullptr);
}

void NSPreViewFileListManager::SetSelectPathNode(const NSFilePathNodePtr& node) {
  ChooseNode(node, nullptr, node, nullptr);
}

void NSPreViewFileListManager::SetSelectTimeNode(const NSFileTimeNodePtr& node) {
  ChooseNode(node, nullptr, nullptr, node);
}

void NSPreViewFileListManager::ChooseNode(const NSTreeListNodePtr& node, NSFileTypeNodePtr type,
                                          NSFilePathNodePtr path, NSFileTimeNodePtr time) {
  // A pending batch goes to the views first. While a rebuild runs it would only join a
  // list that the new node's list replaces, so then it is dropped with the inbox below.
  if (!m_isFilter || !node) CheckNewPreViewFileBuff();
  DetachChosenNode();
  m_selectTypeNode = std::move(type);
  m_selectPathNode = std::move(path);
  m_selectTimeNode = std::move(time);
  m_chosen = node;
  ResetInbox();
  if (node) AddNewPreViewFileBuff(node);
}

void NSPreViewFileListManager::DetachChosenNode() {
  if (m_chosen) m_chosen->setHandlerAddNewFile(nullptr);
  m_chosen.reset();
}

uint64_t NSPreViewFileListManager::ResetInbox() {
  m_releaseTimer.stop();
  std::lock_guard lock(m_inbox->mutex);
  m_inbox->buffer.clear();
  m_inbox->pending = false;
  return ++m_inbox->generation;
}

void NSPreViewFileListManager::AddNewPreViewFileBuff(const NSTreeListNodePtr& node) {
  if (!node) return;
  const uint64_t generation = ResetInbox();
  std::weak_ptr<Inbox> inbox = m_inbox;
  FileList snapshot;
  size_t count = 0;
  {
    // One step under the node's lock: a file filed after the snapshot is announced to
    // this handler, a file in the snapshot never is.
    auto lock = node->LockResults();
    count = node->ScanFileListNum();
    if (count < kReadNodeOnWorker) snapshot = node->CopyScanFileList();
    node->setHandlerAddNewFile(
        [inbox, generation](const NSFileDataPtr& file) { Receive(inbox, generation, file); });
  }
  if (count < kReadNodeOnWorker) {
    SetPreViewFileList(std::move(snapshot));
    return;
  }
  // A long list is not copied here: the snapshot is the node's first `count` files,
  // which the worker reads.
  Discard(std::move(m_pendingPreview));
  m_pendingPreview.reset();
  DropPendingSource();
  m_pendingSource = PendingSource{node, count, {}, nullptr};
  ++m_previewVersion;
  RequestPass();
}

void NSPreViewFileListManager::Receive(const std::weak_ptr<Inbox>& weak, uint64_t generation,
                                       const NSFileDataPtr& file) {
  const auto inbox = weak.lock();
  if (!inbox || !file) return;
  std::lock_guard lock(inbox->mutex);
  if (!inbox->owner || inbox->generation != generation) return;
  inbox->buffer.push_back(file);
  if (inbox->pending) return;
  inbox->pending = true;
  inbox->firstArrival = std::chrono::steady_clock::now();
  // The owner stays alive while the inbox lock is held (its destructor takes it), and a
  // queued call to a destroyed object is dropped by Qt.
  NSPreViewFileListManager* owner = inbox->owner;
  QMetaObject::invokeMethod(owner, "ArmRelease", Qt::QueuedConnection);
}

void NSPreViewFileListManager::ArmRelease() {
  std::chrono::steady_clock::time_point first;
  {
    // A call queued before the chosen node changed arms the timer for the new node's
    // batch, as that batch's own call does.
    std::lock_guard lock(m_inbox->mutex);
    if (!m_inbox->pending) return;
    first = m_inbox->firstArrival;
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first);
  m_releaseTimer.start(std::max(std::chrono::milliseconds(0), m_releaseDelay - elapsed));
}

bool NSPreViewFileListManager::isReleasePending() const {
  std::lock_guard lock(m_inbox->mutex);
  return m_inbox->pending;
}

size_t NSPreViewFileListManager::NewPreViewFileBuffNum() const {
  std::lock_guard lock(m_inbox->mutex);
  return m_inbox->buffer.size();
}

void NSPreViewFileListManager::CheckNewPreViewFileBuff() {
  if (isReleasePending()) Release(SIZE_MAX);
}

void NSPreViewFileListManager::NewPreViewFileNotice() { Release(kReleaseSlice, true); }

bool NSPreViewFileListManager::WaitsForRoom(size_t most) {
  if (m_isFilter) return false;  // the batch joins the rebuilt lists instead
  size_t buffered = 0;
  {
    std::lock_guard lock(m_inbox->mutex);
    buffered = m_inbox->buffer.size();
  }
  const size_t take = std::min(most, buffered), n = m_preview->size();
  if (n + take < kHeadroomFrom) return false;
  const bool full = m_preview->capacity() < n + take ||
                    (!SearchOrBucketActive() && m_filtered.capacity() < m_filtered.size() + take) ||
                    2 * (m_previewSet.size() + take) > m_previewSet.tableLength();
  PlanHeadroom(buffered);
  return full && m_headroomAsked;
}

void NSPreViewFileListManager::Release(size_t most, bool mayWaitForRoom) {
  m_releaseTimer.stop();
  m_waitsForRoom = mayWaitForRoom && WaitsForRoom(most);
  if (m_waitsForRoom) return;
  m_isAddNewFile = true;
  FileList batch;
  bool more = false;
  {
    std::lock_guard lock(m_inbox->mutex);
    if (m_inbox->buffer.size() <= most) {
      batch.swap(m_inbox->buffer);
      m_inbox->pending = false;
    } else {
      // The rest stays pending and goes at the next turn.
      auto& buffer = m_inbox->buffer;
      batch.assign(std::make_move_iterator(buffer.begin()), std::make_move_iterator(buffer.begin() + most));
      buffer.erase(buffer.begin(), buffer.begin() + most);
      more = true;
    }
  }
  if (more) m_releaseTimer.start(0);
  if (batch.empty()) {
    m_isAddNewFile = false;
    return;
  }
  if (m_isFilter) {
    // The views are about to be given a new list: the batch goes into it.
    if (!m_pendingSource) {
      m_pendingSource = PendingSource{nullptr, 0, {}, m_pendingPreview ? m_pendingPreview : m_preview};
      m_pendingPreview.reset();
    }
    m_pendingSource->batches.insert(m_pendingSource->batches.end(), batch.begin(), batch.end());
    ++m_previewVersion;
    m_isAddNewFile = false;
    RequestPass();
    return;
  }
  // No rebuild runs, so nothing else reads m_preview.
  Discard(std::move(m_sorted));
  m_sorted.reset();
  m_preview->insert(m_preview->end(), batch.begin(), batch.end());
  for (const auto& file : batch) m_previewSet.insert(file.get());
  m_setVersion = ++m_previewVersion;
  m_previewSelectValid = false;
  const bool toViews = !SearchOrBucketActive();
  if (toViews) {
    // Appended at the end, as the views append them: row i stays file i.
    m_filtered.insert(m_filtered.end(), batch.begin(), batch.end());
    m_shownSelectedValid = false;
  }
  m_isAddNewFile = false;
  PlanHeadroom();
  if (!toViews) return;  // they show at the next Filter
  const auto thumb = m_handlerThumbListNewFile;
  const auto list = m_handlerFileListNewFile;
  if (thumb) thumb(batch);
  if (list) list(batch);
}

// ---- Shown list ----------------------------------------------------------------------

void NSPreViewFileListManager::SetPreViewFileList(FileList files) {
  files.erase(std::remove(files.begin(), files.end(), nullptr), files.end());
  DropPendingSource();
  Discard(std::move(m_pendingPreview));
  m_pendingPreview = std::make_shared<FileList>(std::move(files));
  ++m_previewVersion;
  RequestPass();
}

void NSPreViewFileListManager::FilterChanged() {
  ++m_filterVersion;
  m_filterNow = static_cast<double>(QDateTime::currentSecsSinceEpoch());
}

void NSPreViewFileListManager::SetSearch(const QString& text) {
  m_searchStr = text;
  FilterChanged();
  Filter();
}

void NSPreViewFileListManager::SetFilter(int64_t sizeCode, int64_t FilterTime) {
  m_eFilterSize = sizeCode;
  m_eFilterTime = FilterTime;
  FilterChanged();
  Filter();
}

void NSPreViewFileListManager::setESort(int64_t code) {
  m_eSort = code;
  Filter();
}

void NSPreViewFileListManager::setEFilterSize(int64_t code) {
  m_eFilterSize = code;
  FilterChanged();
  Filter();
}

void NSPreViewFileListManager::setEFilterTime(int64_t code) {
  m_eFilterTime = code;
  FilterChanged();
  Filter();
}

bool NSPreViewFileListManager::SearchOrBucketActive() const {
  return !m_searchStr.isEmpty() || SizeCodeFilters(m_eFilterSize) || TimeCodeFilters(m_eFilterTime);
}

void NSPreViewFileListManager::Filter() { RequestPass(); }

template <class T>
void NSPreViewFileListManager::Discard(T&& container) {
  using Held = std::decay_t<T>;
  // Small ones are not worth a hand-over.
  constexpr size_t kSmall = 1024;
  if constexpr (requires(const Held& c) { c.size(); }) {
    if (container.size() < kSmall) return;
  } else if constexpr (requires(const Held& c) { c->size(); }) {
    if (!container || container->size() < kSmall) return;
  }
  auto held = std::make_shared<Held>(std::forward<T>(container));
  {
    std::lock_guard lock(m_worker->mutex);
    if (m_worker->stop) return;
    m_worker->trash.push_back(std::move(held));
    m_worker->StartLocked(this);
  }
  m_worker->wake.notify_one();
}

void NSPreViewFileListManager::DropPendingSource() {
  if (m_pendingSource) Discard(std::move(*m_pendingSource));
  m_pendingSource.reset();
}

void NSPreViewFileListManager::RequestPass() {
  m_isFilter = true;
  PassRequest job;
  job.generation = ++m_passGeneration;
  if (m_pendingSource) {
    job.base = m_pendingSource->base;
    job.source = m_pendingSource->node;
    job.sourceCount = m_pendingSource->count;
    if (!m_pendingSource->batches.empty()) job.batches = std::make_shared<const FileList>(m_pendingSource->batches);
  } else {
    job.preview = m_pendingPreview ? m_pendingPreview : m_preview;
  }
  job.previewVersion = m_previewVersion;
  job.needSet = m_setVersion != m_previewVersion;
  if (m_sorted && m_sortedVersion == m_previewVersion && m_sortedFor == m_eSort) job.sorted = m_sorted;
  job.sort = m_eSort;
  job.sizeCode = m_eFilterSize;
  job.timeCode = m_eFilterTime;
  // A copy of its own: the worker frees it, and the text's shared count is then never
  // touched from two threads.
  job.search = QString(m_searchStr.constData(), m_searchStr.size());
  job.now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
  std::optional<PassRequest> replaced;
  {
    std::lock_guard lock(m_worker->mutex);
    replaced = std::move(m_worker->request);
    m_worker->request = std::move(job);
    m_worker->latest.store(m_passGeneration);
    m_worker->StartLocked(this);
  }
  m_worker->wake.notify_one();
}

void NSPreViewFileListManager::CancelPass() {
  ++m_passGeneration;
  std::optional<PassRequest> dropped;
  {
    std::lock_guard lock(m_worker->mutex);
    dropped = std::move(m_worker->request);
    m_worker->request.reset();
    m_worker->latest.store(m_passGeneration);
  }
  m_isFilter = false;
}

void NSPreViewFileListManager::InstallPass() {
  std::optional<Pass> pass;
  {
    std::lock_guard lock(m_worker->mutex);
    pass = std::move(m_worker->result);
    m_worker->result.reset();
  }
  if (!pass) return;
  if (pass->generation != m_passGeneration) {
    Discard(std::move(*pass));
    return;
  }
  // Old lists are freed on the worker; freeing 100,000 items costs the GUI thread a frame.
  if (pass->preview) {
    Discard(std::move(m_preview));
    m_preview = std::move(pass->preview);
    DropPendingSource();
  } else if (m_pendingPreview) {
    Discard(std::move(m_preview));
    m_preview = std::move(m_pendingPreview);
    m_pendingPreview.reset();
  }
  if (pass->set) {
    Discard(std::move(m_previewSet));
    m_previewSet = std::move(*pass->set);
    m_setVersion = pass->previewVersion;
  }
  Discard(std::move(m_sorted));
  m_sorted = std::move(pass->sorted);
  m_sortedVersion = pass->previewVersion;
  m_sortedFor = pass->sortedFor;
  Discard(std::move(m_filtered));
  m_filtered = std::move(pass->filtered);
  m_previewSelectValid = false;
  m_shownSelectedValid = false;
  m_isFilter = false;
  // While files arrive, room for them is made before they are released.
  if (isReleasePending()) PlanHeadroom(NewPreViewFileBuffNum());
  ShownListChanged();
}

void NSPreViewFileListManager::PlanHeadroom(size_t coming) {
  const size_t n = m_preview->size();
  if (m_headroomAsked || m_isFilter || n + coming < kHeadroomFrom) return;
  // Asked for while a quarter of the list's length is still free beyond the files
  // waiting: the worker has the time a scan takes to find that many files.
  const size_t ahead = n / 4 + kReleaseSlice + coming;
  const auto grown = [ahead](size_t size, size_t capacity) -> size_t {
    return capacity < size + ahead ? std::max(2 * capacity, size + ahead) : 0;
  };
  Headroom want;
  want.listCapacity = grown(n, m_preview->capacity());
  if (!SearchOrBucketActive()) want.filteredCapacity = grown(m_filtered.size(), m_filtered.capacity());
  if (2 * (m_previewSet.size() + ahead) > m_previewSet.tableLength())
    want.setSlots = std::bit_ceil(std::max(2 * m_previewSet.tableLength(), 2 * (m_previewSet.size() + ahead)));
  if (!want.listCapacity && !want.filteredCapacity && !want.setSlots) return;
  {
    std::lock_guard lock(m_worker->mutex);
    if (m_worker->stop) return;
    m_headroomAsked = true;
    m_worker->headroomWanted = std::move(want);
    m_worker->StartLocked(this);
  }
  m_worker->wake.notify_one();
}

void NSPreViewFileListManager::InstallHeadroom() {
  std::optional<Headroom> room;
  {
    std::lock_guard lock(m_worker->mutex);
    room = std::move(m_worker->headroomReady);
    m_worker->headroomReady.reset();
  }
  if (!room) return;
  m_headroomAsked = false;
  bool grew = false;
  // While a rebuild reads the lists they stay as they are; it brings lists of its own.
  if (!m_isFilter) {
    // The sorted list is the chosen list itself when no sort is in force.
    if (m_sorted.get() == m_preview.get()) m_sorted.reset();
    const auto moveInto = [&grew](FileList& room, FileList& list) {
      if (room.capacity() <= list.capacity() || list.size() + room.capacity() / 2 < kHeadroomFrom) return;
      room.insert(room.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
      list.swap(room);  // the room now holds the old, emptied entries
      grew = true;
    };
    if (m_preview.use_count() == 1) moveInto(room->list, *m_preview);
    moveInto(room->filtered, m_filtered);
    grew = m_previewSet.GrowInto(room->table) || grew;
  }
  Discard(std::move(*room));
  // A slice that waited for the room goes now; without room made, it goes anyway.
  if (m_waitsForRoom) Release(kReleaseSlice, grew);
  else PlanHeadroom();
}

void NSPreViewFileListManager::ShownListChanged() {
  const auto handler = m_handlerShownListChanged;
  if (handler) handler();
}

// ---- Selection ---------------------------------------------------------------------------

template <class Gone>
void NSPreViewFileListManager::DropSelected(const Gone& gone) {
  size_t kept = 0;
  for (size_t i = 0; i < m_allSelect.size(); ++i) {
    if (gone(i)) continue;
    if (kept != i) {
      m_allSelect[kept] = std::move(m_allSelect[i]);
      m_allSelectSizes[kept] = m_allSelectSizes[i];
    }
    ++kept;
  }
  m_allSelect.resize(kept);
  m_allSelectSizes.resize(kept);
}

void NSPreViewFileListManager::AppendSelected(const FileList& files) {
  // Each file once, in the order of its first appearance.
  SerialSet given;
  bool anySelected = false;
  for (const auto& file : files)
    if (given.insert(file.get()) && m_selected.contains(file.get())) anySelected = true;
  if (given.empty()) return;
  // Files selected already move to the end with the size they were selected with; the
  // scan is skipped when there are none.
  std::unordered_map<const NSFileData*, uint64_t> moving;
  if (anySelected)
    DropSelected([&](size_t i) {
      const NSFileData* file = m_allSelect[i].get();
      if (!given.contains(file)) return false;
      moving.emplace(file, m_allSelectSizes[i]);
      return true;
    });
  const size_t want = m_allSelect.size() + given.size();
  if (m_allSelect.capacity() < want) {
    m_allSelect.reserve(std::max(2 * m_allSelect.capacity(), want));
    m_allSelectSizes.reserve(m_allSelect.capacity());
  }
  for (const auto& file : files) {
    if (!given.erase(file.get())) continue;  // a repeat
    uint64_t size = 0;
    if (m_selected.insert(file.get())) {
      size = file->FileSize();
      m_selectSum += size;
    } else {
      size = moving[file.get()];
    }
    m_allSelect.push_back(file);
    m_allSelectSizes.push_back(size);
  }
  SelectionChanged();
}

void NSPreViewFileListManager::RemoveSelected(const FileList& files) {
  SerialSet gone;
  for (const auto& file : files)
    if (m_selected.erase(file.get())) gone.insert(file.get());
  if (gone.empty()) return;
  DropSelected([&](size_t i) {
    if (!gone.contains(m_allSelect[i].get())) return false;
    m_selectSum -= m_allSelectSizes[i];
    return true;
  });
  SelectionChanged();
}

void NSPreViewFileListManager::SelectionChanged() {
  ++m_selectionVersion;
  m_previewSelectValid = false;
  m_shownSelectedValid = false;
}

void NSPreViewFileListManager::Report() {
  const auto handler = m_handlerUpdateSelectInfo;
  if (handler) handler(SelectFileCount(), SelectFileSize());
}

int64_t NSPreViewFileListManager::SelectFileSize() const {
  constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(std::min(m_selectSum, kMax));
}

void NSPreViewFileListManager::AddSelectFile(const NSFileDataPtr& file) {
  AppendSelected({file});
  Report();
}

void NSPreViewFileListManager::RemoveSelectFile(const NSFileDataPtr& file) {
  RemoveSelected({file});
  Report();
}

void NSPreViewFileListManager::AddSelectFileList(const FileList& files) {
  AppendSelected(files);
  Report();
}

void NSPreViewFileListManager::RemoveSelectFileList(const FileList& files) {
  RemoveSelected(files);
  Report();
}

void NSPreViewFileListManager::SetNodeSelected(const NSTreeListNode& node, bool selected) {
  const FileList files = node.CopyScanFileList();
  if (selected) AddSelectFileList(files);
  else RemoveSelectFileList(files);
}

void NSPreViewFileListManager::AllSelectPreViewFile() {
  AppendSelected(m_filtered);
  Report();
}

void NSPreViewFileListManager::AllNoSelectPreViewFile() {
  RemoveSelected(m_filtered);
  Report();
}

// ---- Queries -------------------------------------------------------------------------------

const NSPreViewFileListManager::FileList& NSPreViewFileListManager::PreViewSelectFileList() const {
  if (!m_previewSelectValid) {
    m_previewSelect.clear();
    for (const auto& file : m_allSelect)
      if (m_previewSet.count(file.get())) m_previewSelect.push_back(file);
    m_previewSelectValid = true;
  }
  return m_previewSelect;
}

bool NSPreViewFileListManager::isSelected(const NSFileDataPtr& file) const {
  return file && m_selected.contains(file.get());
}

bool NSPreViewFileListManager::CheckPreViewFileSelectState(const NSFileDataPtr& file) const {
  return isSelected(file) && m_previewSet.count(file.get()) != 0;
}

int32_t NSPreViewFileListManager::CheckTreeSelectState(const FileList& files) const {
  if (files.empty() || m_allSelect.empty()) return NSTreeListNode::kSelectNone;
  size_t missing = 0;
  for (const auto& file : files)
    if (!isSelected(file)) ++missing;
  if (missing == 0) return NSTreeListNode::kSelectAll;
  if (missing == files.size()) return NSTreeListNode::kSelectNone;
  return NSTreeListNode::kSelectSome;
}

int32_t NSPreViewFileListManager::CheckTreeSelectState(const NSTreeListNode& node) const {
  NodeTally tally;
  return CheckTreeSelectState(node, tally);
}

int32_t NSPreViewFileListManager::CheckTreeSelectState(const NSTreeListNode& node, NodeTally& tally) const {
  return *TallyTreeSelectState(node, tally, SIZE_MAX);
}

bool NSPreViewFileListManager::Tally(const NSTreeListNode& node, NodeTally& tally, uint64_t version, size_t most,
                                     const std::function<bool(const NSFileData&)>& passes) const {
  if (tally.version != version) tally = NodeTally{version, 0, 0};
  // In slices, so that the node is not locked for long.
  constexpr size_t kSlice = 65536;
  size_t count = node.ScanFileListNum();
  const size_t stop = count - std::min(count, tally.counted) > most ? tally.counted + most : count;
  while (tally.counted < stop) {
    size_t seen = 0, passed = 0;
    node.VisitScanFiles(tally.counted, std::min(stop, tally.counted + kSlice), [&](const NSFileData* file) {
      ++seen;
      if (passes(*file)) ++passed;
    });
    if (seen == 0) {
      count = tally.counted;  // nothing more to look at
      break;
    }
    tally.counted += seen;
    tally.passed += passed;
  }
  return tally.counted >= count;
}

std::optional<int32_t> NSPreViewFileListManager::TallyTreeSelectState(const NSTreeListNode& node, NodeTally& tally,
                                                                      size_t most) const {
  if (m_allSelect.empty()) return NSTreeListNode::kSelectNone;
  if (!Tally(node, tally, m_selectionVersion, most, [this](const NSFileData& file) { return m_selected.contains(&file); }))
    return std::nullopt;
  if (tally.passed == 0) return NSTreeListNode::kSelectNone;
  return tally.passed == tally.counted ? NSTreeListNode::kSelectAll : NSTreeListNode::kSelectSome;
}

std::optional<size_t> NSPreViewFileListManager::TallyShownCount(const NSTreeListNode& node, NodeTally& tally,
                                                                 size_t most) const {
  if (!SearchOrBucketActive()) return node.ScanFileListNum();
  if (!Tally(node, tally, m_filterVersion, most, [this](const NSFileData& file) {
        return Passes(file, m_searchStr, m_eFilterSize, m_eFilterTime, m_filterNow);
      }))
    return std::nullopt;
  return tally.passed;
}

int32_t NSPreViewFileListManager::isAllSelectPreViewFile() const {
  if (!m_shownSelectedValid) {
    m_shownSelected = 0;
    if (!m_allSelect.empty())
      for (const auto& file : m_filtered)
        if (isSelected(file)) ++m_shownSelected;
    m_shownSelectedValid = true;
  }
  if (m_shownSelected == 0) return NSTreeListNode::kSelectNone;
  if (m_shownSelected == static_cast<int64_t>(m_filtered.size())) return NSTreeListNode::kSelectAll;
  return NSTreeListNode::kSelectSome;
}

// ---- Clearing ------------------------------------------------------------------------------

void NSPreViewFileListManager::ClearData() {
  DetachChosenNode();
  m_selectTypeNode.reset();
  m_selectPathNode.reset();
  m_selectTimeNode.reset();
  ResetInbox();
  CancelPass();
  Discard(std::move(m_allSelect));
  m_allSelect = FileList();
  Discard(std::move(m_allSelectSizes));
  m_allSelectSizes = std::vector<uint64_t>();
  m_selected.clear();
  m_selectSum = 0;
  ++m_selectionVersion;
  Discard(std::move(m_preview));
  m_preview = std::make_shared<FileList>();
  Discard(std::move(m_pendingPreview));
  m_pendingPreview.reset();
  DropPendingSource();
  Discard(std::move(m_previewSet));
  m_previewSet.clear();
  m_setVersion = ++m_previewVersion;
  Discard(std::move(m_filtered));
  m_filtered = FileList();
  Discard(std::move(m_sorted));
  m_sorted.reset();
  m_previewSelect = FileList();
  m_previewSelectValid = true;
  m_shownSelected = 0;
  m_shownSelectedValid = true;
  m_eSort = m_eFilterSize = m_eFilterTime = 0;
  m_searchStr = QString();
  FilterChanged();
  m_isFilter = false;
  m_isAddNewFile = false;
  ShownListChanged();
}

}  // namespace tovrel
