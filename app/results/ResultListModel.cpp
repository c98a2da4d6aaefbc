/*
 * Feeds a table view from a file list that belongs to the list model, without storing files of its
 * own. The announced row count, m_rows, moves only between the begin and end calls of a reset or
 * an insertion, so it may trail the list for a while: a long list arrives through Reload and then
 * CatchUp, new files through AppendBatch. Reads go through fileAt, which checks the row against
 * both the announced count and the list. A clicked box is written to the list model by setData,
 * and check states are read back from there, not stored here.
 */
#include "app/results/ResultListModel.h"

#include <algorithm>

#include "app/kit/KitGui.h"
#include "app/results/ResultImages.h"
#include "app/results/ResultTexts.h"

namespace tovrel::results {

ResultListModel::ResultListModel(NSPreViewFileListManager* listModel, QObject* parent)
    : QAbstractTableModel(parent), m_listModel(listModel) {}

QString ResultListModel::ColumnIdentifier(int column) {
  switch (column) {
    case kSelect: return QStringLiteral("FileSelect");
    case kName: return QStringLiteral("FileName");
    case kSize: return QStringLiteral("FileSize");
    case kPath: return QStringLiteral("FilePath");
    case kTime: return QStringLiteral("FileModifyTime");
    case kPreview: return QStringLiteral("FilePreView");
    default: return {};
  }
}

void ResultListModel::Reload() {
  // The new number makes a CatchUp still queued for an earlier reload return without adding rows.
  const uint64_t reload = ++m_reloads;
  const size_t total = m_listModel ? m_listModel->FilterPreViewFileList().size() : 0;
  beginResetModel();
  // For 150000 files the reset announces 65536 rows; two CatchUp steps then add 65536 and 18928.
  m_rows = std::min(total, kRowsAtOnce);
  endResetModel();
  m_catchingUp = m_rows < total;
  // Queued, so the event loop handles other work between steps. With this as the context object,
  // the call is dropped if the model is destroyed first.
  if (m_catchingUp) QMetaObject::invokeMethod(this, [this, reload] { CatchUp(reload); }, Qt::QueuedConnection);
}

void ResultListModel::CatchUp(uint64_t reload) {
  if (reload != m_reloads || !m_listModel) return;  // a newer reload took over
  // The size is read anew at each step, so files appended since the reload are covered too.
  const size_t total = m_listModel->FilterPreViewFileList().size();
  if (m_rows < total) {
    const size_t step = std::min(total - m_rows, kRowsAtOnce);
    beginInsertRows(QModelIndex(), static_cast<int>(m_rows), static_cast<int>(m_rows + step) - 1);
    m_rows += step;
    endInsertRows();
  }
  m_catchingUp = m_rows < total;
  if (m_catchingUp) QMetaObject::invokeMethod(this, [this, reload] { CatchUp(reload); }, Qt::QueuedConnection);
}

void ResultListModel::AppendBatch(const NSPreViewFileListManager::FileList& batch) {
  if (batch.empty() || !m_listModel) return;
  const auto& shown = m_listModel->FilterPreViewFileList();
  // The shown list must be the rows we have followed by exactly this batch (or, while a
  // reload still catches up, end with it: its rows come with the steps).
  const bool atEnd =
      shown.size() >= batch.size() && std::equal(batch.begin(), batch.end(), shown.end() - static_cast<ptrdiff_t>(batch.size()));
  // CatchUp will reach these rows by itself; inserting them here as well would announce them
  // twice.
  if (atEnd && m_catchingUp) return;
  // With 100 rows and a batch of 5, a list of 105 gets rows 100 to 104 inserted. A list of 107
  // holds files this model was never told about, so the rows are taken anew.
  if (!atEnd || shown.size() != m_rows + batch.size()) {
    Reload();
    return;
  }
  const int first = static_cast<int>(m_rows);
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(batch.size()) - 1);
  m_rows += batch.size();
  endInsertRows();
}

void ResultListModel::UpdateStates() {
  // Without rows the last index would be row -1, which is invalid. The header is still announced
  // below, since its titles and box do not depend on there being rows.
  if (m_rows > 0)
    emit dataChanged(index(0, kSelect), index(static_cast<int>(m_rows) - 1, kSelect), {Qt::CheckStateRole});
  emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
}

const NSPreViewFileListManager::FileList& ResultListModel::Files() const {
  // Static, so the returned reference stays valid when there is no list model.
  static const NSPreViewFileListManager::FileList none;
  return m_listModel ? m_listModel->FilterPreViewFileList() : none;
}

NSFileDataPtr ResultListModel::fileAt(int row) const {
  // A row must lie within the announced count and, below, within the list, which can already be
  // shorter than m_rows between its replacement and the Reload that follows.
  if (row < 0 || static_cast<size_t>(row) >= m_rows || !m_listModel) return nullptr;
  const auto& shown = m_listModel->FilterPreViewFileList();
  return static_cast<size_t>(row) < shown.size() ? shown[static_cast<size_t>(row)] : nullptr;
}

int ResultListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows);
}

int ResultListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

namespace {
// Names, paths, sizes and times read left to right in every interface language: in a
// right-to-left interface, marks keep their leading and trailing signs in place.
QString Shown(const QString& text) {
  if (!gui::IsRightToLeft()) return text;
  return QChar(0x200E) + text + QChar(0x200E);
}
}  // namespace

QVariant ResultListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.model() != this) return {};
  const NSFileDataPtr file = fileAt(index.row());
  if (!file) return {};
  // Answered before the column switch, so each column gives the file. The pointer carries no
  // ownership: it must not be kept beyond the life of the file in the list.
  if (role == FileRole) return QVariant::fromValue(static_cast<void*>(file.get()));
  switch (index.column()) {
    case kSelect:
      if (role == Qt::CheckStateRole)
        return m_listModel && m_listModel->CheckPreViewFileSelectState(file) ? Qt::Checked : Qt::Unchecked;
      return {};
    case kName:
      if (role == Qt::DisplayRole) return Shown(file->FileName());
      if (role == Qt::ToolTipRole) return gui::PlainToolTip(file->FileName());
      return {};
    case kSize:
      if (role == Qt::DisplayRole) return Shown(FileSizeText(*file));
      if (role == Qt::ToolTipRole) return FileSizeText(*file);
      return {};
    case kPath: {
      const QString path = file->FilePath();
      // Only a null path reads as "N/A"; an empty but non-null one is shown as it is.
      if (role == Qt::DisplayRole) return Shown(path.isNull() ? QStringLiteral("N/A") : ShownFolderPath(path));
      if (role == Qt::ToolTipRole && !path.isNull()) return gui::PlainToolTip(ShownFolderPath(path));
      return {};
    }
    case kTime: {
      const QString time = FileTimeText(*file);
      // An empty time stays empty: direction marks around it would make the text non-empty.
      if (role == Qt::DisplayRole) return time.isEmpty() ? time : Shown(time);
      if (role == Qt::ToolTipRole && !time.isEmpty()) return time;
      return {};
    }
    case kPreview:
      if (role == Qt::DecorationRole) return ResultIcon(QStringLiteral("PreViewFile"));
      if (role == Qt::TextAlignmentRole) return Qt::AlignCenter;
      return {};
    default: return {};
  }
}

bool ResultListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() || index.model() != this || index.column() != kSelect ||
      !m_listModel)
    return false;
  const NSFileDataPtr file = fileAt(index.row());
  if (!file) return false;
  // A partially checked value counts as selected too; only Unchecked (0) deselects.
  const bool selected = value.toInt() != Qt::Unchecked;
  if (selected) {
    m_listModel->AddSelectFileSize(file);
    m_listModel->AddSelectFile(file);
  } else {
    m_listModel->RemoveSelectFileSize(file);
    m_listModel->RemoveSelectFile(file);
  }
  // Sent after the list model has changed, because views answer by reading the state back through
  // data. The header follows because one file can turn its box from full to partial, and the
  // toggle signal comes last, when both are up to date.
  emit dataChanged(index, index, {Qt::CheckStateRole});
  emit headerDataChanged(Qt::Horizontal, kSelect, kSelect);
  emit fileSelectionToggled(file, selected);
  return true;
}

QVariant ResultListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) {
    switch (section) {
      case kName: return gui::Tr(QStringLiteral("SelecAllNameBt"));
      case kSize: return gui::Tr(QStringLiteral("ListSizeTitle"));
      case kPath: return gui::Tr(QStringLiteral("PathBt"));
      case kTime: return gui::Tr(QStringLiteral("ListTimeTitle"));
      case kPreview: return gui::Tr(QStringLiteral("ListPreviewTitle"));
      default: return QString();
    }
  }
  if (role == Qt::CheckStateRole && section == kSelect && m_listModel) {
    // 1 means all files are selected and -1 some of them; any other value leaves the header box
    // empty.
    const int32_t all = m_listModel->isAllSelectPreViewFile();
    return all == 1 ? Qt::Checked : all == -1 ? Qt::PartiallyChecked : Qt::Unchecked;
  }
  return {};
}

Qt::ItemFlags ResultListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == kSelect) f |= Qt::ItemIsUserCheckable;
  return f;
}

}  // namespace tovrel::results
