#include "app/preview/NSWindowPlaySound.h"

#include <QCoreApplication>

#include <exception>

#include "app/core/AppLog.h"
#include "app/core/NSFilePreviewManager.h"
#include "app/kit/KitGui.h"
#include "app/preview/XSMediaPlayer.h"
#include "platform/tasks/LoopTask.h"

namespace tovrel {

NSWindowPlaySound::NSWindowPlaySound() = default;

NSWindowPlaySound::~NSWindowPlaySound() { Clear(); }

void NSWindowPlaySound::ShowFilePreview(const NSFileDataPtr& file, const NSDiskModelPtr& disk) {
  BeginPreview(file, disk);
  ShowLoading();
  const RecoveryVolume v = disk ? RecoveryVolume::FromDisk(*disk) : RecoveryVolume{};
  // The read may outlast the window: its answer is dropped once the window is gone.
  QPointer<NSWindowPlaySound> guard(this);
  StartOnThreadPool([file, v, guard] {
    NSFilePreviewManager::shareInstance()->PreviewData(
        file, v.BSDName, v.RootDir, v.Kind, v.Type, file ? file->ScanMode() : 0, [guard](std::optional<QByteArray> bytes) {
          PostToMainThread(qApp, [guard, bytes] {
            if (guard) guard->DataArrived(bytes);
          });
        });
  });
}

void NSWindowPlaySound::DataArrived(const std::optional<QByteArray>& bytes) {
  StopLoading();
  LoadingText()->hide();
  if (!bytes || bytes->isEmpty()) {
    ShowFailed(LoadingText(), players::PlayerFailureText(nullptr, players::PlayerMedium::Sound));
    emit previewShown();
    return;
  }
  const double W = ContentView()->width(), H = ContentView()->height();
  m_PlayView = new players::SoundPlayView(QRectF(5, (H - 200) / 2, W - 10, 200), ContentView());
  m_PlayView->show();
  // A player that fails once loaded is dropped as one that does not load, on the next turn:
  // not from inside its own signal. The view is told by its number: a later view may
  // stand where this one stood.
  const uint64_t made = ++m_madeViews;
  connect(
      m_PlayView, &players::SoundPlayView::playerFailed, this,
      [this, made] {
        if (m_PlayView && made == m_madeViews) PlayerStatusFailed();
      },
      Qt::QueuedConnection);
  try {
    if (!m_PlayView->LoadSoundData(*bytes)) PlayerStatusFailed();
  } catch (const std::exception&) {
    AppLog(QStringLiteral("【日志】【预览音频】载入预览数据崩溃！！"));
  }
  emit previewShown();
}

void NSWindowPlaySound::PlayerStatusFailed() {
  // Why, taken before the player goes.
  const players::ServicePlayer* player = m_PlayView ? m_PlayView->player() : nullptr;
  const QString failure = players::PlayerFailureText(player, players::PlayerMedium::Sound);
  DropPlayer();
  ShowFailed(LoadingText(), failure);
}

void NSWindowPlaySound::Clear() {
  PreviewFile = nullptr;
  DropPlayer();
}

void NSWindowPlaySound::DropPlayer() {
  if (m_PlayView) {
    m_PlayView->del();
    // Deleted now, not later: its player's pipeline threads and sound-server connection
    // end here, even when no event loop runs again before the program ends.
    delete m_PlayView;
    m_PlayView = nullptr;
  }
}

void NSWindowPlaySound::LayoutContent() {
  NSPreViewObject::LayoutContent();
  if (m_PlayView) {
    const double W = ContentView()->width(), H = ContentView()->height();
    m_PlayView->setGeometry(QRectF(5, (H - 200) / 2, W - 10, 200).toRect());
  }
}

}  // namespace tovrel
