#pragma once
// A thin table model over the result-list model's shown list (FilterPreViewFileList):
// six columns (select box, name, size, path, modification time, preview). It reads the
// shown list in place, without a copy (a million files would cost the GUI thread a
// copy on every new list), and keeps its own row count so that its rows change only
// together with its signals: Reload() takes the count of a new list, AppendBatch()
// adds the rows of a released batch of new files at the end. The shown list is only
// replaced or appended to on the GUI thread, right before the call that tells this
// model; a row past the list's end reads as no file. GUI thread only.
#include <QAbstractTableModel>

#include <vector>

#include "app/core/NSPreViewFileListManager.h"

namespace tovrel::results {

class ResultListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { kSelect = 0, kName, kSize, kPath, kTime, kPreview, kColumnCount };
  enum Role { FileRole = Qt::UserRole + 1 };

  explicit ResultListModel(NSPreViewFileListManager* listModel, QObject* parent = nullptr);

  // Column identifiers: "FileSelect", "FileName", "FileSize", "FilePath",
  // "FileModifyTime", "FilePreView".
  static QString ColumnIdentifier(int column);

  // Takes the shown list anew: up to kRowsAtOnce rows at once, the rest of a longer
  // list in steps of as many at the next turns of the event loop (a view that lays out
  // each row it is given, as the thumbnail grid does, would take a million at once).
  void Reload();
  static constexpr size_t kRowsAtOnce = 65536;
  // A batch of new files was appended to the shown list: inserts their rows, or reloads
  // when the shown list does not end with this batch any more.
  void AppendBatch(const NSPreViewFileListManager::FileList& batch);
  // Boxes and header changed (selection, language).
  void UpdateStates();

  // The shown list the rows are read from.
  const NSPreViewFileListManager::FileList& Files() const;
  NSFileDataPtr fileAt(int row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // A row box was clicked and the file's selection changed.
  void fileSelectionToggled(const NSFileDataPtr& file, bool selected);

 private:
  // Adds the next step of rows of the reload `reload`, and asks for the one after.
  void CatchUp(uint64_t reload);

  NSPreViewFileListManager* m_listModel;
  size_t m_rows = 0;
  uint64_t m_reloads = 0;
  bool m_catchingUp = false;  // rows of the last reload are still to come
};

}  // namespace tovrel::results
