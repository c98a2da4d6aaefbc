#pragma once
// The rows of a result tree model against the nodes of the trees they show.
#include <string>
#include <vector>

#include "app/core/NSTreeListNode.h"
#include "app/results/ResultTreeModel.h"

namespace tovrel::results {

// Every row of the model, fetched all the way down, against the nodes of the trees: the
// same node at the same place, with its count; "" when they agree.
inline std::string CompareRows(ResultTreeModel& model, const QModelIndex& parent,
                               const std::vector<NSTreeListNodePtr>& nodes, const std::string& at = "") {
  if (model.canFetchMore(parent)) model.fetchMore(parent);
  if (model.rowCount(parent) != static_cast<int>(nodes.size()))
    return at + ": " + std::to_string(model.rowCount(parent)) + " rows for " + std::to_string(nodes.size()) + " nodes";
  for (size_t i = 0; i < nodes.size(); ++i) {
    const QModelIndex row = model.index(static_cast<int>(i), 0, parent);
    const std::string here = at + "/" + std::to_string(i);
    if (model.nodeAt(row) != nodes[i]) return here + ": another node";
    if (model.data(row, ResultTreeModel::FileCountRole).toULongLong() != nodes[i]->ScanFileListNum())
      return here + ": another count";
    if (std::string below = CompareRows(model, row, nodes[i]->NextNodeList(), here); !below.empty()) return below;
  }
  return "";
}

}  // namespace tovrel::results
