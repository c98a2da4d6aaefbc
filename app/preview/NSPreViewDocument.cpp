/*
 * Fills a read-only text view from one of two sources: text already stored with the file goes in
 * at once, otherwise a request runs on its own thread and its answer comes back to the GUI thread
 * in ShowText.
 */
#include "app/preview/NSPreViewDocument.h"

#include "app/kit/KitGui.h"
#include "app/kit/RMSecondaryScroller.h"

namespace tovrel {

NSPreViewDocument::NSPreViewDocument() {
  m_documentText = new QPlainTextEdit(ContentView());
  m_documentText->setObjectName(QStringLiteral("DocumentText"));
  m_documentText->setReadOnly(true);
  m_documentText->setFrameShape(QFrame::NoFrame);
  SetSecondaryScrollers(m_documentText);
  LayoutContent();
}

void NSPreViewDocument::LayoutContent() {
  NSPreViewObject::LayoutContent();
  if (!m_documentText) return;
  // The 5-pixel margin on each side gives 370 x 225 in a content view of 380 x 235; the floor at 0
  // keeps a tiny window from giving negative sizes.
  m_documentText->setGeometry(5, 5, std::max(0, ContentView()->width() - 10), std::max(0, ContentView()->height() - 10));
  // The loading line lies above the empty text.
  LoadingText()->raise();
  LoadAnimation()->raise();
}

void NSPreViewDocument::ShowFilePreview(const NSFileDataPtr& file, const NSDiskModelPtr& disk) {
  BeginPreview(file, disk);
  const QString stored = file ? file->PreviewText() : QString();
  if (!stored.isEmpty()) {
    m_documentText->setPlainText(stored);
    LoadingText()->hide();
    StopLoading();
    // Queued, so the signal comes after this call has returned, as it does for a requested text.
    QMetaObject::invokeMethod(this, &NSPreViewDocument::previewShown, Qt::QueuedConnection);
    return;
  }
  ShowLoading();
  m_requested = true;
  RequestPreview([this](const QImage&, const QString& text, const QString&) { ShowText(text); });
}

void NSPreViewDocument::ShowText(const QString& text) {
  if (!text.isEmpty()) {
    m_documentText->setPlainText(text);
    LoadingText()->hide();
  } else {
    // Text left from an earlier file would otherwise stay behind the failure message.
    m_documentText->clear();
    ShowFailed(LoadingText(), gui::Tr(QStringLiteral("FileIsNoExists")));
  }
  StopLoading();
  emit previewShown();
}

}  // namespace tovrel
