#pragma once
// In-process previews of found files, over the engine's preview provider. The preview
// windows use it, and so do the thumbnail workers when they render in process.
//
//   NSFilePreviewManager::shareInstance()->Preview(file, bsd, root, kind, type, file->ScanMode(),
//       [](const QImage& image, const QString& text) { ... });   // answered before it returns
//   NSFilePreviewManager::shareInstance()->PreviewData(file, bsd, root, kind, type, mode,
//       [](std::optional<QByteArray> bytes) { ... });            // later, on a pool thread
//
// The four disk texts are the bound disk's DAMediaBSDName, GetRootDir, DAVolumeKind and
// DAVolumeType; a carved file needs none of them. Files above 100,000,000 bytes get
// nothing. Safe from any thread.
#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "app/core/NSFileData.h"
#include "engine/deepscan/NSFilePreview.h"

namespace tovrel {

class NSFilePreviewManager {
 public:
  // (picture or null, text or null): at most one is set; both null for no preview.
  using PreviewHandler = std::function<void(const QImage& image, const QString& text)>;
  using DataHandler = std::function<void(std::optional<QByteArray> bytes)>;

  static NSFilePreviewManager* shareInstance();

  // The preview picture (decoded, not scaled) or text of a file; synchronous.
  void Preview(const NSFileDataPtr& file, const std::string& BSDName, const std::string& RootDir,
               const std::string& Kind, const std::string& VolumeType, int64_t ScanMode,
               const PreviewHandler& handler);
  // The file's whole data, for the players; the handler runs on a pool thread.
  void PreviewData(const NSFileDataPtr& file, const std::string& BSDName, const std::string& RootDir,
                   const std::string& Kind, const std::string& VolumeType, int64_t ScanMode, DataHandler handler);

  // Made on first use and kept.
  const NSFilePreview& FilePreview();

 private:
  std::once_flag m_once;
  std::unique_ptr<NSFilePreview> m_filePreview;
};

}  // namespace tovrel
