#pragma once
// The thumbnail service's exported object: the thumbnail (or the preview text) of one
// found file, read straight from its source by the preview provider.
//
// The service is reachable only by the program that started it (its channel is one end
// of a socketpair, and it refuses a channel whose other end another process made). It
// reads only sources that are block devices or image files the program named at start,
// and takes records only in their exact shape: every field present, with its type.
// It reads one source: the first one a request names, opened as root; before a byte of
// it is read the service gives up root for good (and ends when it cannot), so a later
// request for another source gets nothing.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QString>

#include "engine/deepscan/NSFilePreview.h"
#include "platform/coding/KeyedArchive.h"
#include "platform/ipc/Ipc.h"
#include "services/thumbnail/ThumbnailProtocol.h"

namespace tovrel {

class TovrelFileThumbnail {
 public:
  // (thumbnail, text): at most one is set (not null / not empty).
  using Reply = std::function<void(const QImage& image, const QString& text)>;

  // The sources a service may read: block devices, and the regular files named here.
  class Sources {
   public:
    void NameImage(const std::string& path);
    bool Allows(const std::string& name) const;

   private:
    std::vector<std::pair<dev_t, ino_t>> m_images;
    // The path of the first source allowed.
    mutable std::string m_allowed;
  };

  explicit TovrelFileThumbnail(Sources sources = {});

  void DeleteScanFileThumbnai(const NSDeletedFileModelPtr& record, const std::string& BSDName,
                              const std::string& RootDir, const std::string& Kind, const std::string& VolumeType,
                              uint64_t ScanMode, const Reply& reply);
  void DeepScanFileThumbnai(const NSDeepScanFileModelPtr& record, const std::string& FileName, const Reply& reply);
  // A preview: the picture fitted into the asked size (a PDF's first page too), or the
  // text; with request.content the whole file as a picture or a PDF.
  void DeleteScanFilePreview(const NSDeletedFileModelPtr& record, const std::string& BSDName,
                             const std::string& RootDir, const std::string& Kind, const std::string& VolumeType,
                             uint64_t ScanMode, const PreviewRequest& request, const Reply& reply);
  void DeepScanFilePreview(const NSDeepScanFileModelPtr& record, const PreviewRequest& request, const Reply& reply);

  // Made on first use.
  NSFilePreview& FilePreview();
  void setFilePreview(std::unique_ptr<NSFilePreview> preview) { m_filePreview = std::move(preview); }

  // The provider's answer as a reply: image data decoded and scaled to a thumbnail, or
  // the text when it is not empty.
  static void Answer(const std::optional<NSFilePreview::Bytes>& imageData, const std::optional<std::string>& text,
                     const Reply& reply);

  // A record decoded only when the archive has exactly the record's fields, each of
  // its type; null otherwise.
  static NSDeletedFileModelPtr DecodeDeletedRecord(const KeyedArchive* archive);
  static NSDeepScanFileModelPtr DecodeDeepRecord(const KeyedArchive* archive);

  // The provider's answer as a preview reply: the picture fitted into the request's size
  // (a PDF's first page when `pdf` and no image plug-in takes the bytes), or the text.
  static void AnswerPreview(const std::optional<NSFilePreview::Bytes>& imageData,
                            const std::optional<std::string>& text, bool pdf, const PreviewRequest& request,
                            const Reply& reply);

  // The service's entry: checks the channel's peer, reads "--image PATH" options and
  // serves the protocol until the channel ends; the process's exit status.
  static int Serve(int argc, char** argv, int fd = ipc::kServiceFd);

 private:
  Sources m_sources;
  std::unique_ptr<NSFilePreview> m_filePreview;
};

}  // namespace tovrel
