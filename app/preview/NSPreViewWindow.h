#pragma once
// The Quick Look window for every file of no preview kind: the file is copied into a
// private folder of the preview cache and the copy is shown by the file view.
#include <QLabel>
#include <QPushButton>

#include "app/preview/NSPreView.h"
#include "app/preview/NSPreViewObject.h"

namespace tovrel {

class NSPreViewWindow : public NSPreViewObject {
  Q_OBJECT
 public:
  NSPreViewWindow();
  // A process-wide window made on first use (again after it was deleted). The previews
  // themselves each make a window of their own.
  static NSPreViewWindow* shareInstance();
  void ShowFilePreview(const NSFileDataPtr& file, const NSDiskModelPtr& disk) override { PreviewFile(file, disk); }
  void PreviewFile(const NSFileDataPtr& file, const NSDiskModelPtr& disk);
  // Drops the file view.
  void Clear() override;
  // Removes the whole preview cache.
  static void DeleteFileEvent();
  static bool isPrviewAudio(const QString& extension);

  NSViewColor* PreView() const { return ContentView(); }
  NSPreView* QuickLookView() const { return m_quickLookView; }
  QPushButton* BtEvent() const { return m_btEvent; }
  QLabel* LoadText() const { return LoadingText(); }
  QString FileName() const { return m_fileName; }
  QString FilePath() const { return m_filePath; }

  static QString FailureText() { return QStringLiteral("QuickLook Loading Failure！"); }

 signals:
  void previewShown();

 protected:
  void LayoutContent() override;

 private:
  void CopyDone(const QString& path, const QString& error);
  NSPreView* m_quickLookView = nullptr;
  QPushButton* m_btEvent = nullptr;
  bool m_mediaLoading = false;  // a video's player shows while its file is opened
  QString m_fileName;
  QString m_filePath;
};

}  // namespace tovrel
