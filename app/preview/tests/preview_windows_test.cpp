// Preview windows over carved files made by real tools: dispatch by kind, what each
// window shows, the temporary copies and their folder, the save button, the hex table
// and the image operations.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "Fixtures.h"
#include "LoopDevice.h"
#include "Steps.h"
#include "ProcStatus.h"
#include "WindowHints.h"
#include "app/core/Configuration.h"
#include "app/core/MyExtensions.h"
#include "app/core/NSFilePreviewManager.h"
#include "app/core/NSTools.h"
#include "app/home/tests/page_support.h"
#include "app/kit/KitGui.h"
#include "app/kit/RMSecondaryScroller.h"
#include "app/kit/ZLImage.h"
#include "app/preview/tests/carved_file.h"
#include "app/preview/NSHexWindow.h"
#include "app/preview/NSPreViewDocument.h"
#include "app/preview/NSPreViewImage.h"
#include "app/preview/NSPreViewWindow.h"
#include "app/preview/PreviewWindows.h"
#include "engine/disk/NSScanDelegate.h"
#include "engine/volumes/VolumeScanners.h"
#include "platform/disks/DiskSource.h"
#include "tests/fixtures/DeletedScan.h"
#include "tests/fixtures/QtTestApplication.h"

namespace tovrel {
namespace {

bool Run(const QString& program, const QStringList& args, const QString& dir, const QByteArray& input = {}) {
  QProcess p;
  p.setWorkingDirectory(dir);
  p.start(program, args);
  if (!input.isEmpty()) p.write(input);
  p.closeWriteChannel();
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Files made by Debian tools, laid one after another into one image; each found file is
// a carved record of that image.
class PreviewFiles {
 public:
  PreviewFiles() {
    const QString d = m_dir.path();
    const QString im = QStringLiteral("/usr/bin/convert-im6.q16");
    m_ok = Run(im, {"-size", "640x400", "gradient:red-blue", "-fill", "white", "-pointsize", "48", "-draw",
                    "text 40,200 'JPEG photo'", "photo.jpg"}, d) &&
           Run(im, {"-size", "120x80", "xc:yellow", "-fill", "green", "-draw", "circle 60,40 60,10", "icon.png"}, d) &&
           Run(im, {"-size", "300x500", "gradient:yellow-navy", "scan.tif"}, d) &&
           Run(im, {"-size", "500x200", "gradient:red-green", "shot.webp"}, d) &&
           Run("gs", {"-q", "-sDEVICE=pdfwrite", "-dOmitID", "-o", "page.pdf", "-c",
                      "/Helvetica findfont 36 scalefont setfont 72 600 moveto (PDF page one) show "
                      "0 0 1 setrgbcolor 72 300 300 200 rectfill showpage"}, d) &&
           Run("pandoc", {"-s", "-f", "markdown", "-t", "rtf", "-o", "letter.rtf"}, d, "Dear reader,\n\nRTF body text.\n") &&
           Run("python3", {"-c", "import zipfile;z=zipfile.ZipFile('pack.zip','w');"
                                 "z.writestr('docs/readme.txt','hello');z.writestr('photos/cat.jpg','x'*100);z.close()"}, d);
    QFile text(d + "/notes.txt");
    m_ok = m_ok && text.open(QIODevice::WriteOnly) && text.write("Plain notes\nsecond line\n") > 0;
    text.close();
    // Long enough to scroll in every view: 300 text lines, and binary bytes for the
    // hex view's full 120 rows.
    QFile longText(d + "/long.txt");
    m_ok = m_ok && longText.open(QIODevice::WriteOnly);
    for (int i = 1; i <= 300; ++i) longText.write(QByteArray("line ") + QByteArray::number(i) + " of a long text\n");
    longText.close();
    QFile longBlob(d + "/long.bin");
    QByteArray longBytes("\x01\x02TOVR", 6);
    for (int i = 0; i < 4000; ++i) longBytes.append(char(i * 13 + 1));
    m_ok = m_ok && longBlob.open(QIODevice::WriteOnly) && longBlob.write(longBytes) > 0;
    longBlob.close();
    QFile blob(d + "/blob.xyz");
    QByteArray bytes("TOVR\x00\x01\x02\x7f\x80\xff", 10);
    for (int i = 0; i < 300; ++i) bytes.append(char(i * 7));
    m_ok = m_ok && blob.open(QIODevice::WriteOnly) && blob.write(bytes) > 0;
    blob.close();
    // The image: each file at a 4 KiB boundary.
    QFile image(d + "/carved.img");
    m_ok = m_ok && image.open(QIODevice::WriteOnly);
    for (const char* name : {"photo.jpg", "icon.png", "page.pdf", "letter.rtf", "pack.zip", "notes.txt", "blob.xyz",
                             "long.txt", "long.bin", "scan.tif", "shot.webp"}) {
      QFile f(d + "/" + name);
      if (!f.open(QIODevice::ReadOnly)) m_ok = false;
      const QByteArray data = f.readAll();
      m_files[name] = {uint64_t(image.pos()), uint64_t(data.size())};
      image.write(data);
      image.write(QByteArray(int(4096 - data.size() % 4096), '\0'));
    }
    image.close();
    m_image = (d + "/carved.img").toStdString();
  }
  bool ok() const { return m_ok; }
  // A carved file of `source` found under `name`.
  NSFileDataPtr File(const char* source, const QString& name) const {
    const auto [offset, size] = m_files.at(source);
    return test::CarvedFile(m_image, offset, size, name);
  }
  QByteArray Bytes(const char* source) const {
    QFile f(m_dir.path() + "/" + source);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

 private:
  QTemporaryDir m_dir;
  bool m_ok = false;
  std::string m_image;
  std::map<std::string, std::pair<uint64_t, uint64_t>> m_files;
};

const PreviewFiles& Files() {
  static PreviewFiles files;
  return files;
}

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.isValid());
    NSTools::shareInstance()->setHomePathForTesting(m_home.path());
    ASSERT_TRUE(Files().ok());
    // Pictures are drawn by the thumbnail service of the build's bin folder.
    NSXPCThumbnails::Options service;
    service.executableDir = TOVREL_BIN_DIR;
    service.useService = [] { return true; };
    NSFilePreviewManager::shareInstance()->setServiceOptions(service);
  }
  void TearDown() override {
    m_windows.ClosePreView();
    NSTools::shareInstance()->setHomePathForTesting(QString());
    NSFilePreviewManager::shareInstance()->setServiceOptions({});
  }
  QString Cache() const { return m_home.path() + "/.Preview"; }
  // Opens `file` and waits until its window has shown its result.
  NSPreViewObject* Open(const NSFileDataPtr& file) {
    m_windows.PreviewEvent(file, nullptr);
    NSPreViewObject* w = m_windows.Current();
    if (!w) return nullptr;
    QSignalSpy spy(w, SIGNAL(previewShown()));
    if (!spy.wait(20000)) return nullptr;
    return w;
  }
  QTemporaryDir m_home;
  PreviewWindows m_windows;
};

TEST(PreviewKind, ExtensionPicksTheWindow) {
  const std::pair<const char*, PreviewKind> cases[] = {
      {"photo.JPG", PreviewKind::Image},  {"scan.pdf", PreviewKind::Image},   {"plan.dwg", PreviewKind::Image},
      {"a.rtf", PreviewKind::Document},   {"b.zip", PreviewKind::Document},   {"c.TXT", PreviewKind::Document},
      {"song.mp3", PreviewKind::Sound},   {"clip.mp4", PreviewKind::Video},   {"setup.exe", PreviewKind::Other},
      {"a.tar.gz", PreviewKind::Other},   {"README", PreviewKind::Other},     {"txt", PreviewKind::Other},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(PreviewKindOf(QString::fromUtf8(name)), kind) << name;
}

// The shared Quick Look window: one for the process, made again once deleted; the
// previews keep making windows of their own.
TEST(PreviewKind, QuickLookWindowIsSharedOnceMade) {
  NSPreViewWindow* shared = NSPreViewWindow::shareInstance();
  ASSERT_TRUE(shared);
  EXPECT_EQ(NSPreViewWindow::shareInstance(), shared);
  EXPECT_FALSE(shared->isVisible());
  NSPreViewWindow own;
  EXPECT_NE(&own, shared);
  delete shared;
  NSPreViewWindow* again = NSPreViewWindow::shareInstance();
  ASSERT_TRUE(again);
  EXPECT_EQ(NSPreViewWindow::shareInstance(), again);
  EXPECT_TRUE(again->QuickLookView());
}

// The title bar offers a close button only, no minimize and no maximize: asked of the
// window manager through the window's flags (on the X platform as _MOTIF_WM_HINTS).
void ExpectCloseOnly(QWidget* w) {
  const Qt::WindowFlags flags = w->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  if (QGuiApplication::platformName() != u"xcb") return;
  const fixtures::MotifHints hints = fixtures::ReadMotifHints(w);
  EXPECT_TRUE(hints.CloseOnly()) << "functions " << hints.functions << ", decorations " << hints.decorations;
}

struct ShowCase {
  const char* source;
  const char* name;
  PreviewKind kind;
  const char* text;  // expected in the shown text; null for a picture
  QSize picture;     // the picture's size (at least), for pictures
};

void PrintTo(const ShowCase& c, std::ostream* out) { *out << c.name; }

class PreviewShow : public PreviewTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(PreviewShow, FoundFileOpensItsWindowWithItsContent) {
  const ShowCase& c = GetParam();
  NSPreViewObject* w = Open(Files().File(c.source, QString::fromUtf8(c.name)));
  ASSERT_TRUE(w);
  EXPECT_EQ(m_windows.Window(c.kind), w);
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->windowTitle().startsWith(QString::fromUtf8(c.name) + "("));
  ExpectCloseOnly(w);
  if (auto* image = qobject_cast<NSPreViewImage*>(w)) {
    EXPECT_GE(image->Image().width(), c.picture.width());
    EXPECT_GE(image->Image().height(), c.picture.height());
    EXPECT_EQ(image->LoadingText()->text(), QApplication::applicationName());
  } else if (auto* doc = qobject_cast<NSPreViewDocument*>(w)) {
    EXPECT_TRUE(doc->DocumentText()->toPlainText().contains(QString::fromUtf8(c.text)))
        << doc->DocumentText()->toPlainText().toStdString();
    EXPECT_TRUE(doc->Requested());
  } else {
    auto* ql = qobject_cast<NSPreViewWindow*>(w);
    ASSERT_TRUE(ql);
    EXPECT_EQ(ql->LoadText()->text(), QApplication::applicationName());
    EXPECT_EQ(ql->QuickLookView()->shown(), NSPreView::Shown::Card);
    EXPECT_TRUE(ql->QuickLookView()->HexView()->toPlainText().contains(QString::fromUtf8(c.text)));
    // The copy is a hidden file of the whole found file.
    QFile copy(ql->FilePath());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), Files().Bytes(c.source));
  }
  // Painted and flushed before the screen is read.
  w->repaint();
  QCoreApplication::processEvents();
  page_test::SaveShot(w, QStringLiteral("preview-") + QString::fromUtf8(c.name));
}

INSTANTIATE_TEST_SUITE_P(
    Carved, PreviewShow,
    ::testing::Values(ShowCase{"photo.jpg", "F000000001.jpg", PreviewKind::Image, nullptr, {640, 400}},
                      ShowCase{"icon.png", "icon.png", PreviewKind::Image, nullptr, {120, 80}},
                      ShowCase{"page.pdf", "report.pdf", PreviewKind::Image, nullptr, {300, 400}},
                      ShowCase{"notes.txt", "notes.txt", PreviewKind::Document, "second line", {}},
                      ShowCase{"letter.rtf", "letter.rtf", PreviewKind::Document, "RTF body text", {}},
                      ShowCase{"pack.zip", "pack.zip", PreviewKind::Document, "photos", {}},
                      ShowCase{"blob.xyz", "blob.xyz", PreviewKind::Other,
                               "00000000  54 4F 56 52  00 01 02 7F", {}}),
    [](const auto& info) { return std::string(info.param.source).replace(std::string(info.param.source).find('.'), 1, "_"); });


// Pictures and PDF pages, by their extension (the image window) or their content (the
// Quick Look window), are drawn by the thumbnail service at the size the window shows:
// this process (the program, root) loads no image plug-in and no PDF library.
TEST_F(PreviewTest, PicturesAreDrawnByTheServiceWithNoDecoderHere) {
  // Under ctest each test has a process of its own, which starts with none loaded.
  const std::set<std::string> decodersBefore = fixtures::LoadedDecoders();
  struct Shown {
    const char* source;
    const char* name;
    QSize size;  // as drawn into the window's picture (the PDF's page is fitted)
  };
  for (const Shown& c : {Shown{"photo.jpg", "photo.jpg", {640, 400}}, Shown{"scan.tif", "scan.tif", {291, 485}},
                         Shown{"shot.webp", "shot.webp", {500, 200}}, Shown{"page.pdf", "page.pdf", {342, 485}}}) {
    SCOPED_TRACE(c.name);
    auto* image = qobject_cast<NSPreViewImage*>(Open(Files().File(c.source, QString::fromUtf8(c.name))));
    ASSERT_TRUE(image);
    ASSERT_FALSE(image->Image().isNull()) << image->LoadingText()->text().toStdString();
    EXPECT_LE(image->Image().width(), image->PreViewImage()->width());
    EXPECT_LE(image->Image().height(), image->PreViewImage()->height());
    EXPECT_EQ(image->Image().size(), c.size);
  }
  for (const auto& [source, name] : {std::pair{"photo.jpg", "photo.bin"}, std::pair{"page.pdf", "page.dat"}}) {
    SCOPED_TRACE(name);
    auto* ql = qobject_cast<NSPreViewWindow*>(Open(Files().File(source, QString::fromUtf8(name))));
    ASSERT_TRUE(ql);
    EXPECT_EQ(ql->QuickLookView()->shown(), NSPreView::Shown::Image);
    EXPECT_FALSE(ql->QuickLookView()->Image().isNull());
  }
  EXPECT_EQ(fixtures::LoadedDecoders(), decodersBefore);
}

// Without the service (the multi-process setting off, or a service that does not start)
// a picture is not decoded here: the window says why it shows none.
TEST_F(PreviewTest, WithoutTheServiceAPictureShowsTheReason) {
  // Under ctest each test has a process of its own, which starts with none loaded.
  const std::set<std::string> decodersBefore = fixtures::LoadedDecoders();
  NSXPCThumbnails::Options service;
  service.executableDir = TOVREL_BIN_DIR;
  service.useService = [] { return false; };
  NSFilePreviewManager::shareInstance()->setServiceOptions(service);
  auto* off = qobject_cast<NSPreViewImage*>(Open(Files().File("photo.jpg", "photo.jpg")));
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->Image().isNull());
  const QString offText = off->LoadingText()->text();
  EXPECT_EQ(offText, NSPreViewObject::PictureFailureText(int(NSXPCThumbnails::PictureFailure::ServiceOff)));
  service.useService = [] { return true; };
  service.executableDir = "/nonexistent";
  NSFilePreviewManager::shareInstance()->setServiceOptions(service);
  auto* lost = qobject_cast<NSPreViewImage*>(Open(Files().File("photo.jpg", "photo.jpg")));
  ASSERT_TRUE(lost);
  EXPECT_TRUE(lost->Image().isNull());
  EXPECT_EQ(lost->LoadingText()->text(),
            NSPreViewObject::PictureFailureText(int(NSXPCThumbnails::PictureFailure::ServiceUnavailable)));
  EXPECT_NE(lost->LoadingText()->text(), offText);
  // Texts are still made here.
  auto* doc = qobject_cast<NSPreViewDocument*>(Open(Files().File("notes.txt", "notes.txt")));
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->DocumentText()->toPlainText().contains("second line"));
  EXPECT_EQ(fixtures::LoadedDecoders(), decodersBefore);
}

// Lightness along a scroller's middle line, from its start to its end, as the screen
// shows it once its window is painted.
std::vector<int> LightnessAlong(QScrollBar* bar) {
  bar->window()->repaint();
  const QRect area(bar->mapToGlobal(QPoint()), bar->size());
  const QImage image = bar->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
  std::vector<int> line;
  const bool vertical = bar->orientation() == Qt::Vertical;
  const int length = vertical ? image.height() : image.width();
  for (int i = 0; i < length; ++i)
    line.push_back(QColor(vertical ? image.pixel(image.width() / 2, i) : image.pixel(i, image.height() / 2)).lightness());
  return line;
}

// The vertical scroller of `view`: the kit's thin one, whose knob is drawn darker than the
// slot it moves in. The knob's place at the top is found as what changes along the
// scroller when the knob goes to the end. `shot` names the window's picture.
void ExpectThinDarkScroller(QAbstractScrollArea* view, const QString& shot) {
  QScrollBar* bar = view->verticalScrollBar();
  // Long texts are laid out after they are set.
  TOVREL_TRY_VERIFY(bar->isVisible() && bar->maximum() > 0);
  EXPECT_TRUE(qobject_cast<RMSecondaryScroller*>(bar)) << bar->metaObject()->className();
  EXPECT_LE(bar->width(), RMSecondaryScroller::kWidth);
  EXPECT_TRUE(qobject_cast<RMSecondaryScroller*>(view->horizontalScrollBar()));
  bar->setValue(bar->minimum());
  view->window()->repaint();
  page_test::SaveShot(view->window(), shot);
  const std::vector<int> top = LightnessAlong(bar);
  bar->setValue(bar->maximum());
  const std::vector<int> bottom = LightnessAlong(bar);
  bar->setValue(bar->minimum());
  ASSERT_EQ(top.size(), bottom.size());
  int knob = 0, slot = 0, count = 0;
  for (size_t i = 0; i < top.size() / 2; ++i)
    if (top[i] != bottom[i]) {
      knob += top[i];
      slot += bottom[i];
      ++count;
    }
  ASSERT_GT(count, 5) << "the knob does not move";
  knob /= count;
  slot /= count;
  EXPECT_LT(knob + 40, slot) << "knob lightness " << knob << ", slot " << slot;
}

// Every scrolling text of the preview windows has the thin scroller of the results list.
TEST_F(PreviewTest, LongTextsScrollWithTheResultListsScroller) {
  {
    SCOPED_TRACE("document text");
    auto* doc = qobject_cast<NSPreViewDocument*>(Open(Files().File("long.txt", "long.txt")));
    ASSERT_TRUE(doc);
    ExpectThinDarkScroller(doc->DocumentText(), QStringLiteral("scroller-document"));
  }
  for (const auto& [source, name, shown] : {std::tuple{"long.txt", "long.cfg", NSPreView::Shown::Text},
                                            std::tuple{"long.bin", "long.xyz", NSPreView::Shown::Card}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(PreviewKindOf(QString::fromLatin1(name)), PreviewKind::Other);
    auto* ql = qobject_cast<NSPreViewWindow*>(Open(Files().File(source, QString::fromLatin1(name))));
    ASSERT_TRUE(ql);
    ASSERT_EQ(ql->QuickLookView()->shown(), shown);
    ExpectThinDarkScroller(
        shown == NSPreView::Shown::Text ? ql->QuickLookView()->TextView() : ql->QuickLookView()->HexView(),
        QStringLiteral("scroller-") + QString::fromLatin1(name));
  }
  {
    SCOPED_TRACE("hex window");
    NSHexWindow* hex = NSHexWindow::shareInstance();
    hex->ShowData(QStringLiteral("long.bin"), Files().Bytes("long.bin"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hex));
    ExpectThinDarkScroller(hex->TableView(), QStringLiteral("scroller-hex-window"));
    hex->close();
  }
}

// Deleted files of the exFAT image, read through its file system's reader.
TEST_F(PreviewTest, DeletedFilesOfARealVolumeShowTheirPictureAndText) {
  const fixtures::LoopDevice loop(FixtureImage("exfat"));
  if (!fixtures::Report(loop.outcome())) return;
  const std::string image = loop.path();
  const std::string root = "/Volumes/Tovrel/";
  const auto files = test::ScanDeletedFiles(image, "exfat", "ExFAT", root, root);
  auto description = disks::FakeDiskSource::Volume(image.substr(5), 1000000, "exfat", "ExFAT");
  description["DAVolumePath"] = std::string("/Volumes/Tovrel");
  const NSDiskModelPtr disk = NSDiskModel::Create(description);
  ASSERT_TRUE(disk);
  const auto record = [&](const std::string& path) -> NSFileDataPtr {
    for (const auto& f : files)
      if (f->Path() + f->FileName() == root + path) return NSFileData::CreateDelete(f);
    return nullptr;
  };
  const auto open = [&](const NSFileDataPtr& file) -> NSPreViewObject* {
    m_windows.PreviewEvent(file, disk);
    NSPreViewObject* w = m_windows.Current();
    QSignalSpy spy(w, SIGNAL(previewShown()));
    return spy.wait(20000) ? w : nullptr;
  };
  auto* picture = qobject_cast<NSPreViewImage*>(open(record("照片/海滩.png")));
  ASSERT_TRUE(picture);
  EXPECT_FALSE(picture->Image().isNull());
  auto* text = qobject_cast<NSPreViewDocument*>(open(record("OldFolder/Sub/tiny.txt")));
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->DocumentText()->toPlainText().isEmpty());
}

TEST_F(PreviewTest, StoredTextShowsAtOnceWithoutRequest) {
  auto file = Files().File("notes.txt", "notes.txt");
  file->setPreviewText(QStringLiteral("from the thumbnail pass"));
  auto* doc = qobject_cast<NSPreViewDocument*>(Open(file));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->DocumentText()->toPlainText(), QStringLiteral("from the thumbnail pass"));
  EXPECT_FALSE(doc->Requested());
  EXPECT_TRUE(doc->LoadAnimation()->isHidden());
}

TEST_F(PreviewTest, CraftedNameStaysInsideTheCopyFolderAndClosingRemovesTheCopy) {
  auto* ql = qobject_cast<NSPreViewWindow*>(Open(Files().File("blob.xyz", "../../x/../passwd")));
  ASSERT_TRUE(ql);
  const QFileInfo copy(ql->FilePath());
  ASSERT_TRUE(copy.exists());
  // One component below a new private folder of the cache.
  EXPECT_EQ(QFileInfo(copy.absolutePath()).absolutePath(), QFileInfo(Cache()).absoluteFilePath());
  EXPECT_FALSE(copy.fileName().contains('/'));
  EXPECT_TRUE(copy.fileName().startsWith('.'));
  struct stat st {};
  ASSERT_EQ(::stat(copy.absolutePath().toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(QFile::exists(m_home.path() + "/x/passwd"));
  EXPECT_FALSE(QFile::exists(m_home.path() + "/passwd"));
  // The close button goes through the owner, which removes the cache.
  ql->close();
  EXPECT_EQ(m_windows.Current(), nullptr);
  EXPECT_FALSE(QFileInfo::exists(Cache()));
}

// A preview opens centred over the main window and inside its screen (here the main
// window stands near the screen's corner, so the preview is moved in), and Escape closes
// it through its owner as its close button does. The CTest entry app_preview_gui_openbox
// runs it with a window manager, where the frames are read from the X server: the
// toolkit's frame of a window may lack the extents the manager set after the toolkit
// first asked for them.
TEST_F(PreviewTest, PreviewWindowShowsOverTheMainWindowAndEscapeClosesIt) {
  QWidget main;
  main.setWindowTitle(QStringLiteral("main"));
  main.resize(500, 350);
  const QRect screen = main.screen()->availableGeometry();
  main.move(screen.right() - 560, screen.bottom() - 410);
  gui::SetMainWindow(&main);
  const auto noMain = qScopeGuard([] { gui::SetMainWindow(nullptr); });
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  QPointer<NSPreViewObject> preview = Open(Files().File("notes.txt", "notes.txt"));
  ASSERT_TRUE(preview);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
  const bool managed =
      QGuiApplication::platformName() == u"xcb" && !qEnvironmentVariableIsEmpty("TOVREL_WINDOW_MANAGER");
  const auto frameOf = [&](QWidget* window) {
    return managed ? fixtures::ServerFrame(window) : window->frameGeometry();
  };
  const auto placed = [&] { return gui::CentredFramePosition(frameOf(&main), frameOf(preview).size(), screen); };
  TOVREL_TRY_COMPARE(frameOf(preview).topLeft(), placed());
  const QRect frame = frameOf(preview);
  if (frame.width() <= screen.width() && frame.height() <= screen.height()) {
    EXPECT_TRUE(screen.contains(frame));
  }
  preview->activateWindow();
  TOVREL_TRY_VERIFY(QApplication::activeWindow() == preview);
  // The whole screen, when pictures are asked for.
  if (const QString out = qEnvironmentVariable("TOVREL_SHOW_OUT"); !out.isEmpty())
    main.screen()->grabWindow(0).save(out + QStringLiteral("/preview-over-main-window.png"));
  QTest::keyClick(preview, Qt::Key_Escape);
  EXPECT_EQ(m_windows.Current(), nullptr);
  TOVREL_TRY_VERIFY(!preview);  // closed and let go by its owner
}

TEST_F(PreviewTest, SecondPreviewClosesTheFirstAndEmptiesTheCache) {
  auto* first = Open(Files().File("blob.xyz", "one.xyz"));
  ASSERT_TRUE(first);
  const QString firstCopy = qobject_cast<NSPreViewWindow*>(first)->FilePath();
  ASSERT_TRUE(QFile::exists(firstCopy));
  QPointer<NSPreViewObject> old(first);
  ASSERT_TRUE(Open(Files().File("icon.png", "icon.png")));
  EXPECT_FALSE(old && old->isVisible());
  EXPECT_EQ(m_windows.Window(PreviewKind::Other), nullptr);
  EXPECT_FALSE(QFile::exists(firstCopy));
}

TEST_F(PreviewTest, SaveWritesOneSafeNameInsideTheFolderAndKeepsExistingFiles) {
  QTemporaryDir target;
  QFile existing(target.path() + "/passwd");
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.write("keep");
  existing.close();
  std::vector<QString> alerts;
  auto saved = NSPreViewObject::Alert();
  NSPreViewObject::Alert() = [&](QWidget*, const QString& text) { alerts.push_back(text); };
  auto* w = Open(Files().File("icon.png", "../passwd"));
  ASSERT_TRUE(w);
  QSignalSpy done(w, &NSPreViewObject::saveFinished);
  ASSERT_TRUE(w->SaveFileTo(target.path()));
  ASSERT_TRUE(done.wait(20000));
  NSPreViewObject::Alert() = saved;
  EXPECT_EQ(done.first().at(1).toString(), QString());
  const QString written = done.first().at(0).toString();
  EXPECT_EQ(QFileInfo(written).absolutePath(), QFileInfo(target.path()).absoluteFilePath());
  QFile out(written), kept(target.path() + "/passwd");
  ASSERT_TRUE(out.open(QIODevice::ReadOnly) && kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(out.readAll(), Files().Bytes("icon.png"));
  EXPECT_EQ(kept.readAll(), QByteArray("keep"));
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_TRUE(alerts[0].contains(written));
  EXPECT_FALSE(QFileInfo::exists(m_home.path() + "/passwd"));
}

// With a console user other than root, the preview's copies and saves are made with
// that user's rights: the user's, private, and nowhere the user may not write; a cache
// folder swapped for a link to root's folder takes nothing.
TEST_F(PreviewTest, CopiesAndSavesAreMadeWithTheConsoleUsersRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const QByteArray home = m_home.path().toLocal8Bit();
  ASSERT_EQ(::chown(home.constData(), 65534, 65534), 0);  // the console user: nobody
  ASSERT_EQ(NSTools::shareInstance()->ConsoleUser().uid, 65534u);
  const auto ownerAndMode = [](const QString& path) {
    struct stat st {};
    if (::lstat(path.toLocal8Bit().constData(), &st) != 0) return std::pair<uid_t, unsigned>(uid_t(-1), 0);
    return std::pair<uid_t, unsigned>(st.st_uid, st.st_mode & 07777);
  };
  const QString folder = NSPreViewObject::CreateFolder();
  ASSERT_FALSE(folder.isEmpty());
  EXPECT_EQ(ownerAndMode(folder), (std::pair<uid_t, unsigned>(65534, 0700)));
  EXPECT_EQ(ownerAndMode(Cache()).first, 65534u);

  std::vector<QString> alerts;
  auto saved = NSPreViewObject::Alert();
  NSPreViewObject::Alert() = [&](QWidget*, const QString& text) { alerts.push_back(text); };
  auto* w = Open(Files().File("icon.png", "icon.png"));
  ASSERT_TRUE(w);
  QTemporaryDir rootOwned;  // root's, 0700
  EXPECT_FALSE(w->SaveFileTo(rootOwned.path()));
  const QString own = m_home.path() + "/Saved";
  ASSERT_TRUE(QDir().mkpath(own));
  ASSERT_EQ(::chown(own.toLocal8Bit().constData(), 65534, 65534), 0);
  QSignalSpy done(w, &NSPreViewObject::saveFinished);
  ASSERT_TRUE(w->SaveFileTo(own));
  ASSERT_TRUE(done.wait(20000));
  QTest::qWait(50);
  NSPreViewObject::Alert() = saved;
  EXPECT_EQ(done.first().at(1).toString(), QString());
  EXPECT_EQ(done.first().at(0).toString(), own + "/icon.png");
  EXPECT_EQ(ownerAndMode(own + "/icon.png"), (std::pair<uid_t, unsigned>(65534, 0600)));
  EXPECT_EQ(QDir(own).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"icon.png"});
  EXPECT_TRUE(QDir(rootOwned.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

  // The cache folder swapped for a link to a folder of root's.
  m_windows.ClosePreView();
  QTemporaryDir elsewhere;
  ASSERT_TRUE(QFile::setPermissions(elsewhere.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                          QFileDevice::ExeOther));
  QDir(Cache()).removeRecursively();
  ASSERT_TRUE(QFile::link(elsewhere.path(), Cache()));
  EXPECT_TRUE(NSPreViewObject::CreateFolder().isEmpty());
  EXPECT_TRUE(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST(HexWindow, RowsOffsetsAndCells) {
  QByteArray twenty;
  for (int i = 0; i < 20; ++i) twenty.append(char(i));
  QStringList rows = NSHexWindow::Rows(twenty);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(NSHexWindow::LineText(1), QStringLiteral("00000016"));
  EXPECT_EQ(NSHexWindow::HexText(rows[0]),
            QStringLiteral("00 01 02 03  04 05 06 07  08 09 0A 0B  0C 0D 0E 0F  "));
  EXPECT_EQ(NSHexWindow::HexText(rows[1]), QStringLiteral("10 11 12 13  "));

  NSHexWindow* window = NSHexWindow::shareInstance();
  window->ShowData(QStringLiteral("big.bin"), QByteArray(5000, 'A'));
  EXPECT_EQ(window->TableView()->rowCount(), 120);
  EXPECT_EQ(window->TableView()->item(119, 0)->text(), QStringLiteral("00001904"));
  EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("big.bin     (")));
  EXPECT_TRUE(window->windowTitle().contains(NSString::byte(5000)));
  ExpectCloseOnly(window);
  window->ShowData(QStringLiteral("empty"), {});
  EXPECT_EQ(window->TableView()->rowCount(), 0);
  window->hide();

  const std::pair<const char*, const char*> data[] = {{"410042", "A.B"}, {"41800A", ""}, {"410A09", "A\n\t"}};
  for (const auto& [hex, text] : data) EXPECT_EQ(NSHexWindow::DataText(hex), QString::fromLatin1(text)) << hex;
  EXPECT_EQ(NSHexWindow::dataFormHexString(QStringLiteral("0a 1B")), QByteArray("\x0a\x1b", 2));
  for (const char* bad : {"ABC", "0G", "", " "}) EXPECT_FALSE(NSHexWindow::dataFormHexString(bad)) << bad;
}

TEST(ImageOperations, ResizeCropJoinFlipAndSave) {
  const QImage wide(200, 100, QImage::Format_RGB32);
  EXPECT_EQ(ZLImage::CropRect(wide.size(), QSizeF(100, 100)), QRectF(50, 0, 100, 100));
  EXPECT_EQ(ZLImage::CropRect(wide.size(), QSizeF(50, 25)), QRectF(0, 0, 200, 100));
  EXPECT_EQ(ZLImage::resizeImage1(wide, QSizeF(100, 100)).size(), QSize(100, 100));
  EXPECT_EQ(ZLImage::resizeImage1(wide, QSizeF(0, 100)).cacheKey(), wide.cacheKey());
  EXPECT_FALSE(ZLImage::compressedImageDataWithImg(QImage(), 0.8));

  QImage a(10, 5, QImage::Format_RGB32), b(20, 8, QImage::Format_RGB32);
  a.fill(Qt::red);
  b.fill(Qt::blue);
  const QImage joined = ZLImage::jointedImageWithImages({a, b});
  EXPECT_EQ(joined.size(), QSize(30, 8));
  EXPECT_EQ(joined.pixelColor(0, 7), QColor(Qt::red));  // bottoms aligned
  EXPECT_EQ(joined.pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(joined.pixelColor(10, 0), QColor(Qt::blue));

  QImage tall(4, 128, QImage::Format_RGB32);
  tall.fill(Qt::white);
  tall.setPixelColor(0, 0, Qt::black);
  EXPECT_EQ(ZLImage::getCIImageWithNSImage(tall).pixelColor(0, 127), QColor(Qt::black));

  QTemporaryDir dir;
  const std::pair<const char*, const char*> saves[] = {{"/a.jpg", "jpeg"}, {"/b.JPG", "png"}, {"/c.png", "png"}};
  for (const auto& [name, format] : saves) {
    ASSERT_TRUE(ZLImage::saveImage(b, dir.path() + name));
    EXPECT_EQ(QImageReader::imageFormat(dir.path() + name), QByteArray(format)) << name;
  }
  const auto jpeg = ZLImage::compressedImageDataWithImg(b, 0.8);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(NSPreViewImage::RetImage(b).size(), b.size());
}

}  // namespace
}  // namespace tovrel
