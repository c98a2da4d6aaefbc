#pragma once
// Named pictures of the scan-result view: <resources>/images/<name>.png when present,
// else a small drawing of our own ("StopScanBt", "PauseScanBt", "StartScanBt",
// "FilterBt", "FilterSelectBt", "Search", "CloseSearch", "SelectPreviewMode",
// "NoSelectPreviewMode", "SelectListMode", "NoSelectListMode", "Check_YES", "Check_NO",
// "Check", "PreViewFile", the tree icons "List_Tree_*" and a generic file picture for
// any other name, e.g. an extension).
#include <QIcon>
#include <QImage>
#include <QString>

namespace tovrel::results {

QImage ResultImage(const QString& name);
QIcon ResultIcon(const QString& name);
// Whether `name` is one of the view's own pictures (not the generic file picture).
bool HasResultImage(const QString& name);

}  // namespace tovrel::results
