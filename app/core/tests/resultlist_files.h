#pragma once
// Found-file items for the result-list tests.
#include <QDateTime>
#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "app/core/NSFileData.h"
#include "app/core/NSPreViewFileListManager.h"
#include "engine/disk/NSDeletedFileModel.h"

namespace tovrel::resultlist_test {

// A deleted-file item; `secondsAgo` sets its modification time (local time text).
inline NSFileDataPtr MakeFile(const QString& name, const QString& path, uint64_t size, int64_t secondsAgo = 0) {
  auto record = std::make_shared<NSDeletedFileModel>();
  record->setFileName(name.toStdString());
  record->setPath(path.toStdString());
  record->setFileSize(size);
  const QDateTime when = QDateTime::currentDateTime().addSecs(-secondsAgo);
  record->setWriteTime(when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString());
  return NSFileData::CreateDelete(record);
}

// Runs the GUI loop until the model's latest rebuild is shown (its shown-list-changed
// handler fires); at once when none runs. The timer only keeps a broken model from
// hanging the test program.
inline void Settle(NSPreViewFileListManager& model) {
  if (!model.isFilter()) return;
  const auto previous = model.handlerShownListChanged();
  QEventLoop loop;
  model.setHandlerShownListChanged([&] {
    if (previous) previous();
    if (!model.isFilter()) loop.quit();
  });
  QTimer::singleShot(60000, &loop, [&] {
    ADD_FAILURE() << "the shown list was never replaced";
    loop.quit();
  });
  loop.exec();
  model.setHandlerShownListChanged(previous);
}

}  // namespace tovrel::resultlist_test
