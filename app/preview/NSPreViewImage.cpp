/*
 * Asks for a picture of the file at the size of its label, then keeps the answer unscaled and fits
 * it again at each layout. ShowImage takes the answer on the GUI thread and either draws the
 * picture or shows why there is none.
 */
#include "app/preview/NSPreViewImage.h"

#include "app/kit/KitGui.h"
#include "app/kit/ZLImage.h"
#include "app/preview/NSPreView.h"

namespace tovrel {

NSPreViewImage::NSPreViewImage() {
  m_preViewImage = new QLabel(ContentView());
  m_preViewImage->setObjectName(QStringLiteral("PreViewImage"));
  m_preViewImage->setAlignment(Qt::AlignCenter);
  m_preViewImage->setFrameShape(QFrame::NoFrame);
  LayoutContent();
}

void NSPreViewImage::LayoutContent() {
  NSPreViewObject::LayoutContent();
  if (!m_preViewImage) return;
  // The result line sits at the top; the picture below it.
  const int W = ContentView()->width(), H = ContentView()->height();
  // The top 40 pixels stay free for the result line, which takes 5 to 35 once a picture is there.
  // Until then the base class's centred place for that line stands.
  m_preViewImage->setGeometry(10, 40, std::max(0, W - 20), std::max(0, H - 50));
  if (m_image.isNull()) return;
  // Scaled from the kept picture, not from the last pixmap, so repeated resizing does not add up
  // losses.
  m_preViewImage->setPixmap(QPixmap::fromImage(Fitted(m_image, m_preViewImage->size())));
  LoadingText()->setGeometry(0, 5, W, 30);
}

QImage NSPreViewImage::Fitted(const QImage& image, const QSize& view) {
  return FittedImage(image, view);
}

QImage NSPreViewImage::RetImage(const QImage& image) {
  // A failed encoding and unreadable JPEG data both end as a null image.
  const auto data = ZLImage::compressedImageDataWithImg(image, 0.8);
  return data ? QImage::fromData(*data, "JPEG") : QImage();
}

void NSPreViewImage::ShowFilePreview(const NSFileDataPtr& file, const NSDiskModelPtr& disk) {
  BeginPreview(file, disk);
  ShowLoading();
  // Drawn by the service at the size the picture shows.
  RequestPreview([this](const QImage& image, const QString&, const QString& failure) { ShowImage(image, failure); },
                 m_preViewImage->size());
}

void NSPreViewImage::ShowImage(const QImage& image, const QString& failure) {
  if (!image.isNull() && image.width() > 0 && image.height() > 0) {
    m_image = image;
    // Needs m_image set first: the layout draws from it and moves the result line to the top.
    LayoutContent();
    ShowLoaded(LoadingText());
  } else {
    m_image = QImage();
    ShowFailed(LoadingText(), failure.isEmpty() ? gui::Tr(QStringLiteral("FileIsNoExists")) : failure);
  }
  StopLoading();
  emit previewShown();
}

}  // namespace tovrel
