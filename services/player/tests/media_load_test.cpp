// A load the media back-end neither ends nor refuses is made again, and the file then
// settles as it should: a cut file is refused, a whole one loads and plays.
#include <QElapsedTimer>
#include <QFile>
#include <QMediaPlayer>
#include <QVideoSink>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "services/player/server/MediaLoad.h"
#include "services/player/tests/GuiApplication.h"
#include "tests/fixtures/Programs.h"
#include "tests/fixtures/TempDir.h"

namespace tovrel {
namespace {

// Runs the event loop until `done` holds or `ms` have passed.
bool RunUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && !clock.hasExpired(ms)) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

bool Settled(const QMediaPlayer& player) {
  const auto status = player.mediaStatus();
  return status != QMediaPlayer::NoMedia && status != QMediaPlayer::LoadingMedia;
}

// Bytes read as a stream that gives nothing, neither data nor its end, until `ms` have
// passed since it was made, and tells no one when it has more: a load begun before then
// neither ends nor fails, as a load the back-end's demuxer stalls on. A reset reads it
// again from its start.
class LateBytes : public QIODevice {
 public:
  LateBytes(QByteArray bytes, int ms) : m_bytes(std::move(bytes)), m_ms(ms) {
    m_clock.start();
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override { return m_clock.hasExpired(m_ms) ? m_bytes.size() - m_read : 0; }
  bool atEnd() const override { return m_read == m_bytes.size(); }
  bool reset() override {
    m_read = 0;
    return true;
  }

 protected:
  qint64 readData(char* data, qint64 most) override {
    const qint64 n = std::min(bytesAvailable(), most);
    std::memcpy(data, m_bytes.constData() + m_read, size_t(n));
    m_read += n;
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray m_bytes;
  int m_ms;
  qint64 m_read = 0;
  QElapsedTimer m_clock;
};

// 3 s of the test picture in Matroska, in `dir`: its path, or empty.
std::string MakeClip(const std::string& dir) {
  const std::string path = dir + "/clip.mkv";
  return fixtures::RunArgv({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=duration=3:size=160x120:rate=25", "-c:v", "mpeg4", path}) == 0
             ? path
             : std::string();
}

QByteArray ReadAll(const std::string& path) {
  QFile file(QString::fromStdString(path));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A load that stalls is made again until one settles: the clip then loads. (The limit
// only ends a load that hangs.)
TEST(MediaLoad, AStalledLoadIsMadeAgainUntilItSettles) {
  test::EnsureGuiApplication();
  fixtures::TempDir dir;
  const std::string path = MakeClip(dir.path());
  ASSERT_FALSE(path.empty());
  LateBytes bytes(ReadAll(path), 500);
  QMediaPlayer player;
  QVideoSink sink;
  player.setVideoOutput(&sink);
  MediaLoad load(&player, 200);
  load.Load(&bytes);
  ASSERT_TRUE(RunUntil([&] { return Settled(player); }, 60000)) << "still loading after 60 s";
  EXPECT_EQ(player.mediaStatus(), QMediaPlayer::LoadedMedia);
  EXPECT_GE(load.Tries(), 2);
}

// A whole file slower to load than the waits (here far shorter than any load) loads all
// the same, and plays as asked for while it loaded.
TEST(MediaLoad, AWholeFileSlowerThanTheWaitsLoadsAndPlays) {
  test::EnsureGuiApplication();
  fixtures::TempDir dir;
  const std::string path = MakeClip(dir.path());
  ASSERT_FALSE(path.empty());
  QMediaPlayer player;
  QVideoSink sink;
  player.setVideoOutput(&sink);
  MediaLoad load(&player, 1);
  load.Load(QUrl::fromLocalFile(QString::fromStdString(path)));
  player.play();
  ASSERT_TRUE(RunUntil([&] { return Settled(player); }, 30000));
  EXPECT_NE(player.mediaStatus(), QMediaPlayer::InvalidMedia);
  EXPECT_TRUE(RunUntil([&] { return player.position() > 500; }, 30000)) << "at " << player.position();
  EXPECT_EQ(player.playbackState(), QMediaPlayer::PlayingState);
  EXPECT_GE(load.Tries(), 2) << "never loaded again";
}

}  // namespace
}  // namespace tovrel
