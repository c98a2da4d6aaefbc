#include "app/preview/NSWindowPlayVideo.h"

#include "app/kit/KitGui.h"
#include "app/preview/SoundPlayView.h"

namespace tovrel {

NSWindowPlayVideo::NSWindowPlayVideo() = default;

NSWindowPlayVideo::~NSWindowPlayVideo() { Clear(); }

void NSWindowPlayVideo::ShowFilePreview(const NSFileDataPtr& file, const NSDiskModelPtr& disk) {
  BeginPreview(file, disk);
  DeleteFileEvent();
  ShowLoading();
  const bool started =
      file && MakeTemporaryCopy([this](const QString& path, const QString& error) { CopyDone(path, error); },
                                [this](int percent) {
                                  LoadingText()->setText(QStringLiteral("%1 %2%").arg(gui::Tr(QStringLiteral("Loading"))).arg(percent));
                                });
  m_FilePath = TemporaryCopyPath();
  // Nothing to copy (no file, or one without a record): the failure shows at once.
  if (!started) Fail();
}

void NSWindowPlayVideo::CopyDone(const QString& path, const QString& error) {
  if (error == NoSpaceText()) return Fail(error);
  if (!error.isEmpty() || path.isEmpty()) return Fail();
  // Opened in the folder held since it was made, with the user's rights: never by a
  // path the user can change meanwhile.
  m_held = OpenTemporaryCopy();
  if (!m_held) return Fail();
  // The player shows while its service starts and opens the copy, which takes seconds on
  // a busy machine: Play pressed meanwhile plays once the copy is known to hold video.
  // The loading label stays above it until then.
  const QSize size = ContentView()->size();
  m_PlayVideo = new players::XSMediaPlayer(QRectF(0, 0, size.width(), size.height()), ContentView());
  m_PlayVideo->setDelegate(this);
  m_PlayVideo->awaitPlayer();
  m_PlayVideo->show();
  LoadingText()->setStyleSheet(QStringLiteral("color: white;"));
  LoadingText()->raise();
  LoadAnimation()->raise();
  m_probe = players::StartProbe(m_held->fd(), this, [this] { Probed(); });
  // A service that could not start has answered already.
  Probed();
}

void NSWindowPlayVideo::Probed() {
  if (!m_probe) return;
  const std::optional<players::MediaTracks> tracks = players::ProbedTracks(*m_probe);
  if (!tracks) return;
  const bool hasVideo = tracks->video;
  disconnect(m_probe.get(), nullptr, this, nullptr);
  if (tracks->serviceFailed || !hasVideo) {
    // Why the copy does not open, when the service could tell.
    const QString failure = players::PlayerFailureText(m_probe.get(), players::PlayerMedium::Video);
    // Not deleted from inside its own signal.
    QMetaObject::invokeMethod(this, [this] { players::ReleasePlayer(m_probe); }, Qt::QueuedConnection);
    return Fail(failure);
  }
  StopLoading();
  // The player covers the content box: the label's last progress text is not shown over it.
  LoadingText()->hide();
  LoadingText()->setStyleSheet(QStringLiteral("color: black;"));
  // The probe has the copy open already: it plays it.
  if (m_PlayVideo) m_PlayVideo->setVideoPlayer(std::move(m_probe));
  emit previewShown();
}

void NSWindowPlayVideo::DropPlayer() {
  if (!m_PlayVideo) return;
  m_PlayVideo->del();
  m_PlayVideo->hide();
  m_PlayVideo->deleteLater();
  m_PlayVideo = nullptr;
}

void NSWindowPlayVideo::Fail(const QString& text) {
  // A player shown while the copy was opened goes: nothing of it plays.
  DropPlayer();
  StopLoading();
  ShowFailed(LoadingText(), text.isEmpty() ? gui::Tr(QStringLiteral("FileIsNoExists")) : text);
  emit previewShown();
}

void NSWindowPlayVideo::PlayerStatusFailed() {
  const players::ServicePlayer* player = m_PlayVideo ? m_PlayVideo->player() : nullptr;
  if (m_PlayVideo) m_PlayVideo->hide();
  ShowFailed(LoadingText(), players::PlayerFailureText(player, players::PlayerMedium::Video));
}

void NSWindowPlayVideo::Clear() {
  PreviewFile = nullptr;
  StopTemporaryCopy();
  players::ReleasePlayer(m_probe);
  DropPlayer();
  m_held.reset();
  DeleteFileEvent();
}

void NSWindowPlayVideo::DeleteFileEvent() { RemoveTemporaryCopy(); }

void NSWindowPlayVideo::LayoutContent() {
  NSPreViewObject::LayoutContent();
  if (m_PlayVideo) m_PlayVideo->setGeometry(0, 0, ContentView()->width(), ContentView()->height());
}

}  // namespace tovrel
