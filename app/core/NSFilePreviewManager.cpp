#include "app/core/NSFilePreviewManager.h"
#include "app/core/LoopTask.h"


#include "services/thumbnail/ThumbnailGenerator.h"

namespace tovrel {

NSFilePreviewManager* NSFilePreviewManager::shareInstance() {
  static NSFilePreviewManager instance;
  return &instance;
}

const NSFilePreview& NSFilePreviewManager::FilePreview() {
  std::call_once(m_once, [this] { m_filePreview = std::make_unique<NSFilePreview>(); });
  return *m_filePreview;
}

void NSFilePreviewManager::Preview(const NSFileDataPtr& file, const std::string& BSDName, const std::string& RootDir,
                                   const std::string& Kind, const std::string& VolumeType, int64_t ScanMode,
                                   const PreviewHandler& handler) {
  auto answer = [&handler](std::optional<NSFilePreview::Bytes> image, std::optional<std::string> text) {
    if (!handler) return;
    if (image) return handler(ThumbnailGenerator::ImageFromData(*image), QString());
    handler(QImage(), text && !text->empty() ? QString::fromStdString(*text) : QString());
  };
  if (file && file->DeletedFile())
    FilePreview().GetDeleteFilePreview(file->DeletedFile(), BSDName, RootDir, Kind, VolumeType, uint64_t(ScanMode),
                                       answer);
  else if (file && file->DeepScanFile())
    FilePreview().GetDeepFilePreview(file->DeepScanFile(), answer);
  else if (handler)
    handler(QImage(), QString());
}

void NSFilePreviewManager::PreviewData(const NSFileDataPtr& file, const std::string& BSDName,
                                       const std::string& RootDir, const std::string& Kind,
                                       const std::string& VolumeType, int64_t ScanMode, DataHandler handler) {
  StartOnThreadPool([this, file, BSDName, RootDir, Kind, VolumeType, ScanMode, handler = std::move(handler)] {
    std::optional<NSFilePreview::Bytes> bytes;
    if (file && file->DeletedFile())
      bytes = FilePreview().GetDeleteFileData(file->DeletedFile(), BSDName, RootDir, Kind, VolumeType,
                                              uint64_t(ScanMode));
    else if (file && file->DeepScanFile())
      bytes = FilePreview().GetDeepFileData(file->DeepScanFile());
    if (!handler) return;
    if (!bytes) return handler(std::nullopt);
    handler(QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())));
  });
}

}  // namespace tovrel
