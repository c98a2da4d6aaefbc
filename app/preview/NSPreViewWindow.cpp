#include "app/preview/NSPreViewWindow.h"

#include <QPointer>

#include "app/core/MyExtensions.h"
#include "app/core/NSTools.h"
#include "app/kit/KitGui.h"
#include "engine/deepscan/NSFilePreview.h"

namespace tovrel {

NSPreViewWindow::NSPreViewWindow() {
  m_quickLookView = new NSPreView(ContentView());
  m_quickLookView->setObjectName(QStringLiteral("QuickLookView"));
  // Pictures and PDF pages are drawn by the thumbnail service from the file's source.
  m_quickLookView->setPictureSource([this](const QSize& size, NSPreView::PictureAnswer answer) {
    RequestPreview([answer](const QImage& image, const QString&, const QString& failure) { answer(image, failure); },
                   size, true);
  });
  connect(m_quickLookView, &NSPreView::resourceShown, this, [this] {
    if (m_mediaLoading) {
      m_mediaLoading = false;
      StopLoading();
      ShowLoaded(LoadingText());
    }
    LayoutContent();
    emit previewShown();
  });
  // A video's player shows while its file is opened: the loading label and its
  // animation stay above it, in white, until the video is known.
  connect(m_quickLookView, &NSPreView::loadingShown, this, [this] {
    m_mediaLoading = true;
    ShowLoading();
    LoadingText()->setStyleSheet(QStringLiteral("color: white;"));
    LayoutContent();
  });
  m_btEvent = new QPushButton(ContentView());
  m_btEvent->setObjectName(QStringLiteral("BtEvent"));
  m_btEvent->setFlat(true);
  m_btEvent->setFixedSize(0, 0);
  LayoutContent();
}

NSPreViewWindow* NSPreViewWindow::shareInstance() {
  static QPointer<NSPreViewWindow> instance;
  if (!instance) instance = new NSPreViewWindow();
  return instance;
}

void NSPreViewWindow::LayoutContent() {
  NSPreViewObject::LayoutContent();
  if (!m_quickLookView) return;
  m_quickLookView->setGeometry(0, 0, ContentView()->width(), ContentView()->height());
  // The label lies above the view: in the middle while copying, at the top after; over a
  // video it would stand in the picture, so it shows over the other kinds alone.
  if (m_quickLookView->shown() != NSPreView::Shown::Nothing) LoadingText()->setGeometry(0, 5, ContentView()->width(), 30);
  LoadingText()->setVisible(m_quickLookView->shown() != NSPreView::Shown::Video);
  LoadingText()->raise();
  LoadAnimation()->raise();
}

bool NSPreViewWindow::isPrviewAudio(const QString& extension) {
  return NSFilePreviewFormat::shareInstance().isPreviewAudio(extension.toStdString());
}

void NSPreViewWindow::DeleteFileEvent() { NSTools::shareInstance()->DeletePreviewCachePath(); }

void NSPreViewWindow::Clear() {
  StopTemporaryCopy();
  m_mediaLoading = false;
  if (m_quickLookView) m_quickLookView->StopPlayers();
  m_quickLookView = nullptr;
}

void NSPreViewWindow::PreviewFile(const NSFileDataPtr& file, const NSDiskModelPtr& disk) {
  BeginPreview(file, disk);
  DeleteFileEvent();
  m_fileName = file ? file->FileName() : QString();
  m_btEvent->setVisible(!isPrviewAudio(NSString::Suffix(m_fileName)));
  ShowLoading();
  // A large file takes a while to copy: its percentage shows as it goes.
  const bool started = MakeTemporaryCopy([this](const QString& path, const QString& error) { CopyDone(path, error); },
                                         [this](int percent) {
                                           LoadingText()->setText(
                                               QStringLiteral("%1 %2%").arg(gui::Tr(QStringLiteral("Loading"))).arg(percent));
                                         });
  m_filePath = TemporaryCopyPath();
  if (!started) StopLoading();
}

void NSPreViewWindow::CopyDone(const QString& path, const QString& error) {
  StopLoading();
  // Opened in the folder held since it was made, with the user's rights: never by a
  // path the user can change meanwhile.
  const auto copy = error.isEmpty() && !path.isEmpty() ? OpenTemporaryCopy() : nullptr;
  if (!copy) {
    ShowFailed(LoadingText(), error == NoSpaceText() ? error : FailureText());
  } else {
    ShowLoaded(LoadingText());
    // The view answers through resourceShown (sound and video once opened).
    if (m_quickLookView) return m_quickLookView->ShowResources(copy, path);
  }
  emit previewShown();
}

}  // namespace tovrel
