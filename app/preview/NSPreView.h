#pragma once
// The file view of the Quick Look window: shows one file by path with the renderer its
// content asks for (a picture, a PDF's first page, plain text, sound or video in the
// preview players) or, for anything else, a file card with the name, size and type and
// a hex dump of the first bytes. Sound and video are opened by the player service
// first: what it cannot decode (no codec installed, a broken file) shows the card, with
// the kind of failure the service gave in the interface language, and so does a service
// that cannot start (saying so), and a player that fails once it has loaded. It reads the file through a descriptor its
// window opened (never by a path) and never starts another program. Pictures and PDF
// pages are not decoded here: the picture source (the window's request to the thumbnail
// service) draws them; without one, or when it gives nothing, the card shows. The
// players get the file through a descriptor the view holds.
#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <QMimeType>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QString>

#include <functional>
#include <memory>

#include "app/preview/SoundPlayView.h"
#include "app/preview/XSMediaPlayer.h"

namespace tovrel {


// `image` for a view of `view`: scaled with its aspect when wider or taller, as it is
// otherwise.
QImage FittedImage(const QImage& image, const QSize& view);

// A classic hex dump of up to the hex view's byte limit: offset, hex pairs, text.
QString HexDump(const QByteArray& data);

class NSPreView : public QStackedWidget, public players::XSMediaPlayerDelegate {
  Q_OBJECT
 public:
  enum class Shown { Nothing, Image, Text, Card, Sound, Video };
  // The largest file read whole (pictures and PDFs); text shows at most kTextBytes.
  static constexpr qint64 kTextBytes = 1 << 20;

  explicit NSPreView(QWidget* parent = nullptr);
  ~NSPreView() override;
  // Shows `file`, the open copy at `path` (whose name the card shows); an empty path
  // leaves the view as it was. Sound and video are shown once the back-end has opened
  // them (resourceShown).
  void ShowResources(const std::shared_ptr<players::HeldFile>& file, const QString& path);
  // Stops and drops the players.
  void StopPlayers();
  // The video or sound player cannot play what it opened: the card shows instead, saying so.
  void PlayerStatusFailed() override;

  // Draws the shown file's picture at a size and answers (on the GUI thread) with the
  // image, or a null one; `failure` is a text to show in place of the card's type.
  using PictureAnswer = std::function<void(const QImage& image, const QString& failure)>;
  using PictureSource = std::function<void(const QSize& size, PictureAnswer answer)>;
  void setPictureSource(PictureSource source) { m_pictureSource = std::move(source); }

  Shown shown() const { return m_shown; }
  // A video's player shows while the file is opened (before resourceShown).
  bool loading() const { return m_video && !m_video->player(); }
  QLabel* ImageView() const { return m_image; }
  QPlainTextEdit* TextView() const { return m_text; }
  QLabel* CardView() const { return m_card; }
  QPlainTextEdit* HexView() const { return m_hex; }
  const QImage& Image() const { return m_picture; }
  players::XSMediaPlayer* VideoPlayer() const { return m_video; }
  players::SoundPlayView* SoundPlayer() const { return m_sound; }

 signals:
  // What the file shows is decided (also when it is the card).
  void resourceShown();
  // A video's player shows, without its player yet, while the file is opened.
  void loadingShown();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FitImage();
  void ShowCard(const QString& path, const QByteArray& head, qint64 size, const QMimeType& mime,
                const QString& note = {});
  void ShowPicture(const QImage& image, const QString& failure);
  void ProbeMedia(const std::shared_ptr<players::HeldFile>& file, const QString& path, const QByteArray& head,
                  qint64 size, const QMimeType& mime);
  void MediaProbed();
  void LayoutPlayers();
  // Stops and removes the video player view.
  void DropVideo();

  QLabel* m_image;
  QPlainTextEdit* m_text;
  QLabel* m_card;
  QPlainTextEdit* m_hex;
  QWidget* m_media;
  QImage m_picture;
  Shown m_shown = Shown::Nothing;
  std::unique_ptr<players::ServicePlayer> m_probe;  // opens sound and video before a player shows them
  std::unique_ptr<players::ServicePlayer> m_spentProbe;  // released on the next turn of the event loop
  QString m_probePath;
  QByteArray m_probeHead;
  qint64 m_probeSize = 0;
  QMimeType m_probeMime;
  QPointer<players::XSMediaPlayer> m_video;
  QPointer<players::SoundPlayView> m_sound;
  uint64_t m_madeSounds = 0;  // the number of the last sound player made
  PictureSource m_pictureSource;
  // Bumped by every ShowResources: a picture that arrives for an earlier file is dropped.
  int m_showing = 0;
  std::shared_ptr<players::HeldFile> m_held;
};

}  // namespace tovrel
