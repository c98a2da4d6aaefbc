#pragma once
// Found-file items for the result-list tests.
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>

#include "app/core/NSFileData.h"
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

}  // namespace tovrel::resultlist_test
