#pragma once
// Scales pictures into thumbnails. No state; all operations are static and may run on
// any thread (QImage and a painter on it only, no GUI objects). The operations that
// decode (from a file, a URL or bytes) and encode are built into the thumbnail service
// only (server/ThumbnailDecoding.cpp): the program links the scaling alone.
#include <QImage>
#include <QMap>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <span>
#include <vector>

#include "services/thumbnail/ThumbnailSize.h"

namespace tovrel {

class ThumbnailGenerator {
 public:
  // Size and quality (medium) of every thumbnail the program shows.
  static constexpr int kThumbnailSide = int(tovrel::kThumbnailSide);
  static constexpr unsigned kThumbnailQuality = 1;

  // Null unless the image is not null, both target sides are above 0 and quality is
  // 0 (low: stretched), 1 (medium) or 2 (high; both fitted with their proportions,
  // transparent margins).
  static QImage generateThumbnailFromImage(const QImage& image, QSizeF size, unsigned quality);
  static QImage generateThumbnailFromFile(const QString& path, QSizeF size, unsigned quality);
  // Local files only.
  static QImage generateThumbnailFromURL(const QUrl& url, QSizeF size, unsigned quality);
  // The thumbnails that could be made, by path.
  static QMap<QString, QImage> generateThumbnailsForFiles(const QStringList& paths, QSizeF size, unsigned quality);

  static QImage lowQualityThumbnailFromImage(const QImage& image, QSizeF size);
  static QImage mediumQualityThumbnailFromImage(const QImage& image, QSizeF size);
  static QImage highQualityThumbnailFromImage(const QImage& image, QSizeF size);
  // The rectangle of the image's proportions centred in the target.
  static QRectF calculateAspectFitRectForImageSize(QSizeF image, QSizeF target);

  // An image of positive size scaled to the program's thumbnail (150 × 150, medium);
  // the image itself when it has no positive size or scaling gives none.
  static QImage ThumbnailOf(const QImage& image);
  // Decodes image data of any format the image plugins read (null when none does);
  // the readers' allocation limit bounds what a hostile header can ask for.
  static QImage ImageFromData(std::span<const uint8_t> data);
  // PNG bytes of an image (empty for a null image).
  static std::vector<uint8_t> PngData(const QImage& image);
};

}  // namespace tovrel
