#pragma once
// The sound preview: the found file's whole bytes are read off the GUI thread and handed
// to the audio player strip, which waits for the user's play button.
#include <QPointer>

#include "app/preview/NSPreViewObject.h"
#include "app/preview/SoundPlayView.h"

namespace tovrel {

class NSWindowPlaySound : public NSPreViewObject {
  Q_OBJECT
 public:
  NSWindowPlaySound();
  ~NSWindowPlaySound() override;
  void ShowFilePreview(const NSFileDataPtr& file, const NSDiskModelPtr& disk) override;
  // Drops the player (if any) and shows that the file cannot be played, with why when
  // known (the kind of failure the player service gave, or that the service failed).
  // Also when the player fails once it has loaded the file.
  void PlayerStatusFailed();
  // Forgets the file; stops and drops the player.
  void Clear() override;

  players::SoundPlayView* PlayView() const { return m_PlayView; }

 signals:
  // The bytes have arrived and the player is ready, or the failure is shown.
  void previewShown();

 protected:
  void LayoutContent() override;

 private:
  void DropPlayer();
  void DataArrived(const std::optional<QByteArray>& bytes);
  QPointer<players::SoundPlayView> m_PlayView;
  uint64_t m_madeViews = 0;  // the number of the last player view made
};

}  // namespace tovrel
