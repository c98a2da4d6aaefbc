#pragma once
// Gives a QMediaPlayer its source, and gives it again when the back-end neither loads nor
// refuses it in time. GStreamer's demuxer (1.22) now and then stalls on a cut file (a few
// loads in a hundred on a busy machine), both of its streaming tasks paused for good; a
// fresh load of the same file mostly settles at once. Each wait is twice the one before,
// up to a longest, so that a load merely slow gets the time it needs. A Play or Pause
// asked for while loading holds across a new try.
#include <QObject>
#include <QTimer>
#include <QUrl>

class QIODevice;
class QMediaPlayer;

namespace tovrel {

class MediaLoad : public QObject {
  Q_OBJECT
 public:
  static constexpr int kFirstWaitMs = 5000;
  static constexpr int kLongestWaitMs = 80000;

  explicit MediaLoad(QMediaPlayer* player, int firstWaitMs = kFirstWaitMs, int longestWaitMs = kLongestWaitMs);

  void Load(const QUrl& url);
  // Read from its start at each try (QIODevice::reset); it stays the caller's.
  void Load(QIODevice* device);

  // While the source is given again: what the player then signals is no news.
  bool Reloading() const { return m_reloading; }
  // The tries made for the last source.
  int Tries() const { return m_tries; }

 private:
  void Give();
  void Again();

  QMediaPlayer* m_player;
  const int m_firstWaitMs;
  const int m_longestWaitMs;
  int m_waitMs = 0;
  QUrl m_url;
  QIODevice* m_device = nullptr;
  QTimer m_wait;
  int m_tries = 0;
  bool m_reloading = false;
};

}  // namespace tovrel
