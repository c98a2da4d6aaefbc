/*
 * Answers three kinds of request for a found file: its preview text, its preview picture or its
 * whole data. The deleted-file record is tried first, then the carved one, and a file with neither
 * gets an empty answer. Text is delivered on the calling thread, data through a pool task, and
 * pictures go to the thumbnail service with a private copy of the options. Text and data share one
 * lazily built provider; m_mutex guards only the options.
 */
#include "app/core/NSFilePreviewManager.h"

#include <sys/stat.h>

#include <cctype>

#include "platform/tasks/LoopTask.h"
#include "services/thumbnail/ThumbnailProtocol.h"

namespace tovrel {

NSFilePreviewManager* NSFilePreviewManager::shareInstance() {
  static NSFilePreviewManager instance;
  return &instance;
}

const NSFilePreview& NSFilePreviewManager::FilePreview() {
  // Callers may arrive together from pool threads: the first builds the provider while the others
  // wait. It is not replaced afterwards, so the returned reference stays valid as long as the
  // manager.
  std::call_once(m_once, [this] { m_filePreview = std::make_unique<NSFilePreview>(); });
  return *m_filePreview;
}

void NSFilePreviewManager::Preview(const NSFileDataPtr& file, const std::string& BSDName, const std::string& RootDir,
                                   const std::string& Kind, const std::string& VolumeType, int64_t ScanMode,
                                   const PreviewHandler& handler) {
  // Captures the caller's handler by reference, which holds only because the provider answers
  // before Preview returns. Empty text becomes a null QString, so the caller sees one form of "no
  // preview".
  auto answer = [&handler](std::optional<NSFilePreview::Bytes>, std::optional<std::string> text) {
    if (!handler) return;
    handler(QImage(), text && !text->empty() ? QString::fromStdString(PreviewTextOf(std::move(*text))) : QString());
  };
  // Tested before any read, so a picture file costs no disk access here and is answered with both
  // values null.
  if (GivesPicture(file)) {
    if (handler) handler(QImage(), QString());
  } else if (file && file->DeletedFile())
    FilePreview().GetDeleteFilePreview(file->DeletedFile(), BSDName, RootDir, Kind, VolumeType, uint64_t(ScanMode),
                                       answer);
  else if (file && file->DeepScanFile())
    FilePreview().GetDeepFilePreview(file->DeepScanFile(), answer);
  else if (handler)
    handler(QImage(), QString());
}

bool NSFilePreviewManager::GivesPicture(const NSFileDataPtr& file) {
  if (!file) return false;
  // The provider's own choice: its extension, and the rows that answer picture data.
  std::string ext;
  // A deleted record yields its suffix from the file name, while a carved one has a bare extension
  // that needs the dot: "jpg" becomes ".jpg".
  if (const auto& record = file->DeletedFile())
    ext = NSFilePreview::Suffix(record->FileName());
  else if (const auto& record = file->DeepScanFile())
    ext = "." + record->Extname();
  else
    return false;
  // The lowered copy serves only the three literal comparisons, so ".NEF" matches ".nef";
  // isPreviewImage receives the extension in its original case.
  std::string lower = ext;
  for (char& c : lower) c = char(std::tolower(uchar(c)));
  return lower == ".nef" || lower == ".dwg" || lower == ".mp3" ||
         NSFilePreviewFormat::shareInstance().isPreviewImage(ext);
}

void NSFilePreviewManager::setServiceOptions(NSXPCThumbnails::Options options) {
  std::lock_guard lock(m_mutex);
  m_options = std::move(options);
}

NSXPCThumbnails::Picture NSFilePreviewManager::PreviewPicture(const NSFileDataPtr& file, const std::string& BSDName,
                                                              const std::string& RootDir, const std::string& Kind,
                                                              const std::string& VolumeType, int64_t ScanMode,
                                                              const PreviewRequest& request) {
  NSXPCThumbnails::Options options;
  {
    // Copied under the lock and used outside it, so the blocking service call doesn't hold up
    // setServiceOptions, and the image added below stays with this one request.
    std::lock_guard lock(m_mutex);
    options = m_options;
  }
  // The file's own source, when it is an image file, is one the service may read.
  std::string source = BSDName;
  if (file && !file->DeletedFile() && file->DeepScanFile()) source = file->DeepScanFile()->VolumeName();
  struct stat st {};
  // Only an absolute path to an existing regular file is added: "disk2s1" fails the slash test,
  // and a device node such as "/dev/disk2" fails S_ISREG.
  if (!source.empty() && source.front() == '/' && ::stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    options.namedImages.push_back(source);
  return NSXPCThumbnails::ServicePicture(options, file, BSDName, RootDir, Kind, VolumeType, ScanMode, request);
}

void NSFilePreviewManager::PreviewData(const NSFileDataPtr& file, const std::string& BSDName,
                                       const std::string& RootDir, const std::string& Kind,
                                       const std::string& VolumeType, int64_t ScanMode, DataHandler handler) {
  // Everything is captured by value because the task may run after the caller's arguments are
  // gone.
  StartOnThreadPool([this, file, BSDName, RootDir, Kind, VolumeType, ScanMode, handler = std::move(handler)] {
    std::optional<NSFilePreview::Bytes> bytes;
    if (file && file->DeletedFile())
      bytes = FilePreview().GetDeleteFileData(file->DeletedFile(), BSDName, RootDir, Kind, VolumeType,
                                              uint64_t(ScanMode));
    else if (file && file->DeepScanFile())
      bytes = FilePreview().GetDeepFileData(file->DeepScanFile());
    if (!handler) return;
    // No data is reported as nullopt, which differs from a file of zero bytes: that one arrives as
    // an empty QByteArray.
    if (!bytes) return handler(std::nullopt);
    handler(QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())));
  });
}

}  // namespace tovrel
