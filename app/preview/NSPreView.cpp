#include "app/preview/NSPreView.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMimeDatabase>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "app/core/MyExtensions.h"
#include "app/kit/KitGui.h"
#include "app/kit/RMSecondaryScroller.h"
#include "app/preview/NSHexWindow.h"
#include "app/preview/SoundPlayView.h"
#include "app/preview/XSMediaPlayer.h"
#include "engine/deepscan/NSFilePreview.h"

namespace tovrel {

QImage FittedImage(const QImage& image, const QSize& view) {
  if (image.width() > view.width() || image.height() > view.height())
    return image.scaled(view, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

QString HexDump(const QByteArray& data) {
  const QStringList rows = NSHexWindow::Rows(data);
  QString dump;
  for (int row = 0; row < rows.size(); ++row) {
    const QByteArray bytes = QByteArray::fromHex(rows[row].toLatin1());
    QString text;
    for (const char c : bytes) text += (uchar(c) >= 0x20 && uchar(c) < 0x7f) ? QChar::fromLatin1(c) : QLatin1Char('.');
    dump += QStringLiteral("%1  %2 |%3|\n")
                .arg(NSHexWindow::LineText(row), NSHexWindow::HexText(rows[row]).leftJustified(56), text);
  }
  return dump;
}

namespace {

// Up to `length` bytes from `offset` of the held file. Read in place: the descriptor's
// own position stays where the players expect it.
QByteArray ReadAt(const players::HeldFile& file, qint64 offset, qint64 length) {
  QByteArray bytes(length, Qt::Uninitialized);
  qint64 got = 0;
  while (got < length) {
    const ssize_t n = ::pread(file.fd(), bytes.data() + got, size_t(length - got), off_t(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  bytes.truncate(got);
  return bytes;
}

// Bytes read to tell a file's type, and shown in the card's hex dump.
constexpr qint64 kHeadBytes = 64 * 1024;

// Containers whose type names neither sound nor video; all but Ogg mostly hold video.
const QString kOgg = QStringLiteral("application/ogg");
const QStringList kMediaContainers = {kOgg, QStringLiteral("application/vnd.ms-asf"),
                                      QStringLiteral("application/vnd.rn-realmedia"),
                                      QStringLiteral("application/x-matroska")};

// The type and the types it is a kind of.
QStringList TypeNames(const QMimeType& mime) {
  if (!mime.isValid()) return {};
  QStringList names = mime.allAncestors();
  names.prepend(mime.name());
  return names;
}

bool IsMedia(const QMimeType& mime) {
  const QStringList names = TypeNames(mime);
  return std::any_of(names.begin(), names.end(), [](const QString& name) {
    return name.startsWith(u"audio/") || name.startsWith(u"video/") || kMediaContainers.contains(name);
  });
}

// A type of video, or a container that mostly holds video.
bool MayHoldVideo(const QMimeType& mime) {
  const QStringList names = TypeNames(mime);
  return std::any_of(names.begin(), names.end(), [](const QString& name) {
    return name.startsWith(u"video/") || (name != kOgg && kMediaContainers.contains(name));
  });
}

// The interface language's word for what a type of file is: the first family one of its
// type names (the type and those it is a kind of) belongs to.
QString KindWord(const QMimeType& mime) {
  static const QStringList archives = {
      QStringLiteral("application/zip"), QStringLiteral("application/x-7z-compressed"),
      QStringLiteral("application/vnd.rar"), QStringLiteral("application/x-rar"), QStringLiteral("application/x-tar"),
      QStringLiteral("application/gzip"), QStringLiteral("application/x-bzip"), QStringLiteral("application/x-bzip2"),
      QStringLiteral("application/x-xz"), QStringLiteral("application/zstd"), QStringLiteral("application/x-lzma"),
      QStringLiteral("application/x-compress"), QStringLiteral("application/x-cd-image"),
      QStringLiteral("application/x-apple-diskimage"), QStringLiteral("application/vnd.ms-cab-compressed"),
      QStringLiteral("application/x-archive"), QStringLiteral("application/x-cpio"), QStringLiteral("application/x-rpm"),
      QStringLiteral("application/vnd.debian.binary-package"), QStringLiteral("application/x-xar")};
  static const QStringList programs = {
      QStringLiteral("application/x-executable"), QStringLiteral("application/x-sharedlib"),
      QStringLiteral("application/x-pie-executable"), QStringLiteral("application/x-msdownload"),
      QStringLiteral("application/x-ms-dos-executable"), QStringLiteral("application/x-mach-binary"),
      QStringLiteral("application/x-object")};
  static const QStringList databases = {QStringLiteral("application/vnd.sqlite3"), QStringLiteral("application/x-sqlite3"),
                                        QStringLiteral("application/x-msaccess")};
  const QStringList names = TypeNames(mime);
  const auto any = [&names](const std::function<bool(const QString&)>& test) {
    return std::any_of(names.begin(), names.end(), test);
  };
  if (MayHoldVideo(mime)) return gui::Tr(QStringLiteral("QuickLookKindVideo"));
  if (IsMedia(mime)) return gui::Tr(QStringLiteral("QuickLookKindSound"));
  if (any([](const QString& n) { return n.startsWith(u"image/"); })) return gui::Tr(QStringLiteral("QuickLookKindPicture"));
  if (any([](const QString& n) { return archives.contains(n); })) return gui::Tr(QStringLiteral("QuickLookKindArchive"));
  if (any([](const QString& n) { return programs.contains(n); })) return gui::Tr(QStringLiteral("QuickLookKindProgram"));
  if (any([](const QString& n) { return databases.contains(n); }))
    return gui::Tr(QStringLiteral("QuickLookKindDatabase"));
  if (any([](const QString& n) { return n.startsWith(u"font/") || n.startsWith(u"application/x-font"); }))
    return gui::Tr(QStringLiteral("QuickLookKindFont"));
  if (any([](const QString& n) {
        return n == u"application/pdf" || n == u"application/rtf" || n == u"application/msword" ||
               n == u"application/postscript" || n == u"application/epub+zip" || n.startsWith(u"application/vnd.ms-") ||
               n.startsWith(u"application/vnd.openxmlformats-officedocument") ||
               n.startsWith(u"application/vnd.oasis.opendocument") || n.startsWith(u"application/vnd.apple.");
      }))
    return gui::Tr(QStringLiteral("QuickLookKindDocument"));
  if (any([](const QString& n) { return n.startsWith(u"text/"); })) return gui::Tr(QStringLiteral("QuickLookKindText"));
  return gui::Tr(QStringLiteral("QuickLookKindFile"));
}

// The card's kind of file, in the interface language: the word for what the content is and
// the format's usual extension ("Video (MOV)"), the extension of `name` when the type has
// it. Data of no known type is a file, without an extension.
QString KindText(const QMimeType& mime, const QString& name) {
  const QString word = KindWord(mime);
  if (!mime.isValid() || mime.isDefault()) return word;
  const QString own = QFileInfo(name).suffix().toLower();
  const QString extension = mime.suffixes().contains(own) && !own.isEmpty() ? own : mime.preferredSuffix();
  if (extension.isEmpty()) return word;
  return QStringLiteral("%1 (%2)").arg(word, gui::LeftToRight(extension.toUpper()));
}

}  // namespace

NSPreView::NSPreView(QWidget* parent) : QStackedWidget(parent) {
  m_image = new QLabel(this);
  m_image->setObjectName(QStringLiteral("QuickLookImage"));
  m_image->setAlignment(Qt::AlignCenter);
  m_text = new QPlainTextEdit(this);
  m_text->setObjectName(QStringLiteral("QuickLookText"));
  m_text->setReadOnly(true);
  m_text->setFrameShape(QFrame::NoFrame);
  SetSecondaryScrollers(m_text);
  auto* card = new QWidget(this);
  m_card = new QLabel(card);
  m_card->setObjectName(QStringLiteral("QuickLookCard"));
  m_card->setTextFormat(Qt::PlainText);
  m_card->setWordWrap(true);
  QFont big = m_card->font();
  big.setPixelSize(16);
  m_card->setFont(big);
  m_hex = new QPlainTextEdit(card);
  m_hex->setObjectName(QStringLiteral("QuickLookHex"));
  m_hex->setReadOnly(true);
  m_hex->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_hex->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  SetSecondaryScrollers(m_hex);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(12, 40, 12, 12);
  layout->addWidget(m_card);
  layout->addWidget(m_hex, 1);
  m_media = new QWidget(this);
  m_media->setObjectName(QStringLiteral("QuickLookMedia"));
  addWidget(new QWidget(this));
  addWidget(m_image);
  addWidget(m_text);
  addWidget(card);
  addWidget(m_media);
}

NSPreView::~NSPreView() {
  StopPlayers();
  players::ReleasePlayer(m_spentProbe);
}

void NSPreView::ShowResources(const std::shared_ptr<players::HeldFile>& file, const QString& path) {
  if (path.isEmpty()) return;
  struct stat st {};
  if (!file || ::fstat(file->fd(), &st) != 0) return emit resourceShown();
  StopPlayers();
  const qint64 size = st.st_size;
  const QByteArray head = ReadAt(*file, 0, kHeadBytes);
  QMimeDatabase types;
  QMimeType mime = types.mimeTypeForData(head.left(4096));
  // The copy is hidden ("." first): the card names the file as found.
  const QString name = QFileInfo(path).fileName().mid(1);
  // Formats without a mark of their own at the start (MPEG transport streams) are known
  // by their name.
  if (mime.isDefault() || !mime.isValid()) {
    const QMimeType byName = types.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (IsMedia(byName)) mime = byName;
  }
  if (IsMedia(mime)) return ProbeMedia(file, path, head, size, mime);
  const int showing = ++m_showing;
  m_picture = QImage();
  // Pictures and PDFs are drawn by the picture source, at the size of this view.
  if (mime.name().startsWith(u"image/") || mime.name() == u"application/pdf") {
    if (!m_pictureSource) return ShowCard(path, head, size, mime);
    m_probePath = path;
    m_probeHead = head;
    m_probeSize = size;
    m_probeMime = mime;
    QPointer<NSPreView> guard(this);
    m_pictureSource(this->size(), [guard, showing](const QImage& image, const QString& failure) {
      if (guard && guard->m_showing == showing) guard->ShowPicture(image, failure);
    });
    return;
  }
  QByteArray bytes = head;
  if (mime.inherits(QStringLiteral("text/plain")) && bytes.size() < kTextBytes)
    bytes += ReadAt(*file, bytes.size(), kTextBytes - bytes.size());
  if (!bytes.isEmpty() && mime.inherits(QStringLiteral("text/plain"))) {
    m_shown = Shown::Text;
    m_text->setPlainText(QString::fromUtf8(bytes.left(kTextBytes)));
    setCurrentWidget(m_text);
  } else {
    return ShowCard(path, head, size, mime);
  }
  show();
  emit resourceShown();
}

void NSPreView::ShowPicture(const QImage& image, const QString& failure) {
  if (image.isNull()) return ShowCard(m_probePath, m_probeHead, m_probeSize, m_probeMime, failure);
  m_picture = image;
  m_shown = Shown::Image;
  setCurrentWidget(m_image);
  FitImage();
  show();
  emit resourceShown();
}

void NSPreView::ShowCard(const QString& path, const QByteArray& head, qint64 size, const QMimeType& mime,
                         const QString& note) {
  m_shown = Shown::Card;
  const QString name = QFileInfo(path).fileName().mid(1);
  m_card->setText(QStringLiteral("%1\n%2 · %3").arg(name, NSString::byte(uint64_t(size)), KindText(mime, name)) +
                  (note.isEmpty() ? QString() : QLatin1Char('\n') + note));
  m_hex->setPlainText(HexDump(head));
  setCurrentWidget(m_hex->parentWidget());
  show();
  emit resourceShown();
}

void NSPreView::ProbeMedia(const std::shared_ptr<players::HeldFile>& file, const QString& path, const QByteArray& head,
                           qint64 size, const QMimeType& mime) {
  m_probePath = path;
  m_probeHead = head;
  m_probeSize = size;
  m_probeMime = mime;
  m_held = file;
  if (!m_held) return ShowCard(path, head, size, mime);
  m_probe = players::StartProbe(m_held->fd(), this, [this] { MediaProbed(); });
  // A video's player shows while its service starts and opens the file, which takes
  // seconds on a busy machine: Play pressed meanwhile plays once it is known to hold video.
  if (MayHoldVideo(mime)) {
    m_video = new players::XSMediaPlayer(QRectF(0, 0, width(), height()), m_media);
    m_video->setDelegate(this);
    m_video->awaitPlayer();
    m_video->show();
    setCurrentWidget(m_media);
    LayoutPlayers();
    show();
    emit loadingShown();
  }
  // A service that could not start has answered already.
  MediaProbed();
}

void NSPreView::MediaProbed() {
  if (!m_probe) return;
  const std::optional<players::MediaTracks> tracks = players::ProbedTracks(*m_probe);
  if (!tracks) return;
  const bool video = tracks->video;
  const bool sound = tracks->audio;
  const bool serviceFailed = tracks->serviceFailed;
  // Why the file does not open, for the card: a sound cannot be played, a video shown.
  const players::PlayerMedium medium =
      MayHoldVideo(m_probeMime) ? players::PlayerMedium::Video : players::PlayerMedium::Sound;
  QString failure = players::PlayerFailureText(m_probe.get(), medium);
  disconnect(m_probe.get(), nullptr, this, nullptr);
  if (serviceFailed || (!video && !sound)) {
    // Not deleted from inside its own signal. The queued call holds no player: one left
    // in the queue when the application ends would be deleted under the queue's lock.
    players::ReleasePlayer(m_spentProbe);  // an earlier one still waiting
    m_spentProbe = std::move(m_probe);
    QMetaObject::invokeMethod(this, [this] { players::ReleasePlayer(m_spentProbe); }, Qt::QueuedConnection);
  }
  // A player shown while the file was opened goes unless the file holds video.
  if (!video || serviceFailed) DropVideo();
  if (serviceFailed) return ShowCard(m_probePath, m_probeHead, m_probeSize, m_probeMime, failure);
  // The probe has the file open already: it plays it.
  if (video) {
    if (!m_video) {
      m_video = new players::XSMediaPlayer(QRectF(0, 0, width(), height()), m_media);
      m_video->setDelegate(this);
      m_video->show();
    }
    m_video->setVideoPlayer(std::move(m_probe));
    m_shown = Shown::Video;
  } else if (sound) {
    m_sound = new players::SoundPlayView(QRectF(5, (height() - 200) / 2, width() - 10, 200), m_media);
    // Told by its number: a later player may stand where this one stood.
    const uint64_t made = ++m_madeSounds;
    m_sound->show();
    if (m_sound->LoadSoundPlayer(std::move(m_probe))) {
      m_shown = Shown::Sound;
      // A player that fails once loaded gives way to the card, on the next turn: not from
      // inside its own signal.
      connect(
          m_sound, &players::SoundPlayView::playerFailed, this,
          [this, made] {
            if (m_sound && made == m_madeSounds) PlayerStatusFailed();
          },
          Qt::QueuedConnection);
    } else {
      failure = players::PlayerFailureText(m_sound->player(), players::PlayerMedium::Sound);
      StopPlayers();
    }
  }
  if (m_shown != Shown::Video && m_shown != Shown::Sound)
    return ShowCard(m_probePath, m_probeHead, m_probeSize, m_probeMime, failure);
  setCurrentWidget(m_media);
  LayoutPlayers();
  show();
  emit resourceShown();
}

void NSPreView::PlayerStatusFailed() {
  // The card says why it shows in place of the player.
  const QString failure =
      m_video ? players::PlayerFailureText(m_video->player(), players::PlayerMedium::Video)
              : players::PlayerFailureText(m_sound ? m_sound->player() : nullptr, players::PlayerMedium::Sound);
  StopPlayers();
  ShowCard(m_probePath, m_probeHead, m_probeSize, m_probeMime, failure);
}

void NSPreView::StopPlayers() {
  if (m_probe) {
    disconnect(m_probe.get(), nullptr, this, nullptr);
    players::ReleasePlayer(m_probe);
  }
  DropVideo();
  if (m_sound) {
    m_sound->del();
    m_sound->hide();
    m_sound->deleteLater();
    m_sound = nullptr;
  }
  if (m_shown == Shown::Video || m_shown == Shown::Sound) m_shown = Shown::Nothing;
}

void NSPreView::DropVideo() {
  if (!m_video) return;
  m_video->del();
  m_video->hide();
  m_video->deleteLater();
  m_video = nullptr;
}

void NSPreView::LayoutPlayers() {
  if (m_video) m_video->setGeometry(0, 0, width(), height());
  if (m_sound) m_sound->setGeometry(5, (height() - 200) / 2, std::max(0, width() - 10), 200);
}

void NSPreView::resizeEvent(QResizeEvent* event) {
  QStackedWidget::resizeEvent(event);
  FitImage();
  LayoutPlayers();
}

void NSPreView::FitImage() {
  if (m_picture.isNull()) return;
  m_image->setPixmap(QPixmap::fromImage(FittedImage(m_picture, m_image->size())));
}

}  // namespace tovrel
