#pragma once
// The video preview: the found file is copied into a private folder of the preview
// cache, its percentage shown as it goes; a copy with a video track plays in the video
// player, anything else shows "FileIsNoExists" (with the kind of failure the player
// service gave, in the interface language; a copy that does not fit says so; a player
// service that cannot start says that). The player shows as soon as the copy is made, and Play pressed
// while the copy is opened plays once it is known to hold video.
// Clear stops the copy and the player and deletes the copy.
#include <QPointer>

#include <memory>

#include "app/preview/NSPreViewObject.h"
#include "app/preview/SoundPlayView.h"
#include "app/preview/XSMediaPlayer.h"

namespace tovrel {

class NSWindowPlayVideo : public NSPreViewObject, public players::XSMediaPlayerDelegate {
  Q_OBJECT
 public:
  NSWindowPlayVideo();
  ~NSWindowPlayVideo() override;
  void ShowFilePreview(const NSFileDataPtr& file, const NSDiskModelPtr& disk) override;
  // The player failed: it is hidden and "FileIsNoExists" shows, with why when known.
  void PlayerStatusFailed() override;
  // Stops and drops the player, then deletes the temporary copy.
  void Clear() override;
  // Removes the temporary copy and its private folder; a failure is ignored.
  void DeleteFileEvent();

  players::XSMediaPlayer* PlayVideo() const { return m_PlayVideo; }
  const QString& FilePath() const { return m_FilePath; }

 signals:
  // The player is shown, or the failure.
  void previewShown();

 protected:
  void LayoutContent() override;

 private:
  void CopyDone(const QString& path, const QString& error);
  void Probed();
  // The failure line: "FileIsNoExists" unless `text` says more.
  void Fail(const QString& text = {});
  // Stops and removes the player view.
  void DropPlayer();

  QPointer<players::XSMediaPlayer> m_PlayVideo;
  std::unique_ptr<players::ServicePlayer> m_probe;  // opens the copy to look for a video track
  // The copy, held open: the probe (then the player) is handed a copy of this descriptor.
  std::shared_ptr<players::HeldFile> m_held;
  QString m_FilePath;
};

}  // namespace tovrel
