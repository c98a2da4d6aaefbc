#pragma once
// The model behind the result list and the thumbnail grid: the files of the chosen tree
// node, the shown list derived from them (search, size bucket, time bucket, sort), the
// selection across all nodes with its total size, the tri-state check answers of the
// tree and the list, and the buffer that hands files arriving under the chosen node to
// the views in batches, three seconds after a batch's first file.
//
// Threads. Everything here is for the GUI thread (the thread the object lives on), and
// every handler is called there. The one exception is the new-file handler the model
// installs on the chosen node: the tree builders call it on their own thread, and it
// only appends to a buffer under the model's small inbox lock and asks the GUI thread
// to arm the release timer. The node's list is read and the handler installed under the
// node's result lock in one step, so every file of the node reaches the model exactly
// once: in the snapshot or through the buffer.
//
// Selection totals. The selected count and SelectFileSize are always the count and the
// byte sum of AllSelectFileList (each file's size taken when it was selected); the
// separate size-accounting calls are kept for callers but change nothing.
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/core/NSFileData.h"
#include "app/core/NSTreeListNode.h"
#include "app/core/ResultListRules.h"

namespace tovrel {

class NSPreViewFileListManager : public QObject {
 public:
  using FileList = std::vector<NSFileDataPtr>;
  // Number of selected files and their bytes.
  using SelectInfoHandler = std::function<void(int64_t count, int64_t bytes)>;
  // A released batch of new files, to be appended at the end of what the view shows.
  using NewFileHandler = std::function<void(const FileList& batch)>;
  // FilterPreViewFileList has been replaced as a whole (search, bucket, sort, chosen
  // node, ClearData, ...); not called for appended new-file batches.
  using ShownListChangedHandler = std::function<void()>;

  // Delay between a batch's first file and its release.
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
  // from then on buffers files added to it. At most one node is chosen.
  void SetSelectTypeNode(const NSFileTypeNodePtr& node);
  void SetSelectPathNode(const NSFilePathNodePtr& node);
  void SetSelectTimeNode(const NSFileTimeNodePtr& node);
  const NSFileTypeNodePtr& SelectTypeNode() const { return m_selectTypeNode; }
  const NSFilePathNodePtr& SelectPathNode() const { return m_selectPathNode; }
  const NSFileTimeNodePtr& SelectTimeNode() const { return m_selectTimeNode; }
  // Replaces the chosen files and rebuilds the shown list.
  void SetPreViewFileList(FileList files);

  // ---- Search, buckets, sort (each rebuilds the shown list at once) -----------------
  void SetSearch(const QString& text);
  void SetFilter(int64_t sizeCode, int64_t FilterTime);
  void setESort(int64_t code);
  void setEFilterSize(int64_t code);
  void setEFilterTime(int64_t code);
  int64_t eSort() const { return m_eSort; }
  int64_t eFilterSize() const { return m_eFilterSize; }
  int64_t eFilterTime() const { return m_eFilterTime; }
  const QString& SearchStr() const { return m_searchStr; }
  // Rebuilds FilterPreViewFileList from PreViewFileList.
  void Filter();

  // ---- Lists -------------------------------------------------------------------------
  // Every selected file across all nodes, in order of selection: the files to recover.
  const FileList& AllSelectFileList() const { return m_allSelect; }
  // The chosen node's files, in arrival order.
  const FileList& PreViewFileList() const { return m_preview; }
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
  // Whether the file is a selected file of the chosen node.
  bool CheckPreViewFileSelectState(const NSFileDataPtr& file) const;
  bool isSelected(const NSFileDataPtr& file) const;
  // The shown list's check box: 0 no shown file selected, 1 all, -1 some.
  int32_t isAllSelectPreViewFile() const;

  // ---- New-file buffer -----------------------------------------------------------------
  // Installs the model's new-file handler on the node (done by the node setters).
  void AddNewPreViewFileBuff(const NSTreeListNodePtr& node);
  // Releases a pending batch now.
  void CheckNewPreViewFileBuff();
  // The release: moves the buffer into PreViewFileList and, with no search or bucket in
  // force, appends it to the shown list and hands it to the grid, then the list.
  void NewPreViewFileNotice();
  bool isReleasePending() const;
  size_t NewPreViewFileBuffNum() const;

  bool isFilter() const { return m_isFilter; }
  bool isAddNewFile() const { return m_isAddNewFile; }

  // Back to idle: lists emptied, node dropped (its handler removed), codes, search and
  // selection cleared, a pending release cancelled with its files. Handlers stay.
  void ClearData();

 private:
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
  void ArmRelease(uint64_t generation);
  static void Receive(const std::weak_ptr<Inbox>& inbox, uint64_t generation, const NSFileDataPtr& file);

  bool SearchOrBucketActive() const;
  void AppendSelected(const FileList& files);
  void RemoveSelected(const FileList& files);
  void SelectionChanged();
  void Report();
  void ShownListChanged();

  bool m_isFilter = false;
  bool m_isAddNewFile = false;
  SelectInfoHandler m_handlerUpdateSelectInfo;
  NewFileHandler m_handlerThumbListNewFile;
  NewFileHandler m_handlerFileListNewFile;
  ShownListChangedHandler m_handlerShownListChanged;

  FileList m_allSelect;
  std::unordered_map<const NSFileData*, uint64_t> m_selectedSize;  // selected file → its size
  unsigned __int128 m_selectSum = 0;
  FileList m_preview;
  std::unordered_set<const NSFileData*> m_previewSet;
  FileList m_filtered;

  // PreViewFileList in the order of m_sortedFor; kept while only search or buckets change.
  FileList m_sorted;
  bool m_sortedValid = false;
  int64_t m_sortedFor = 0;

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
