// The decoding half of ThumbnailGenerator: built into the thumbnail service only, so that
// the program itself has no path to an image decoder.
#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <cstdio>
#include <limits>

#include "services/thumbnail/ThumbnailGenerator.h"

namespace tovrel {

// The format is found by QImage itself. A file that is absent or that no plug-in reads gives a
// null image, logged here and answered with a null thumbnail.
QImage ThumbnailGenerator::generateThumbnailFromFile(const QString& path, QSizeF size, unsigned quality) {
  QImage image(path);
  if (image.isNull()) {
    std::fprintf(stderr, "Failed to load image from file: %s\n", path.toUtf8().constData());
    return {};
  }
  return generateThumbnailFromImage(image, size, quality);
}

// Only file URLs are loaded. With any other scheme the image stays null and takes the failure
// branch, so nothing is fetched over a network.
QImage ThumbnailGenerator::generateThumbnailFromURL(const QUrl& url, QSizeF size, unsigned quality) {
  QImage image;
  if (url.isLocalFile()) image.load(url.toLocalFile());
  if (image.isNull()) {
    std::fprintf(stderr, "Failed to load image from URL: %s\n", url.toString().toUtf8().constData());
    return {};
  }
  return generateThumbnailFromImage(image, size, quality);
}

// A file that gives no thumbnail is left out, so the map can hold fewer entries than `paths`. A
// path listed twice has one entry.
QMap<QString, QImage> ThumbnailGenerator::generateThumbnailsForFiles(const QStringList& paths, QSizeF size,
                                                                     unsigned quality) {
  QMap<QString, QImage> out;
  for (const QString& path : paths) {
    QImage thumbnail = generateThumbnailFromFile(path, size, quality);
    if (!thumbnail.isNull()) out.insert(path, thumbnail);
  }
  return out;
}

QImage ThumbnailGenerator::ImageFromData(std::span<const uint8_t> data) {
  if (data.empty() || data.size() > size_t(std::numeric_limits<int>::max())) return {};
  // The array borrows `data` without copying it, which holds because the picture is fully read
  // before this method returns.
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // Set before read(), so that a photo's stored orientation is applied to the pixels.
  reader.setAutoTransform(true);
  return reader.read();
}

// An empty vector stands for a null image as well as for a failed encoding.
std::vector<uint8_t> ThumbnailGenerator::PngData(const QImage& image) {
  if (image.isNull()) return {};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return {};
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace tovrel
