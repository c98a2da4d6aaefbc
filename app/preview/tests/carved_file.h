#pragma once
// A carved record as a deep scan makes it, the file a preview window is opened with.
#include <QFileInfo>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include "app/core/MyExtensions.h"
#include "app/core/NSFileData.h"
#include "engine/disk/NSDeepScanFileModel.h"

namespace tovrel::test {

// `size` bytes of the image at `image` from `offset`, found under `name`.
inline NSFileDataPtr CarvedFile(const std::string& image, uint64_t offset, uint64_t size, const QString& name) {
  auto model = std::make_shared<NSDeepScanFileModel>();
  model->setVolumeName(image);
  model->setOffset(offset);
  model->setFileSize(size);
  model->setReadBlockSize(1 << 20);
  model->setScanBlockSize(512);
  model->setExtname(NSString::Suffix(name).mid(1).toStdString());
  auto file = NSFileData::CreateDeep(model, QStringLiteral("/carved"));
  file->setFileName(name);
  return file;
}

// The file at `path` as a carved record of a one-file image, found under `name`.
inline NSFileDataPtr CarvedWhole(const QString& path, const QString& name) {
  return CarvedFile(path.toStdString(), 0, uint64_t(QFileInfo(path).size()), name);
}

}  // namespace tovrel::test
