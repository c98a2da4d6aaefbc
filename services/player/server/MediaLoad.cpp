/*
 * A try is given to the player and timed; if the status is still LoadingMedia when the timer
 * fires, the same source is cleared and given again, with no limit on tries. Any other status ends
 * the wait.
 */
#include "services/player/server/MediaLoad.h"

#include <QIODevice>
#include <QMediaPlayer>

#include <algorithm>
#include <cstdio>

#include "services/player/PlayerProtocol.h"
#include "services/player/server/MediaErrors.h"

namespace tovrel {

MediaLoad::MediaLoad(QMediaPlayer* player, int firstWaitMs, int longestWaitMs)
    : m_player(player), m_firstWaitMs(firstWaitMs), m_longestWaitMs(longestWaitMs) {
  m_wait.setSingleShot(true);
  connect(&m_wait, &QTimer::timeout, this, &MediaLoad::Again);
  connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
    if (!m_reloading && status != QMediaPlayer::LoadingMedia) m_wait.stop();
  });
}

void MediaLoad::Load(const QUrl& url) {
  m_url = url;
  m_device = nullptr;
  m_tries = 0;
  m_waitMs = m_firstWaitMs;
  Give();
}

void MediaLoad::Load(QIODevice* device) {
  m_url = QUrl(QStringLiteral("media"));  // the name only says it is media
  m_device = device;
  m_tries = 0;
  m_waitMs = m_firstWaitMs;
  Give();
}

void MediaLoad::Give() {
  ++m_tries;
  // What an earlier load's elements posted is not this one's.
  media::BeginLoad();
  if (m_device) {
    m_device->reset();
    m_player->setSourceDevice(m_device, m_url);
  } else {
    m_player->setSource(m_url);
  }
  // The player may settle within the call above, and then no wait starts.
  if (m_player->mediaStatus() == QMediaPlayer::LoadingMedia) m_wait.start(m_waitMs);
}

void MediaLoad::Again() {
  if (m_player->mediaStatus() != QMediaPlayer::LoadingMedia) return;
  std::fprintf(stderr, "%s: the media back-end neither loaded nor refused the file in %d ms: loading it again\n",
               kPlayerServiceName, m_waitMs);
  // With the defaults the waits are 5, 10, 20 and 40 seconds, then 80 for each further try.
  m_waitMs = std::min(m_waitMs * 2, m_longestWaitMs);
  // Read before the source is cleared, as clearing it stops playback.
  const QMediaPlayer::PlaybackState asked = m_player->playbackState();
  // Held until the asked state is back, so that PlayerService::Changed does not report the passing
  // empty, stopped player.
  m_reloading = true;
  m_player->setSource(QUrl());
  Give();
  if (asked == QMediaPlayer::PlayingState) m_player->play();
  if (asked == QMediaPlayer::PausedState) m_player->pause();
  m_reloading = false;
}

}  // namespace tovrel
