#pragma once
// The base of every preview window: the previewed file and its disk, the save button
// that recovers this one file into a folder the user picks, and the temporary copy
// that some windows show instead of the engine's preview.
//
// A subclass builds its own views inside ContentView() (or its own box), implements
// ShowFilePreview, and may override Clear (called before the window closes). Its
// close button does not close the window: it asks the owner through closeRequested,
// and the owner closes it with CloseByOwner.
//
//   auto* w = new MyPreview;                   // common set-up is done by the base
//   w->ShowFilePreview(file, disk);            // shows the window, starts the work
//   w->MakeTemporaryCopy([w](const QString& path, const QString& error) { ... });
//
// Temporary copies live in a private folder of their own (mkdtemp, 0700, owned by the
// console user) below the preview cache, under "." and one cleaned name component;
// they are made on a thread of their own (never the shared pool the other previews and
// the autosave use), of any size the cache's file system has room for, and the whole
// cache goes when the preview closes. The folder is held open from the moment it is
// made: the copy is written, opened and removed relative to it with the console
// user's rights, so a folder the user swaps for a link leads none of it elsewhere. A copy still running when the window closes is
// stopped between two pieces (a carved file's quarter megabytes, a deleted file's
// clusters or chunks) and removed by its own worker.
//
// Pictures are never decoded in this process: the thumbnail service draws them at the
// size the window shows and sends plain pixels. Without the service (the multi-process
// setting off, or a service that does not start or answer) a picture shows the
// no-preview text with the reason.
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/NSDiskModel.h"
#include "app/core/NSFileData.h"
#include "app/core/NSFileRecoveryManager.h"
#include "app/kit/NSViewColor.h"

namespace tovrel {

namespace players {
class HeldFile;
}

class NSPreViewObject : public QWidget {
  Q_OBJECT
 public:
  explicit NSPreViewObject(const QSize& size = QSize(800, 600));
  ~NSPreViewObject() override;

  // Entry operation: stores the file and disk, shows the window and fills it.
  virtual void ShowFilePreview(const NSFileDataPtr& file, const NSDiskModelPtr& disk) = 0;
  // Stops whatever the window plays or shows; called before CloseByOwner.
  virtual void Clear() {}

  // A new recovery manager for the save button.
  void Init();
  // The save button: a folder panel, then SaveFileTo.
  void SaveFile();
  // Recovers the file into `folder` under its cleaned name (a free "name(n).ext" when
  // taken, nothing replaced); the result alert follows. False when nothing started.
  bool SaveFileTo(const QString& folder);
  // Re-lays out and re-titles the save button for the interface language.
  void UpdateLanguage();
  // The window manager places the title-bar buttons on Linux: nothing to do.
  void UpdateWindowsBt() {}
  // Closes the window for real (the close button only asks for it).
  void CloseByOwner();

  // A new private folder below the preview cache; empty when it cannot be made.
  static QString CreateFolder();
  // "." and the file name as one safe component: never a path of its own.
  static QString TemporaryName(const QString& fileName);
  // Asks for the file's preview on a thread of its own: a picture (a PDF's first page
  // too) from the thumbnail service fitted into `pictureSize`, a text from the engine in
  // process. (image, text, failure) reach `done` on the GUI thread while the window
  // lives; `failure` is the no-preview text with its reason when the service could not
  // be asked or did not answer, else empty. With `content` the whole file is taken as a
  // picture or a PDF whatever its extension (the Quick Look view).
  using PreviewHandler = std::function<void(const QImage& image, const QString& text, const QString& failure)>;
  void RequestPreview(PreviewHandler done, QSize pictureSize = {}, bool content = false);
  // The no-preview text with the reason for a picture the service did not draw.
  static QString PictureFailureText(int failure);

  using CopyHandler = std::function<void(const QString& path, const QString& error)>;
  // The share copied so far, 0 to 100, each value once.
  using CopyProgressHandler = std::function<void(int percent)>;
  // Copies PreviewFile into a new folder of CreateFolder, off the GUI thread; `progress`
  // and then `done` run on the GUI thread while the window lives (an empty error is
  // success). A copy the cache's file system has no room for fails at once with
  // NoSpaceText(). A file with neither record starts nothing (false).
  bool MakeTemporaryCopy(CopyHandler done, CopyProgressHandler progress = {});
  // Asks a running temporary copy to stop; its worker removes what it wrote.
  void StopTemporaryCopy();
  // The finished copy, opened in its held folder with the console user's rights; null
  // when there is none or it does not open (removed, or no longer a regular file).
  std::shared_ptr<players::HeldFile> OpenTemporaryCopy() const;
  // Removes the copy and its private folder (when empty) through the held folder, with
  // the console user's rights; a failure is ignored.
  void RemoveTemporaryCopy();
  // The save and copy workers still running (a worker ends after it removed what a
  // failed or stopped copy wrote), and the bytes the last copy had written; for tests.
  static int RunningCopies();
  static uint64_t LastCopyWritten();
  QString TemporaryCopyPath() const { return m_temporaryPath; }
  // The failure text of a copy that does not fit.
  static QString NoSpaceText();
  // Bytes the file system of the open folder `dirFd` still gives to this process;
  // nullopt when it cannot be told.
  static std::optional<uint64_t> FreeBytes(int dirFd);

  // The result alert; tests replace it.
  using AlertHandler = std::function<void(QWidget* parent, const QString& text)>;
  static AlertHandler& Alert();

  NSFileDataPtr PreviewFile;
  NSDiskModelPtr DiskModel;
  std::shared_ptr<NSFileRecoveryManager> FileRecoveryManager;

  NSViewColor* ContentView() const { return m_contentView; }
  QPushButton* SaveBt() const { return m_saveBt; }
  QLabel* LoadingText() const { return m_loadingText; }
  // The busy indicator shown while the preview is made.
  QProgressBar* LoadAnimation() const { return m_loadAnimation; }

  // "name(size)", shortened in the middle past 45 units.
  static QString PreviewTitle(const NSFileDataPtr& file);

 signals:
  void closeRequested();
  // A save ended; `error` is empty on success.
  void saveFinished(const QString& target, const QString& error);
  // The temporary copy reached `percent` (after the window's own progress step).
  void temporaryCopyProgressed(int percent);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Stores file and disk, titles and shows the window.
  void BeginPreview(const NSFileDataPtr& file, const NSDiskModelPtr& disk);
  void ShowLoading();
  void StopLoading();
  // The label's end state: the application's name in light blue, or the failure text.
  void ShowLoaded(QLabel* label);
  void ShowFailed(QLabel* label, const QString& text);
  // Lays out the content box; subclasses place their own views after it.
  virtual void LayoutContent();

 private:
  NSViewColor* m_contentView = nullptr;
  QPushButton* m_saveBt = nullptr;
  QLabel* m_loadingText = nullptr;
  QProgressBar* m_loadAnimation = nullptr;
  QString m_temporaryPath;
  // A new private folder below the preview cache, held open; null when it cannot be made.
  struct PreviewFolder;
  static std::shared_ptr<PreviewFolder> MakePreviewFolder();
  std::shared_ptr<PreviewFolder> m_temporaryFolder;
  QString m_temporaryName;
  std::shared_ptr<std::atomic<bool>> m_copyStop;
  bool m_closing = false;
};

}  // namespace tovrel
