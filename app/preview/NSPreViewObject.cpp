#include "app/preview/NSPreViewObject.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <random>
#include <mutex>
#include <thread>
#include <utility>

#include "app/core/AppLog.h"
#include "app/core/MyExtensions.h"
#include "app/core/NSFilePreviewManager.h"
#include "app/core/NSLanguage.h"
#include "app/core/NSTools.h"
#include "app/core/RecoveryPaths.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"
#include "app/kit/NSControls.h"
#include "app/preview/NSPreView.h"
#include "app/preview/PlayerTexts.h"
#include "app/preview/SoundPlayView.h"
#include "engine/deepscan/NSFilePreview.h"
#include "platform/tasks/LoopTask.h"
#include "platform/system/UserIdentity.h"

namespace tovrel {
namespace rp = recovery_paths;

namespace {

constexpr int kSaveHeight = 35;
constexpr double kTitleLimit = 45;

QFont SaveFont() {
  QFont font = QApplication::font();
  font.setPixelSize(14);
  return font;
}

// Work that may take long (a copy of a large file, a service's picture) runs on a thread
// of its own, so that the shared pool stays free for the other previews and the autosave.
void StartOnOwnThread(std::function<void()> task) {
  std::thread([task = std::move(task)] { task(); }).detach();
}

// The copy workers running, and the bytes the last copy had written when it ended.
std::atomic<int> g_runningCopies{0};
std::atomic<uint64_t> g_lastCopyWritten{0};

// What a temporary copy adds to a save: the progress seen on the worker's thread and
// a stop request from the window.
struct CopyWatch {
  SaveProgressHandler progress;
  std::shared_ptr<std::atomic<bool>> stop;
  bool stopped() const { return stop && stop->load(); }
};

// Runs one save to `path` on the calling thread and waits for its answer (a carved
// file's save answers from a thread of its own). Empty text on success.
QString SaveAndWait(const NSFileDataPtr& file, const RecoveryVolume& volume, const std::string& path,
                    const CopyWatch& watch = {}) {
  struct Wait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> error;
  };
  auto wait = std::make_shared<Wait>();
  NSFileRecoveryManager manager;
  manager.handler = [wait](const std::optional<std::string>& error) {
    std::lock_guard<std::mutex> lock(wait->mutex);
    wait->done = true;
    wait->error = error;
    wait->cv.notify_all();
  };
  if (watch.progress || watch.stop) {
    // A copy reads the stop flag after each piece, right after the progress call that
    // carries the window's request to it.
    std::weak_ptr<NSFileRecovery> recovery = manager.FileRecovery();
    g_lastCopyWritten = 0;
    manager.handlerProgress = [recovery, watch](uint64_t total, uint64_t done) {
      g_lastCopyWritten = done;
      if (watch.stopped())
        if (auto r = recovery.lock()) r->isStopSave = true;
      if (watch.progress) watch.progress(total, done);
    };
  }
  if (file->DeletedFile())
    manager.SaveDeleteFile(file->DeletedFile(), volume, uint64_t(file->ScanMode()), path);
  else
    manager.SaveDeepFile(file->DeepScanFile(), path);
  std::unique_lock<std::mutex> lock(wait->mutex);
  wait->cv.wait(lock, [&] { return wait->done; });
  if (!wait->error) return {};
  return wait->error->empty() ? QStringLiteral("[恢复失败]") : QString::fromStdString(*wait->error);
}

// Saves `file` in the open folder `dirFd` on a pool thread: written with the console
// user's rights under a hidden partial name, synced, then renamed to a free name for
// `name` (exactly `name` with `exactName`); a failed save leaves nothing. `done` gets
// the error text (empty on success) and the name taken on the GUI thread while `guard`
// lives. Takes `dirFd`. A save stopped through `watch` leaves nothing either.
void SaveInFolder(QPointer<QObject> guard, const NSFileDataPtr& file, const NSDiskModelPtr& disk, int dirFd,
                  const std::string& name, bool exactName, std::function<void(const QString&, const QString&)> done,
                  CopyWatch watch = {}) {
  const RecoveryVolume volume = disk ? RecoveryVolume::FromDisk(*disk) : RecoveryVolume{};
  const sys::UserAccount owner = NSTools::shareInstance()->ConsoleUser();
  ++g_runningCopies;
  StartOnOwnThread([guard, file, volume, dirFd, name, exactName, owner, done = std::move(done),
                    watch = std::move(watch)] {
    QString error = QStringLiteral("[恢复失败]");
    QString taken;
    const auto partial = watch.stopped() ? std::optional<std::string>() : rp::PartialName(dirFd, name);
    if (partial) {
      sys::WriterScope writer(owner);
      error = SaveAndWait(file, volume, rp::PathInFolder(dirFd, *partial), watch);
      // A copy the window no longer wants is not kept.
      if (watch.stopped()) error = QString::fromUtf8(recovery_text::kStopped);
    }
    if (partial) {
      sys::UserIdentity as(owner);
      int failure = 0;
      if (!error.isEmpty() || !as.active()) {
        if (as.active()) ::unlinkat(dirFd, partial->c_str(), 0);
        if (error.isEmpty()) error = QStringLiteral("[恢复失败]");
      } else if (const auto committed = rp::CommitPartial(dirFd, *partial, name, failure, exactName)) {
        taken = QString::fromStdString(*committed);
      } else {
        error = QStringLiteral("[恢复失败] ") + QString::fromLocal8Bit(std::strerror(failure));
      }
    }
    ::close(dirFd);
    --g_runningCopies;
    PostToMainThread(qApp, [guard, error, taken, done] {
      if (guard) done(error, taken);
    });
  });
}

}  // namespace

NSPreViewObject::NSPreViewObject(const QSize& size) : QWidget(nullptr, gui::CloseOnlyFlags(Qt::Window)) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(size);
  setMinimumSize(400, 300);
  // Over the main window and inside its screen each time it opens; Escape asks to close
  // it as the close button does.
  gui::PlaceOverOwner(this);
  gui::CloseOnEscape(this);
  gui::FillBackground(this, NSColor::ColorHex(QStringLiteral("eef3f7")));

  m_saveBt = NSButton::CreateImage(QRectF(0, 0, 100, kSaveHeight), QIcon(), this);
  m_saveBt->setObjectName(QStringLiteral("SaveBt"));
  m_saveBt->setFont(SaveFont());
  const QColor fill = NSColor::ColorHex(QStringLiteral("1e92ff"));
  m_saveBt->setStyleSheet(QStringLiteral("QPushButton{border:none;border-radius:6px;background-color:%1;color:white;}"
                                         "QPushButton:hover{background-color:%2;}"
                                         "QPushButton:pressed{background-color:%3;}")
                              .arg(fill.name(), fill.darker(108).name(), fill.darker(120).name()));
  connect(m_saveBt, &QPushButton::clicked, this, [this] { SaveFile(); });

  m_contentView = new NSViewColor(this);
  m_contentView->setObjectName(QStringLiteral("ContentView"));
  m_contentView->setBackgroundColor(Qt::white);
  m_contentView->setCornerRadius(5);
  QColor shadow(Qt::black);
  shadow.setAlphaF(0.1);
  NSViewEffect::YinyingNSView(m_contentView, shadow);

  m_loadingText = new QLabel(m_contentView);
  m_loadingText->setObjectName(QStringLiteral("LoadingText"));
  m_loadingText->setAlignment(Qt::AlignCenter);
  // A failure may give its reason on a second line, in the player's words: plain text.
  m_loadingText->setWordWrap(true);
  m_loadingText->setTextFormat(Qt::PlainText);
  QFont font = QApplication::font();
  font.setPixelSize(20);
  m_loadingText->setFont(font);
  m_loadAnimation = new QProgressBar(m_contentView);
  m_loadAnimation->setObjectName(QStringLiteral("LoadAnimation"));
  m_loadAnimation->setRange(0, 0);
  m_loadAnimation->setTextVisible(false);
  m_loadAnimation->hide();

  Init();
  UpdateLanguage();
}

NSPreViewObject::~NSPreViewObject() { StopTemporaryCopy(); }

void NSPreViewObject::Init() { FileRecoveryManager = std::make_shared<NSFileRecoveryManager>(); }

void NSPreViewObject::UpdateLanguage() {
  const QString title = gui::Tr(QStringLiteral("RecoveryBt"));
  const double w = std::max(100.0, double(NSString::WidthForString(title, 14)) + 20);
  const double x = gui::IsRightToLeft() ? 10 : width() - 10 - w;
  m_saveBt->setGeometry(int(x), height() - 10 - kSaveHeight, int(w), kSaveHeight);
  m_saveBt->setText(title);
  NSButton::setTextColor(m_saveBt, Qt::white);
  UpdateWindowsBt();
}

void NSPreViewObject::LayoutContent() {
  m_contentView->setGeometry(10, 10, std::max(0, width() - 20), std::max(0, height() - 30 - kSaveHeight));
  const int W = m_contentView->width(), H = m_contentView->height();
  m_loadingText->setGeometry(0, (H - 80) / 2, W, 80);
  m_loadAnimation->setGeometry((W - 160) / 2, (H - 40) / 2 + 44, 160, 6);
  m_loadingText->raise();
}

void NSPreViewObject::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutContent();
  UpdateLanguage();
}

void NSPreViewObject::closeEvent(QCloseEvent* event) {
  if (m_closing) return QWidget::closeEvent(event);
  // The owner closes previews: it also removes their copies.
  event->ignore();
  emit closeRequested();
}

void NSPreViewObject::CloseByOwner() {
  m_closing = true;
  close();
}

QString NSPreViewObject::PreviewTitle(const NSFileDataPtr& file) {
  if (!file) return {};
  return NSString::ShowLeng(QStringLiteral("%1(%2)").arg(file->FileName(), NSString::byte(file->FileSize())),
                            int(kTitleLimit));
}

void NSPreViewObject::BeginPreview(const NSFileDataPtr& file, const NSDiskModelPtr& disk) {
  PreviewFile = file;
  DiskModel = disk;
  setWindowTitle(PreviewTitle(file));
  LayoutContent();
  show();
  raise();
}

void NSPreViewObject::ShowLoading() {
  m_loadingText->setText(gui::Tr(QStringLiteral("Loading")));
  m_loadingText->setStyleSheet(QStringLiteral("color: black;"));
  m_loadingText->show();
  m_loadAnimation->show();
}

void NSPreViewObject::StopLoading() { m_loadAnimation->hide(); }

void NSPreViewObject::ShowLoaded(QLabel* label) {
  label->setText(QApplication::applicationName());
  label->setStyleSheet(QStringLiteral("color: rgba(118, 214, 255, 173);"));
}

void NSPreViewObject::ShowFailed(QLabel* label, const QString& text) {
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setStyleSheet(QStringLiteral("color: black;"));
  label->show();
}

NSPreViewObject::AlertHandler& NSPreViewObject::Alert() {
  static AlertHandler alert = [](QWidget* parent, const QString& text) {
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Information);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.addButton(gui::Tr(QStringLiteral("确定")), QMessageBox::AcceptRole);
    box.exec();
  };
  return alert;
}

void NSPreViewObject::SaveFile() {
  QFileDialog* panel = gui::MakeFileDialog(this);
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::ShowDirsOnly);
  panel->setLabelText(QFileDialog::Accept, gui::Tr(QStringLiteral("保存")));
  connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
    if (result != QDialog::Accepted) return;
    const QStringList chosen = panel->selectedFiles();
    const QString folder = chosen.isEmpty() ? QString() : chosen.first();
    if (folder.isEmpty()) return Alert()(this, gui::Tr(QStringLiteral("恢复失败，获取保存路径失败")));
    SaveFileTo(folder);
  });
  panel->open();
}

bool NSPreViewObject::SaveFileTo(const QString& folder) {
  if (!PreviewFile || (!PreviewFile->DeletedFile() && !PreviewFile->DeepScanFile())) return false;
  const auto failed = [this] {
    QMetaObject::invokeMethod(
        this, [this] { Alert()(this, gui::Tr(QStringLiteral("文件恢复失败"))); }, Qt::QueuedConnection);
  };
  if (!FileRecoveryManager) return failed(), false;
  const auto owner = NSTools::shareInstance()->ConsoleUser();
  const int dirFd = rp::OpenTargetFolder(folder.toStdString(), &owner);
  if (dirFd < 0) return failed(), false;
  const std::string name = rp::SafeComponent(PreviewFile->FileName().toStdString());
  AppLog(QStringLiteral("【日志】预览保存: ") + folder + QLatin1Char('/') + QString::fromStdString(name));
  SaveInFolder(this, PreviewFile, DiskModel, dirFd, name, false, [this, folder](const QString& error, const QString& taken) {
    const QString target = folder + QLatin1Char('/') + taken;
    emit saveFinished(target, error);
    Alert()(this, error.isEmpty() ? gui::Tr(QStringLiteral("SavePathTitle")).replace(QStringLiteral("%@"), gui::LeftToRight(target))
                                  : gui::Tr(QStringLiteral("文件恢复失败")));
  });
  return true;
}

void NSPreViewObject::RequestPreview(PreviewHandler done, QSize pictureSize, bool content) {
  const NSFileDataPtr file = PreviewFile;
  const RecoveryVolume v = DiskModel ? RecoveryVolume::FromDisk(*DiskModel) : RecoveryVolume{};
  QPointer<NSPreViewObject> guard(this);
  const auto answer = [guard, done](const QImage& image, const QString& text, const QString& failure) {
    PostToMainThread(qApp, [guard, done, image, text, failure] {
      if (guard) done(image, text, failure);
    });
  };
  const bool picture = content || NSFilePreviewManager::GivesPicture(file);
  PreviewRequest request;
  request.width = uint64_t(std::max(1, pictureSize.width()));
  request.height = uint64_t(std::max(1, pictureSize.height()));
  request.content = content;
  // A service may take its time (a large PDF): the request does not hold a pool thread.
  StartOnOwnThread([file, v, picture, request, answer] {
    const int64_t mode = file ? file->ScanMode() : 0;
    auto* manager = NSFilePreviewManager::shareInstance();
    if (!picture) {
      manager->Preview(file, v.BSDName, v.RootDir, v.Kind, v.Type, mode,
                       [&](const QImage&, const QString& text) { answer(QImage(), text, QString()); });
      return;
    }
    const NSXPCThumbnails::Picture got = manager->PreviewPicture(file, v.BSDName, v.RootDir, v.Kind, v.Type, mode, request);
    answer(got.image, got.text, PictureFailureText(int(got.failure)));
  });
}

int NSPreViewObject::RunningCopies() { return g_runningCopies; }

uint64_t NSPreViewObject::LastCopyWritten() { return g_lastCopyWritten; }

QString NSPreViewObject::PictureFailureText(int failure) {
  using F = NSXPCThumbnails::PictureFailure;
  if (failure == int(F::None)) return {};
  const QString reason = failure == int(F::ServiceOff) ? gui::Tr(QStringLiteral("PreviewServiceOff"))
                                                       : gui::Tr(QStringLiteral("PreviewServiceFailed"));
  return players::JoinSentences(gui::Tr(QStringLiteral("FileIsNoExists")), reason);
}

// The private folder of one temporary copy and the cache folder it was made in, both
// held open by descriptor.
struct NSPreViewObject::PreviewFolder {
  sys::UserAccount owner;
  int cacheFd = -1;
  int fd = -1;
  std::string name;  // in the cache folder
  QString path;      // for the window's texts
  PreviewFolder() = default;
  PreviewFolder(const PreviewFolder&) = delete;
  PreviewFolder& operator=(const PreviewFolder&) = delete;
  ~PreviewFolder() {
    if (fd >= 0) ::close(fd);
    if (cacheFd >= 0) ::close(cacheFd);
  }
};

std::shared_ptr<NSPreViewObject::PreviewFolder> NSPreViewObject::MakePreviewFolder() {
  const QString root = NSTools::shareInstance()->MakePreviewCachePath();
  if (root.isEmpty()) return nullptr;
  auto folder = std::make_shared<PreviewFolder>();
  folder->owner = NSTools::shareInstance()->ConsoleUser();
  // A fresh private folder, made and opened with the user's rights right below the
  // cache folder (never through a link put in its place).
  sys::UserIdentity as(folder->owner);
  if (!as.active()) return nullptr;
  folder->cacheFd = ::open(root.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder->cacheFd < 0) return nullptr;
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name(6, 'X');
    for (char& c : name) c = kLetters[random() % (sizeof(kLetters) - 1)];
    if (::mkdirat(folder->cacheFd, name.c_str(), 0700) == 0) {
      folder->fd = ::openat(folder->cacheFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (folder->fd < 0) return nullptr;
      folder->name = name;
      folder->path = root + QLatin1Char('/') + QString::fromStdString(name);
      return folder;
    }
    if (errno != EEXIST) break;
  }
  return nullptr;
}

QString NSPreViewObject::CreateFolder() {
  const auto folder = MakePreviewFolder();
  return folder ? folder->path : QString();
}

QString NSPreViewObject::TemporaryName(const QString& fileName) {
  return QLatin1Char('.') + QString::fromStdString(rp::SafeComponent(fileName.toStdString()));
}

QString NSPreViewObject::NoSpaceText() { return gui::Tr(QStringLiteral("恢复的磁盘空间不足，请选择足够空间进行恢复")); }

std::optional<uint64_t> NSPreViewObject::FreeBytes(int dirFd) {
  struct statvfs fs {};
  if (::fstatvfs(dirFd, &fs) != 0) return std::nullopt;
  uint64_t bytes = 0;
  // Root may fill the reserved blocks too, but a preview leaves them to the system.
  if (__builtin_mul_overflow(uint64_t(fs.f_bavail), uint64_t(fs.f_frsize), &bytes)) return UINT64_MAX;
  return bytes;
}

void NSPreViewObject::StopTemporaryCopy() {
  if (m_copyStop) m_copyStop->store(true);
}

std::shared_ptr<players::HeldFile> NSPreViewObject::OpenTemporaryCopy() const {
  if (!m_temporaryFolder || m_temporaryName.isEmpty()) return nullptr;
  sys::UserIdentity as(m_temporaryFolder->owner);
  if (!as.active()) return nullptr;
  return players::HeldFile::OpenAt(m_temporaryFolder->fd, m_temporaryName);
}

void NSPreViewObject::RemoveTemporaryCopy() {
  const auto folder = std::exchange(m_temporaryFolder, nullptr);
  if (!folder) return;
  sys::UserIdentity as(folder->owner);
  if (!as.active()) return;
  if (!m_temporaryName.isEmpty()) ::unlinkat(folder->fd, QFile::encodeName(m_temporaryName).constData(), 0);
  // The folder goes once empty; a copy being stopped leaves its part to its worker, and
  // the folder to the removal of the whole cache.
  ::unlinkat(folder->cacheFd, folder->name.c_str(), AT_REMOVEDIR);
}

bool NSPreViewObject::MakeTemporaryCopy(CopyHandler done, CopyProgressHandler progress) {
  const NSFileDataPtr file = PreviewFile;
  if (!file || (!file->DeletedFile() && !file->DeepScanFile())) return false;
  const auto fail = [this, done](const QString& error) {
    QMetaObject::invokeMethod(
        this, [done, error] { done({}, error); }, Qt::QueuedConnection);
  };
  const auto folder = MakePreviewFolder();
  if (!folder) return fail(QStringLiteral("no folder")), true;
  // The worker writes through a descriptor of its own (it closes it when done).
  const int dirFd = ::fcntl(folder->fd, F_DUPFD_CLOEXEC, 0);
  if (dirFd < 0) return fail(QStringLiteral("no folder")), true;
  // The whole file goes to disk before it shows: one that does not fit is refused
  // before a byte is written.
  const auto free = FreeBytes(dirFd);
  if (free && *free < file->FileSize()) {
    ::close(dirFd);
    AppLog(QStringLiteral("【日志】预览副本空间不足: %1 > %2").arg(file->FileSize()).arg(*free));
    return fail(NoSpaceText()), true;
  }
  const QString name = TemporaryName(file->FileName());
  m_temporaryFolder = folder;
  m_temporaryName = name;
  m_temporaryPath = folder->path + QLatin1Char('/') + name;
  CopyWatch watch;
  watch.stop = m_copyStop = std::make_shared<std::atomic<bool>>(false);
  {
    // Each whole percent reaches the window once, in order.
    auto last = std::make_shared<std::atomic<int>>(-1);
    QPointer<NSPreViewObject> guard(this);
    watch.progress = [guard, last, progress](uint64_t total, uint64_t written) {
      const int percent = total == 0 ? 100 : int(std::min(1.0, double(written) / double(total)) * 100);
      if (last->exchange(percent) == percent) return;
      PostToMainThread(qApp, [guard, progress, percent] {
        if (!guard) return;
        if (progress) progress(percent);
        emit guard->temporaryCopyProgressed(percent);
      });
    };
  }
  SaveInFolder(
      this, file, DiskModel, dirFd, name.toStdString(), true,
      [this, done](const QString& error, const QString&) { done(error.isEmpty() ? m_temporaryPath : QString(), error); },
      std::move(watch));
  return true;
}

}  // namespace tovrel
