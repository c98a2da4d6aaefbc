#pragma once
// The image preview window: the engine's picture of an image-kind file (a PDF's first
// page), fitted into the view when it is larger, at its own size otherwise.
#include <QImage>
#include <QLabel>

#include "app/preview/NSPreViewObject.h"

namespace tovrel {

class NSPreViewImage : public NSPreViewObject {
  Q_OBJECT
 public:
  NSPreViewImage();
  void ShowFilePreview(const NSFileDataPtr& file, const NSDiskModelPtr& disk) override;
  // The result step; a null or empty image shows `failure`, or "FileIsNoExists" when it
  // is empty.
  void ShowImage(const QImage& image, const QString& failure = {});
  // The image re-encoded as JPEG at 0.8 and read back.
  static QImage RetImage(const QImage& image);
  // Fits `image` for a view of `view`: scaled with its aspect when wider or taller,
  // unchanged otherwise.
  static QImage Fitted(const QImage& image, const QSize& view);

  QLabel* PreViewImage() const { return m_preViewImage; }
  // The picture shown, unscaled; null while loading or after a failure.
  const QImage& Image() const { return m_image; }

 signals:
  void previewShown();

 protected:
  void LayoutContent() override;

 private:
  QLabel* m_preViewImage;
  QImage m_image;
};

}  // namespace tovrel
