#pragma once
// Previews of found files. Texts (text files, RTF, archive and disc-image listings) come
// from the engine's preview provider in process; pictures are never decoded here: they
// are drawn by the thumbnail service (PreviewPicture), which decodes without root.
//
//   NSFilePreviewManager::shareInstance()->Preview(file, bsd, root, kind, type, file->ScanMode(),
//       [](const QImage& image, const QString& text) { ... });   // text only; before it returns
//   auto picture = NSFilePreviewManager::shareInstance()->PreviewPicture(file, bsd, root, kind, type,
//       file->ScanMode(), {width, height});                        // blocks; a pool thread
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
#include <mutex>
#include <optional>
#include <string>

#include "app/core/NSFileData.h"
#include "app/core/NSXPCThumbnails.h"
#include "engine/deepscan/NSFilePreview.h"

namespace tovrel {

class NSFilePreviewManager {
 public:
  // (picture or null, text or null): at most one is set; both null for no preview.
  using PreviewHandler = std::function<void(const QImage& image, const QString& text)>;
  using DataHandler = std::function<void(std::optional<QByteArray> bytes)>;

  static NSFilePreviewManager* shareInstance();

  // The preview text of a file; synchronous. The image is always null: a file whose
  // preview is a picture is not read at all (PreviewPicture draws it).
  void Preview(const NSFileDataPtr& file, const std::string& BSDName, const std::string& RootDir,
               const std::string& Kind, const std::string& VolumeType, int64_t ScanMode,
               const PreviewHandler& handler);
  // The file's whole data, for the players; the handler runs on a pool thread.
  void PreviewData(const NSFileDataPtr& file, const std::string& BSDName, const std::string& RootDir,
                   const std::string& Kind, const std::string& VolumeType, int64_t ScanMode, DataHandler handler);

  // The preview picture of a file drawn by the thumbnail service at the request's size,
  // or its text; blocks until the answer. The failure says why there is no picture when
  // the service is off (the setting) or could not answer.
  NSXPCThumbnails::Picture PreviewPicture(const NSFileDataPtr& file, const std::string& BSDName,
                                          const std::string& RootDir, const std::string& Kind,
                                          const std::string& VolumeType, int64_t ScanMode,
                                          const PreviewRequest& request);
  // Whether the engine's preview of a file is picture data (decoded by the service only).
  static bool GivesPicture(const NSFileDataPtr& file);
  // Where the service executable is and how to decide; for tests (the program's own
  // folder and settings otherwise).
  void setServiceOptions(NSXPCThumbnails::Options options);

  // Made on first use and kept.
  const NSFilePreview& FilePreview();

 private:
  std::once_flag m_once;
  std::mutex m_mutex;
  NSXPCThumbnails::Options m_options;
  std::unique_ptr<NSFilePreview> m_filePreview;
};

}  // namespace tovrel
