#pragma once
// The model behind the result list and the thumbnail grid: the files of the chosen tree
// node, the shown list derived from them (search, size bucket, time bucket, sort), the
// selection across all nodes with its total size, the tri-state check answers of the
// tree and the list, and the buffer that hands files arriving under the chosen node to
// the views in batches, three seconds after a batch's first file.
//
// Threads. Every public call is for the GUI thread (the thread the object lives on),
// and every handler is called there. Two kinds of work run elsewhere:
// - The new-file handler the model installs on the chosen node: the tree builders call
//   it on their own thread, and it only appends to a buffer under the model's small
//   inbox lock and asks the GUI thread to arm the release timer. The node's list is read
//   and the handler installed under the node's result lock in one step, so every file of
//   the node reaches the model exactly once: in the snapshot or through the buffer.
// - Rebuilding the shown list (search, buckets, sort, a new chosen list). The GUI thread
//   hands the model's worker thread a snapshot under the worker's lock: the chosen
//   files (a list nobody changes while a rebuild may read it), the search text and the
//   codes. The worker builds the new lists from that snapshot alone (large lists in
//   slices on short-lived helper threads it joins; items read only through their own
//   locked getters) and hands them back under the same lock; the GUI thread installs
//   them only if no newer rebuild was asked for since (a generation count), then calls
//   handlerShownListChanged. A newer request replaces one not yet started and stops a
//   running one at its next check. Meanwhile PreViewFileList, FilterPreViewFileList,
//   PreViewSelectFileList and the selection calls on the shown list keep acting on the
//   lists installed last (what the views show); isFilter() tells that a rebuild is
//   under way. The worker never touches the model's members (it also frees replaced
//   lists, handed to it under its lock); it is stopped and joined by the destructor.
//
// Selection totals. The selected count and SelectFileSize are always the count and the
// byte sum of AllSelectFileList (each file's size taken when it was selected); the
// separate size-accounting calls are kept for callers but change nothing.
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/core/NSFileData.h"
#include "app/core/NSTreeListNode.h"
#include "app/core/PointerSet.h"
#include "app/core/ResultListRules.h"
#include "app/core/SerialSet.h"

namespace tovrel {

class NSPreViewFileListManager : public QObject {
  Q_OBJECT

 public:
  using FileList = std::vector<NSFileDataPtr>;
  // Number of selected files and their bytes.
  using SelectInfoHandler = std::function<void(int64_t count, int64_t bytes)>;
  // A released batch of new files, to be appended at the end of what the view shows.
  using NewFileHandler = std::function<void(const FileList& batch)>;
  // FilterPreViewFileList has been replaced as a whole (search, bucket, sort, chosen
  // node, ClearData, ...); not called for appended new-file batches.
  using ShownListChangedHandler = std::function<void()>;

  // Delay between a batch's first file and its release (releaseDelay unless set).
  static constexpr std::chrono::milliseconds kReleaseDelay{3000};

  // The process-wide model, made on first use on the GUI thread's side.
  static NSPreViewFileListManager* shareInstance();

  explicit NSPreViewFileListManager(QObject* parent = nullptr);
  ~NSPreViewFileListManager() override;

  // ---- Handlers (stored copies, called on the GUI thread) -------------------------
  void setHandlerUpdateSelectInfo(SelectInfoHandler handler) { m_handlerUpdateSelectInfo = std::move(handler); }
  void setHandlerThumbListNewFile(NewFileHandler handler) { m_handlerThumbListNewFile = std::move(handler); }
  void setHandlerFileListNewFile(NewFileHandler handler) { m_handlerFileListNewFile = std::move(handler); }
  void setHandlerShownListChanged(ShownListChangedHandler handler) { m_handlerShownListChanged = std::move(handler); }
  const SelectInfoHandler& handlerUpdateSelectInfo() const { return m_handlerUpdateSelectInfo; }
  const NewFileHandler& handlerThumbListNewFile() const { return m_handlerThumbListNewFile; }
  const NewFileHandler& handlerFileListNewFile() const { return m_handlerFileListNewFile; }
  const ShownListChangedHandler& handlerShownListChanged() const { return m_handlerShownListChanged; }

  // ---- Choosing a node -------------------------------------------------------------
  // Releases a pending batch, shows the node's files (a null node keeps the lists) and
  // from then on buffers files added to it. At most one node is chosen. The GUI thread
  // only copies the node's list; the new shown list is built off it (see Threads).
  void SetSelectTypeNode(const NSFileTypeNodePtr& node);
  void SetSelectPathNode(const NSFilePathNodePtr& node);
  void SetSelectTimeNode(const NSFileTimeNodePtr& node);
  const NSFileTypeNodePtr& SelectTypeNode() const { return m_selectTypeNode; }
  const NSFilePathNodePtr& SelectPathNode() const { return m_selectPathNode; }
  const NSFileTimeNodePtr& SelectTimeNode() const { return m_selectTimeNode; }
  // Replaces the chosen files and rebuilds the shown list.
  void SetPreViewFileList(FileList files);

  // ---- Search, buckets, sort (each starts a rebuild of the shown list) --------------
  // The getters answer what was asked for; the shown list follows when the rebuild is
  // installed (handlerShownListChanged).
  void SetSearch(const QString& text);
  void SetFilter(int64_t sizeCode, int64_t FilterTime);
  void setESort(int64_t code);
  void setEFilterSize(int64_t code);
  void setEFilterTime(int64_t code);
  int64_t eSort() const { return m_eSort; }
  int64_t eFilterSize() const { return m_eFilterSize; }
  int64_t eFilterTime() const { return m_eFilterTime; }
  const QString& SearchStr() const { return m_searchStr; }
  // Starts a rebuild of FilterPreViewFileList from the chosen files; a newer rebuild
  // supersedes one still running.
  void Filter();

  // ---- Lists -------------------------------------------------------------------------
  // Every selected file across all nodes, in order of selection: the files to recover.
  const FileList& AllSelectFileList() const { return m_allSelect; }
  // The chosen node's files, in arrival order (as of the shown list).
  const FileList& PreViewFileList() const { return *m_preview; }
  // The selected files among PreViewFileList, in the order of AllSelectFileList.
  const FileList& PreViewSelectFileList() const;
  // The shown list: the rows of the list and the items of the grid, by index.
  const FileList& FilterPreViewFileList() const { return m_filtered; }
  // Byte sum of AllSelectFileList (held at the largest signed value if it overflows).
  int64_t SelectFileSize() const;
  int64_t SelectFileCount() const { return static_cast<int64_t>(m_allSelect.size()); }

  // ---- Selection (each reports once through handlerUpdateSelectInfo) ----------------
  // Selects the file (moved to the end when already selected).
  void AddSelectFile(const NSFileDataPtr& file);
  void RemoveSelectFile(const NSFileDataPtr& file);
  // Selects the files, each once, appended in the given order.
  void AddSelectFileList(const FileList& files);
  void RemoveSelectFileList(const FileList& files);
  // Selects or deselects the node's files as they are now (the tree's check box).
  void SetNodeSelected(const NSTreeListNode& node, bool selected);
  // Selects / deselects every shown file (FilterPreViewFileList).
  void AllSelectPreViewFile();
  void AllNoSelectPreViewFile();

  // Kept for callers that account sizes beside the list calls; the totals follow the
  // selection by themselves, so these change nothing.
  void AddSelectFileSize(const NSFileDataPtr&) {}
  void RemoveSelectFileSize(const NSFileDataPtr&) {}
  void AddSelectNodeFileSize(const FileList&, int64_t /*NodeFileSize*/) {}
  void RemoveSelectNodeFileSize(int64_t /*bytes*/) {}

  // ---- Queries -------------------------------------------------------------------------
  // 1 every file selected, -1 some, 0 none (also for an empty list or no selection).
  int32_t CheckTreeSelectState(const FileList& files) const;
  int32_t CheckTreeSelectState(const NSTreeListNode& node) const;
  // A running count, kept by the caller for one node, of the node's files that a test
  // passes (selected; kept by the search and buckets): only files filed since the last
  // call are looked at, unless what the test judges by changed meanwhile, so a long
  // node's box and count stay current while files arrive.
  struct NodeTally {
    uint64_t version = 0;  // of the selection, or of the search and buckets, it counts against
    size_t counted = 0;    // the node's first files looked at
    size_t passed = 0;     // of those, the ones that pass
  };
  // The select state as such a tally: the selected files pass.
  int32_t CheckTreeSelectState(const NSTreeListNode& node, NodeTally& tally) const;
  // The same, looking at no more than `most` files: nullopt while the tally has not
  // reached the node's end (the next call goes on from there).
  std::optional<int32_t> TallyTreeSelectState(const NSTreeListNode& node, NodeTally& tally, size_t most) const;
  // How many of the node's files the shown list would show, were the node chosen: all
  // of them, or with a search or bucket in force those that pass it; as the select
  // state's tally, no more than `most` files looked at, nullopt while the tally has not
  // reached the node's end.
  std::optional<size_t> TallyShownCount(const NSTreeListNode& node, NodeTally& tally, size_t most) const;
  // Whether the file is a selected file of the chosen node.
  bool CheckPreViewFileSelectState(const NSFileDataPtr& file) const;
  bool isSelected(const NSFileDataPtr& file) const;
  // The shown list's check box: 0 no shown file selected, 1 all, -1 some.
  int32_t isAllSelectPreViewFile() const;

  // ---- New-file buffer -----------------------------------------------------------------
  // Installs the model's new-file handler on the node (done by the node setters).
  void AddNewPreViewFileBuff(const NSTreeListNodePtr& node);
  // A node with this many files or more is read by the worker, not copied here.
  static constexpr size_t kReadNodeOnWorker = 32768;
  // Releases the whole pending batch now.
  void CheckNewPreViewFileBuff();
  // The release: moves the buffer into PreViewFileList and, with no search or bucket in
  // force, appends it to the shown list and hands it to the grid, then the list. While a
  // rebuild runs, the batch joins the chosen files instead and the rebuild starts over,
  // so the views get it with the new list (handlerShownListChanged). A buffer longer
  // than kReleaseSlice goes in slices of that many files, one per turn of the event
  // loop, in order, so a large scan's batch never holds the window for long.
  void NewPreViewFileNotice();
  static constexpr size_t kReleaseSlice = 16384;
  // From this many chosen files on, the worker makes room for the lists to grow into
  // (resident, so that appending here never moves a long list into fresh pages) before
  // they fill up.
  static constexpr size_t kHeadroomFrom = 65536;
  bool isReleasePending() const;
  // The wait from a batch's first file to its release; applies from the next batch on.
  void setReleaseDelay(std::chrono::milliseconds delay) { m_releaseDelay = delay; }
  std::chrono::milliseconds releaseDelay() const { return m_releaseDelay; }
  size_t NewPreViewFileBuffNum() const;

  // A rebuild of the shown list is under way.
  bool isFilter() const { return m_isFilter; }
  bool isAddNewFile() const { return m_isAddNewFile; }

  // Back to idle: lists emptied, node dropped (its handler removed), codes, search and
  // selection cleared, a pending release and a running rebuild cancelled. Handlers stay.
  void ClearData();

 private:
  struct Worker;  // the rebuilding thread and what it shares with the GUI thread
  struct Pass;    // a rebuild's result

  // Releases at most `most` files of the buffer (NewPreViewFileNotice). With
  // `mayWaitForRoom`, a slice that a long list has no room for waits for the room the
  // worker makes (InstallHeadroom releases it).
  void Release(size_t most, bool mayWaitForRoom = false);
  bool WaitsForRoom(size_t most);
  // Starts a rebuild from the current chosen files, search and codes.
  void RequestPass();
  // Lets go of m_pendingSource, freeing its lists on the worker.
  void DropPendingSource();
  // Installs the worker's result if it answers the latest request. Other threads queue
  // this call and ArmRelease by name, so that nothing they made is read on this thread
  // except under the model's own locks.
  Q_INVOKABLE void InstallPass();
  // Stops the running rebuild, if any: its result will be dropped.
  void CancelPass();
  // Asks the worker for room once a long list is three quarters full, or has no room
  // left for the `coming` files waiting in the buffer; installs it.
  void PlanHeadroom(size_t coming = 0);
  Q_INVOKABLE void InstallHeadroom();
  // Hands containers to the worker to be freed off the GUI thread.
  template <class T>
  void Discard(T&& container);

  // What the tree builders' threads share with the model.
  struct Inbox {
    std::mutex mutex;
    NSPreViewFileListManager* owner = nullptr;  // null once the model is gone
    uint64_t generation = 0;                    // of the chosen node; stale calls are dropped
    FileList buffer;
    bool pending = false;
    std::chrono::steady_clock::time_point firstArrival;
  };

  void ChooseNode(const NSTreeListNodePtr& node, NSFileTypeNodePtr type, NSFilePathNodePtr path,
                  NSFileTimeNodePtr time);
  void DetachChosenNode();
  // Drops the buffer and makes calls of handlers installed so far stale.
  uint64_t ResetInbox();
  // Arms the release timer for the pending batch, if any.
  Q_INVOKABLE void ArmRelease();
  static void Receive(const std::weak_ptr<Inbox>& inbox, uint64_t generation, const NSFileDataPtr& file);

  bool SearchOrBucketActive() const;
  // Goes on with `tally` against `version`, at most `most` files further, those that
  // `passes` counted: false while it has not reached the node's end.
  bool Tally(const NSTreeListNode& node, NodeTally& tally, uint64_t version, size_t most,
             const std::function<bool(const NSFileData&)>& passes) const;
  void AppendSelected(const FileList& files);
  // Removes the selected files at the indexes `gone` answers true for, keeping order.
  template <class Gone>
  void DropSelected(const Gone& gone);
  void RemoveSelected(const FileList& files);
  void SelectionChanged();
  void Report();
  void ShownListChanged();

  bool m_isFilter = false;
  bool m_isAddNewFile = false;
  std::chrono::milliseconds m_releaseDelay = kReleaseDelay;
  SelectInfoHandler m_handlerUpdateSelectInfo;
  NewFileHandler m_handlerThumbListNewFile;
  NewFileHandler m_handlerFileListNewFile;
  ShownListChangedHandler m_handlerShownListChanged;

  FileList m_allSelect;
  std::vector<uint64_t> m_allSelectSizes;  // of each file of m_allSelect, when selected
  SerialSet m_selected;                     // the files of m_allSelect
  unsigned __int128 m_selectSum = 0;
  // Installed lists. m_preview is shared with the worker only while a rebuild that
  // reads it runs; it is appended to in place only when none does.
  std::shared_ptr<FileList> m_preview = std::make_shared<FileList>();
  PointerSet<NSFileData> m_previewSet;  // of m_preview
  FileList m_filtered;
  // The chosen files asked for while a rebuild runs; null when m_preview is current.
  std::shared_ptr<FileList> m_pendingPreview;
  // Or, for a long list, where the worker reads them: the first `count` files of the
  // chosen node (its list then), followed by the batches released since.
  // The chosen files while a rebuild reads them: `base`, then the first `count` files of
  // `node`, then `batches` (files released meanwhile). The worker joins them, so a batch
  // that arrives during a rebuild never copies a long list here.
  struct PendingSource {
    NSTreeListNodePtr node;
    size_t count = 0;
    FileList batches;
    std::shared_ptr<const FileList> base;
  };
  std::optional<PendingSource> m_pendingSource;
  // Bumped whenever the chosen files change; m_previewSet is of m_setVersion.
  uint64_t m_previewVersion = 1;
  uint64_t m_setVersion = 1;
  // The chosen files of m_sortedVersion in the order of m_sortedFor; immutable and
  // shared with the worker, kept while only search or buckets change.
  std::shared_ptr<const FileList> m_sorted;
  uint64_t m_sortedVersion = 0;
  int64_t m_sortedFor = 0;

  uint64_t m_passGeneration = 0;  // of the latest rebuild asked for
  bool m_headroomAsked = false;
  bool m_waitsForRoom = false;  // a release waits for InstallHeadroom
  std::unique_ptr<Worker> m_worker;

  uint64_t m_selectionVersion = 1;  // bumped by every change of the selection
  uint64_t m_filterVersion = 1;     // bumped by every change of the search or buckets
  double m_filterNow = 0;           // the time the buckets are counted from
  // The search or buckets changed.
  void FilterChanged();
  mutable FileList m_previewSelect;
  mutable bool m_previewSelectValid = true;
  mutable int64_t m_shownSelected = 0;
  mutable bool m_shownSelectedValid = true;

  int64_t m_eSort = 0;
  int64_t m_eFilterSize = 0;
  int64_t m_eFilterTime = 0;
  QString m_searchStr;

  NSTreeListNodePtr m_chosen;
  NSFileTypeNodePtr m_selectTypeNode;
  NSFilePathNodePtr m_selectPathNode;
  NSFileTimeNodePtr m_selectTimeNode;

  std::shared_ptr<Inbox> m_inbox = std::make_shared<Inbox>();
  QTimer m_releaseTimer;
};

}  // namespace tovrel
