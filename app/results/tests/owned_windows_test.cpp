// Boxes and small windows belong to the window they concern: the one that asked while it
// shows, the home window once it has gone. Each is a dialog over its owner (transient for
// it, no minimize or maximize button), raised and given the keyboard when it opens.
//
// OwnedWindowsShow is the walk-through a user meets with a window manager: its CTest entry
// app_results_gui_openbox runs it under Xvfb with openbox (TOVREL_WINDOW_MANAGER set), where
// every box is found above the home window in the manager's stacking order and answers a
// real click. Elsewhere (offscreen, or X without a manager) it checks the owners and the
// answers only. TOVREL_SHOW_OUT names a folder for pictures of the file dialogs and of the
// disk header.
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QDialogButtonBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "WindowHints.h"
#include "app/core/NSFileData.h"
#include "app/core/NSTools.h"
#include "app/core/ScanRecord.h"
#include "app/home/NSHomeWindowController.h"
#include "app/home/NSKextWindow.h"
#include "app/home/NSSelectScanDiskView.h"
#include "app/home/NSSelectScanModeView.h"
#include "app/home/NSSetWindow.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSIOScanFileRecordWindow.h"
#include "app/kit/NSProgressHUD.h"
#include "app/vendor/NSWindowsAbout.h"
#include "app/home/tests/home_support.h"
#include "app/home/tests/page_support.h"
#include "app/results/NSFileListPreView.h"
#include "app/results/NSFilterWindow.h"
#include "app/results/ResultTexts.h"
#include "app/results/NSScanFileView.h"
#include "Fixtures.h"
#include "platform/disks/DiskSource.h"

namespace tovrel {
namespace {

using disks::FakeDiskSource;

constexpr uint64_t kVolumeSize = 64ull << 20;

// ---- What the X server and its window manager say ----------------------------------------

bool UnderWindowManager() {
  return QGuiApplication::platformName() == u"xcb" && !qEnvironmentVariableIsEmpty("TOVREL_WINDOW_MANAGER");
}

QString Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(10000)) return {};
  return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The ids after the '#' of an xprop window-list answer.
QList<WId> WindowIds(const QString& answer) {
  QList<WId> ids;
  for (const QString& part : answer.section(QLatin1Char('#'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
    ids << part.trimmed().toULongLong(nullptr, 16);
  return ids;
}

// Client windows bottom to top, as the window manager stacks them.
QList<WId> Stacking() { return WindowIds(Run("xprop", {"-root", "-notype", "_NET_CLIENT_LIST_STACKING"})); }
WId ActiveWindow() { return WindowIds(Run("xprop", {"-root", "-notype", "_NET_ACTIVE_WINDOW"})).value(0); }
QString Property(QWidget* window, const char* name) {
  return Run("xprop", {"-id", QString::number(window->winId()), "-notype", QString::fromLatin1(name)});
}

// `window` stands above `below` in the window manager's order.
bool StackedAbove(QWidget* window, QWidget* below) {
  const QList<WId> order = Stacking();
  const qsizetype top = order.indexOf(window->winId()), bottom = order.indexOf(below->winId());
  return top >= 0 && bottom >= 0 && top > bottom;
}

// A real click of the pointer at `point` of `widget` (its middle by default).
// Placed relative to the widget's X window, which the window manager may have moved since
// the toolkit last heard of it.
void RealClick(QWidget* widget, QPoint point = QPoint(-1, -1)) {
  if (point.x() < 0) point = widget->rect().center();
  const QPoint at = widget->mapTo(widget->window(), point);
  Run("xdotool", {"mousemove", "--window", QString::number(widget->window()->winId()), QString::number(at.x()),
                  QString::number(at.y()), "click", "1"});
}

using fixtures::ServerFrame;

// ---- Owners without a window manager: what the program asks of one --------------------------

// No minimize and no maximize asked of the window manager, and a dialog.
void ExpectDialogButtons(QWidget* window, const char* what) {
  const Qt::WindowFlags flags = window->windowFlags();
  // A window-modal box is a sheet: a dialog to the window manager too.
  EXPECT_TRUE(window->windowType() == Qt::Dialog || window->windowType() == Qt::Sheet) << what;
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint) << what;
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint) << what;
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint) << what;
}

QWindow* OwnerOf(QWidget* window) {
  return window && window->windowHandle() ? window->windowHandle()->transientParent() : nullptr;
}

class OwnedWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    page_test::ScopedLanguage::Set(0);
    NSTools::shareInstance()->setHomePathForTesting(m_homeDir.path());
    m_main = std::make_unique<QWidget>();
    m_main->setWindowTitle(QStringLiteral("main"));
    m_main->resize(600, 400);
    gui::SetMainWindow(m_main.get());
    m_main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main.get()));
  }
  void TearDown() override {
    while (QMessageBox* box = home_test::OpenBox()) box->done(0);
    gui::SetMainWindow(nullptr);
    m_main.reset();
    NSTools::shareInstance()->setHomePathForTesting(QString());
  }
  QTemporaryDir m_homeDir;
  std::unique_ptr<QWidget> m_main;
};

// A box asked by a window that has closed belongs to the main window; one asked by a
// shown window belongs to that one; one asked by nobody to the main window.
TEST_F(OwnedWindows, BoxesBelongToTheShownWindowTheyConcern) {
  QWidget asking(nullptr, Qt::Dialog);
  asking.resize(200, 100);
  asking.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&asking));
  const struct {
    const char* name;
    QWidget* asking;
    bool askingShown;
    QWidget* owner;
  } rows[] = {{"AskedByAShownWindow", &asking, true, &asking},
              {"AskedByAClosedWindow", &asking, false, m_main.get()},
              {"AskedByNobody", nullptr, false, m_main.get()}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    asking.setVisible(row.askingShown);
    QMessageBox* box = NSAlert::BeginSheet(row.asking, QString(), QStringLiteral("question"), {"OK"}, nullptr);
    TOVREL_TRY_VERIFY(box->isVisible());
    EXPECT_EQ(gui::OwnerWindow(row.asking), row.owner);
    EXPECT_EQ(OwnerOf(box), row.owner->windowHandle());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    ExpectDialogButtons(box, row.name);
    box->done(0);
  }
}

// The record window's notices after it closed (the export that could not be written)
// stand over the main window, not over the closed record window.
TEST_F(OwnedWindows, RecordWindowAndItsNoticesBelongToTheMainWindow) {
  NSIOScanFileRecordWindow window;
  ExpectDialogButtons(&window, "record window");
  window.show();
  TOVREL_TRY_VERIFY(window.isVisible());
  EXPECT_EQ(OwnerOf(&window), m_main->windowHandle());

  auto disk = NSDiskModel::Create(FakeDiskSource::Volume("sdz1", kVolumeSize, "msdos", "MS-DOS (FAT32)", "CARD"));
  ASSERT_TRUE(disk);
  auto record = std::make_shared<NSDeletedFileModel>();
  record->setFileName("a.txt");
  record->setPath("/Docs");
  record->setFileSize(100);
  const QString missing = m_homeDir.path() + QStringLiteral("/no such folder/scan.dat");
  QWindow* owner = nullptr;
  bool recordShown = true;
  auto answer = std::make_shared<bool>(false);
  QTimer checker;
  checker.setInterval(20);
  QObject::connect(&checker, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || *answer) return;
    owner = OwnerOf(box);
    recordShown = window.isVisible();
    *answer = home_test::Answer(box, 0);
  });
  checker.start();
  window.SaveScanFileInfo({NSFileData::CreateDelete(record)}, disk, 0, missing, 0, 0, 0, {"IMAGE"});
  TOVREL_TRY_VERIFY(*answer);
  EXPECT_FALSE(recordShown);
  EXPECT_EQ(owner, m_main->windowHandle());
}

// The small windows are dialogs of the main window, whatever opened them.
TEST_F(OwnedWindows, SmallWindowsBelongToTheMainWindow) {
  NSWindowsAbout::shareInstance()->Show(nullptr);
  NSSetWindow::shareInstance()->showWindow();
  NSKextWindow::shareInstance()->showWindow();
  NSFilterWindow::shareInstance()->showWindow();
  const struct {
    const char* name;
    QWidget* window;
  } rows[] = {{"About", NSWindowsAbout::shareInstance()->Window()},
              {"Settings", NSSetWindow::shareInstance()->window()},
              {"DiskAccess", NSKextWindow::shareInstance()->window()},
              {"Filter", NSFilterWindow::shareInstance()}};
  for (const auto& row : rows) {
    ASSERT_TRUE(row.window) << row.name;
    TOVREL_TRY_VERIFY(row.window->isVisible());
    EXPECT_EQ(OwnerOf(row.window), m_main->windowHandle()) << row.name;
    ExpectDialogButtons(row.window, row.name);
    row.window->close();
  }
}

// Escape closes the small windows as their close button does.
TEST_F(OwnedWindows, EscapeClosesTheSmallWindows) {
  const struct {
    const char* name;
    std::function<QWidget*()> show;
  } rows[] = {{"About",
               [] {
                 NSWindowsAbout::shareInstance()->Show(nullptr);
                 return NSWindowsAbout::shareInstance()->Window();
               }},
              {"Settings",
               [] {
                 NSSetWindow::shareInstance()->showWindow();
                 return NSSetWindow::shareInstance()->window();
               }},
              {"Filter", [] {
                 NSFilterWindow::shareInstance()->showWindow();
                 return static_cast<QWidget*>(NSFilterWindow::shareInstance());
               }}};
  for (const auto& row : rows) {
    QWidget* window = row.show();
    ASSERT_TRUE(window) << row.name;
    window->activateWindow();
    TOVREL_TRY_VERIFY(QApplication::activeWindow() == window);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible()) << row.name;
  }
}

// A file dialog speaks the interface language and starts in, and offers, the console
// user's home, never root's.
TEST_F(OwnedWindows, FileDialogsSpeakTheLanguageAndStartAtTheUsersHome) {
  const struct {
    int64_t language;
    const char* lookIn;  // the toolkit's own translation of "Look in:"
  } rows[] = {{5, "Suchen in:"}, {7, "اعثر في:"}, {3, "アドレス:"}, {0, "Look in:"}};
  for (const auto& row : rows) {
    page_test::ScopedLanguage language(row.language);
    QFileDialog* dialog = gui::MakeFileDialog(m_main.get());
    auto* lookIn = dialog->findChild<QLabel*>(QStringLiteral("lookInLabel"));
    ASSERT_TRUE(lookIn);
    EXPECT_EQ(lookIn->text(), QString::fromUtf8(row.lookIn)) << row.language;
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(m_homeDir.path()).canonicalPath());
    const QList<QUrl> places = dialog->sidebarUrls();
    EXPECT_EQ(places.value(0), QUrl::fromLocalFile(m_homeDir.path()));
    if (QDir::homePath() != m_homeDir.path()) {
      EXPECT_FALSE(places.contains(QUrl::fromLocalFile(QDir::homePath()))) << "root's home offered";
    }
    ExpectDialogButtons(dialog, "file dialog");
    dialog->deleteLater();
  }
}

// Every size of `label` ("12.88GB") drawn as one run: its unit's first letter right after
// its last digit, as the label lays out its plain text (its direction taken from the text).
bool SizesKeepTheirUnits(const QLabel* label) {
  const QString text = label->text();
  QTextLayout layout(text, label->font());
  QTextOption option;
  option.setTextDirection(Qt::LayoutDirectionAuto);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(100000);
  layout.endLayout();
  static const QRegularExpression size(QStringLiteral("\\d+\\.\\d+([KMGT]?B)"));
  int found = 0;
  for (auto match = size.globalMatch(text); match.hasNext();) {
    const QRegularExpressionMatch m = match.next();
    const int unit = int(m.capturedStart(1));
    // The last digit's leading edge, then the unit's trailing one: a digit and a letter apart.
    const double gap = line.cursorToX(unit + 1) - line.cursorToX(unit - 1);
    if (!(gap > 0 && gap < 4 * QFontMetricsF(label->font()).averageCharWidth())) return false;
    ++found;
  }
  return found > 0;
}

// ---- The walk-through ----------------------------------------------------------------------

// Waits for the next modal box, then answers it with `index` by a real click (under a
// window manager) or by the button itself, and keeps what it saw.
struct BoxSeen {
  bool answered = false;
  bool aboveMain = false;
  bool active = false;
  QWindow* owner = nullptr;
  QString informative;
};
std::shared_ptr<BoxSeen> AnswerNextBox(QWidget* main, int index, const QString& shot = QString()) {
  auto seen = std::make_shared<BoxSeen>();
  auto* timer = new QTimer();
  timer->setInterval(50);
  auto clicked = std::make_shared<bool>(false);
  QObject::connect(timer, &QTimer::timeout, [=] {
    // Held weakly: the waits below turn the event loop, in which the box may go.
    QPointer<QMessageBox> box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || !QTest::qWaitForWindowExposed(box, 1) || !box) return;
    if (*clicked) return;
    *clicked = true;
    seen->owner = OwnerOf(box);
    seen->informative = box->informativeText();
    QPointer<QAbstractButton> button;
    for (QAbstractButton* b : box->buttons())
      if (b->property("tovrelResponse").toInt() == 1000 + index) button = b;
    if (UnderWindowManager()) {
      // Mapped and stacked by the window manager: wait for its answer.
      // The checks below say what did not happen in time.
      (void)QTest::qWaitFor([&] { return box && StackedAbove(box, main) && ActiveWindow() == box->winId(); }, 3000);
      if (!box) {
        timer->stop();
        timer->deleteLater();
        return;
      }
      seen->aboveMain = StackedAbove(box, main);
      seen->active = ActiveWindow() == box->winId();
      if (!shot.isEmpty()) page_test::SaveShot(box, shot);
      QObject::connect(box, &QDialog::finished, box, [seen] { seen->answered = true; });
      if (button) RealClick(button);
    } else {
      seen->aboveMain = seen->active = true;
      seen->answered = button && (button->click(), true);
    }
    timer->stop();
    timer->deleteLater();
  });
  timer->start();
  return seen;
}

// The box of each situation that hid behind the main window, found above it and answered
// by a click; the small windows stay above the main window when it is clicked; the file
// dialogs in German and Arabic and the Arabic disk header, pictured.
TEST(OwnedWindowsShow, BoxesAndSmallWindowsStandAboveTheMainWindow) {
  page_test::ScopedLanguage english(0);
  SetScanResultPageFactory([](QWidget* parent, ScanSessionFactory sessions) -> ScanResultPage* {
    return new NSScanFileView(parent, std::move(sessions));
  });
  QTemporaryDir home;
  NSTools::shareInstance()->setHomePathForTesting(home.path());
  NSDiskManager manager;
  auto log = std::make_shared<home_test::SessionLog>();
  auto source = std::make_unique<FakeDiskSource>();
  source->AddDisk("sdz", "sdz", FakeDiskSource::WholeDisk("sdz", kVolumeSize + 1048576, "Test Disk"));
  source->AddDisk("sdz1", "sdz", FakeDiskSource::Volume("sdz1", kVolumeSize, "msdos", "MS-DOS (FAT32)", "CARD"));
  auto* raw = source.release();
  auto homeWindow = std::make_unique<NSHomeWindowController>(home_test::FakeSessions(log), [&] {
    return new NSSelectScanDiskScrollView(&manager, std::unique_ptr<FakeDiskSource>(raw));
  });
  homeWindow->setOrderlyEnd([] {});
  homeWindow->showWindow();
  QWidget* main = homeWindow->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
  auto* diskPage = homeWindow->SelectScanDiskScrollView()->SelectScanDiskView();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return diskPage->DevicePartitionItem().size() == 1 && diskPage->DeviceDiskItem().size() == 1; }));
  const auto card = [&](const std::string& device) -> NSDiskItemView* {
    for (const auto* list : {&diskPage->DevicePartitionItem(), &diskPage->DeviceDiskItem()})
      for (NSDiskItemView* item : *list)
        if (item->DiskModel()->DAMediaBSDName() == device) return item;
    return nullptr;
  };
  ASSERT_TRUE(card("sdz1") && card("sdz"));
  for (const char* device : {"sdz1", "sdz"}) card(device)->DiskModel()->setReadState(1);
  // A point of the main window that no small window covers.
  const QPoint mainSpot(30, main->height() / 2);
  const auto clickMain = [&] {
    if (!UnderWindowManager()) return;
    RealClick(main, mainSpot);
    (void)QTest::qWaitFor([&] { return ActiveWindow() == main->winId(); }, 3000);
  };

  // 1. The small windows, each opened as its menu item opens it, then the main window
  // clicked: still above it.
  const struct {
    const char* name;
    std::function<QWidget*()> open;
  } smalls[] = {{"About",
                 [] {
                   NSWindowsAbout::shareInstance()->Show(nullptr);
                   return NSWindowsAbout::shareInstance()->Window();
                 }},
                {"Settings",
                 [] {
                   NSSetWindow::shareInstance()->showWindow();
                   return NSSetWindow::shareInstance()->window();
                 }},
                {"Filter",
                 [] {
                   NSFilterWindow::shareInstance()->showWindow();
                   return static_cast<QWidget*>(NSFilterWindow::shareInstance());
                 }},
                {"Record",
                 [] {
                   NSIOScanFileRecordWindow* record = NSIOScanFileRecordWindow::shareInstance();
                   record->show();
                   record->raise();
                   return static_cast<QWidget*>(record);
                 }}};
  for (const auto& row : smalls) {
    SCOPED_TRACE(row.name);
    QWidget* small = row.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(small));
    EXPECT_EQ(OwnerOf(small), main->windowHandle());
    if (UnderWindowManager()) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return ActiveWindow() == small->winId(); }, 3000)) << "not given the keyboard";
      clickMain();
      EXPECT_EQ(ActiveWindow(), main->winId());
      EXPECT_TRUE(StackedAbove(small, main)) << "fell behind the main window";
      // The window manager offers no maximize for these fixed windows. Asked for a close
      // button only, openbox still offers minimize to every window it manages.
      EXPECT_FALSE(Property(small, "_NET_WM_ALLOWED_ACTIONS").contains("MAXIMIZE"));
      EXPECT_TRUE(fixtures::ReadMotifHints(small).CloseOnly()) << "asks for more than a close button";
      page_test::SaveShot(small, QStringLiteral("openbox-0-small-%1").arg(QString::fromLatin1(row.name)));
    }
    if (small != NSIOScanFileRecordWindow::shareInstance()) small->close();
  }

  // 2. An export into a folder that does not exist, the main window clicked while the
  // record window shows: the failure stands above the main window once the record window
  // has closed, and a click answers it.
  auto disk = NSDiskModel::Create(FakeDiskSource::Volume("sdz1", kVolumeSize, "msdos", "MS-DOS (FAT32)", "CARD"));
  auto record = std::make_shared<NSDeletedFileModel>();
  record->setFileName("a.txt");
  record->setFileSize(100);
  NSIOScanFileRecordWindow* recordWindow = NSIOScanFileRecordWindow::shareInstance();
  clickMain();
  auto failure = AnswerNextBox(main, 0, QStringLiteral("openbox-1-export-failure"));
  recordWindow->SaveScanFileInfo({NSFileData::CreateDelete(record)}, disk, 0, home.path() + "/missing/x.dat", 0, 0, 0,
                                 {"IMAGE"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return failure->answered; }, 15000)) << "the export failure was not answered";
  EXPECT_FALSE(recordWindow->isVisible());
  EXPECT_EQ(failure->owner, main->windowHandle());
  EXPECT_TRUE(failure->aboveMain) << "the export failure opened behind the main window";
  EXPECT_TRUE(failure->active) << "the export failure did not take the keyboard";

  // 3. The offer to continue the disk's autosaved record: above, answered "RetScan".
  card("sdz1")->SelectBtEvent();
  const NSDiskModelPtr picked = homeWindow->ScanDiskModel();
  ASSERT_TRUE(picked);
  const QString autosave = scan_record::AutosaveFilePath(NSTools::shareInstance()->SaveRecordCachePath(),
                                                         scan_record::DiskIdentity::Of(*picked));
  plist::Dictionary info = {{"RecoveryType", plist::Value::MakeString("E_Scan_Depth")},
                            {"VolumeKind", plist::Value::MakeString("msdos")},
                            {"MediaName", plist::Value::MakeString("CARD")}};
  ASSERT_EQ(scan_record::WriteRecordFile(autosave.toStdString(), scan_record::MakeRecord(info, {})), "");
  clickMain();
  auto offer = AnswerNextBox(main, 1, QStringLiteral("openbox-2-continue-offer"));
  QTest::mouseClick(homeWindow->NextBt(), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return offer->answered; }, 15000)) << "the offer was not answered";
  EXPECT_TRUE(offer->informative.startsWith(gui::Tr(QStringLiteral("IsContinue"))));
  EXPECT_TRUE(offer->aboveMain) << "the offer opened behind the main window";
  EXPECT_TRUE(offer->active) << "the offer did not take the keyboard";
  EXPECT_TRUE(QTest::qWaitFor([&] { return homeWindow->eScanViewType() == 1 && !homeWindow->isSwitching(); }, 5000));
  EXPECT_FALSE(QFile::exists(autosave));

  // 4. The import panel in German and in Arabic, pictured; a click on cancel answers it.
  for (int64_t language : {5, 7}) {
    page_test::ScopedLanguage shown(language);
    homeWindow->BackSelectScanDiskBtEvent();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !homeWindow->isSwitching(); }, 5000));
    homeWindow->InputScanBtEvent();
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (panel = main->findChild<QFileDialog*>()) && panel->isVisible(); }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_EQ(OwnerOf(panel), main->windowHandle());
    EXPECT_NE(panel->findChild<QLabel*>(QStringLiteral("lookInLabel"))->text(), QStringLiteral("Look in:"));
    if (UnderWindowManager()) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return StackedAbove(panel, main); }, 3000));
      QTest::qWait(200);  // the folder's listing fills in
    }
    page_test::SaveShot(panel, QStringLiteral("openbox-3-file-dialog-%1").arg(page_test::LanguageName(language).c_str()));
    QPointer<QFileDialog> gone(panel);
    auto* buttons = panel->findChild<QDialogButtonBox*>();
    ASSERT_TRUE(buttons);
    QAbstractButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    ASSERT_TRUE(cancel);
    if (UnderWindowManager()) RealClick(cancel);
    else cancel->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !gone || !gone->isVisible(); }, 5000)) << "cancel did not close the panel";
  }

  // 5. The disk header in Arabic: each size one left-to-right run with its unit.
  {
    page_test::ScopedLanguage arabic(7);
    homeWindow->UpdateLanguage();
    // The whole disk: its header names it a physical disk, in the interface language. It
    // offers the deep scan only, so Next skips the mode page.
    card("sdz")->SelectBtEvent();
    QTest::mouseClick(homeWindow->NextBt(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return homeWindow->eScanViewType() == 2 && !homeWindow->isSwitching(); }, 5000));
    QTest::mouseClick(homeWindow->ScanBt(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return homeWindow->BackHomeBt()->isVisible() && !homeWindow->isSwitching(); }, 10000));
    auto* results = dynamic_cast<NSScanFileView*>(homeWindow->ScanFileView());
    ASSERT_TRUE(results);
    QLabel* header = results->PromptDiskInfo();
    ASSERT_TRUE(header->isVisible());
    EXPECT_TRUE(header->text().contains(gui::Tr(QStringLiteral("物理磁盘"))));
    EXPECT_TRUE(SizesKeepTheirUnits(header)) << header->text().toStdString();
    if (UnderWindowManager()) {
      main->repaint();
      QTest::qWait(300);  // the server shows what was painted
    }
    page_test::SaveShot(main, QStringLiteral("openbox-4-disk-header-ar"));
    homeWindow->ScanFileView()->ClearData();
  }
  NSTools::shareInstance()->setHomePathForTesting(QString());
}

// Ctrl+Q's question stands over the home window, which comes to the front with it. The
// user stays (Cancel): the window that was in front, the filter window owned by the home
// window or a window of its own (a preview), is in front again and has the keyboard, so
// Escape closes the filter window.
TEST(OwnedWindowsShow, ACancelledQuitGivesTheWindowInFrontBack) {
  page_test::ScopedLanguage english(0);
  QTemporaryDir home;
  NSTools::shareInstance()->setHomePathForTesting(home.path());
  NSDiskManager manager;
  auto source = std::make_unique<FakeDiskSource>();
  source->AddDisk("sdz", "sdz", FakeDiskSource::WholeDisk("sdz", kVolumeSize + 1048576, "Test Disk"));
  source->AddDisk("sdz1", "sdz", FakeDiskSource::Volume("sdz1", kVolumeSize, "msdos", "MS-DOS (FAT32)", "CARD"));
  auto* raw = source.release();
  auto log = std::make_shared<home_test::SessionLog>();
  auto homeWindow = std::make_unique<NSHomeWindowController>(home_test::FakeSessions(log), [&] {
    return new NSSelectScanDiskScrollView(&manager, std::unique_ptr<FakeDiskSource>(raw));
  });
  homeWindow->setOrderlyEnd([] { ADD_FAILURE() << "the program ended"; });
  homeWindow->showWindow();
  QWidget* main = homeWindow->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main));

  QWidget preview;  // a window of its own, as a preview is
  preview.setWindowTitle(QStringLiteral("Preview"));
  preview.resize(300, 200);
  const struct {
    const char* name;
    std::function<QWidget*()> open;
  } rows[] = {{"Filter",
               [] {
                 NSFilterWindow::shareInstance()->showWindow();
                 return static_cast<QWidget*>(NSFilterWindow::shareInstance());
               }},
              {"Preview", [&preview] {
                 preview.show();
                 preview.raise();
                 preview.activateWindow();
                 return &preview;
               }}};
  const auto inFront = [&](QWidget* window) {
    if (!UnderWindowManager()) return QApplication::activeWindow() == window;
    return ActiveWindow() == window->winId() && StackedAbove(window, main);
  };
  // On the disk page, then on the results page of a scan.
  const auto toResults = [&] {
    auto* page = homeWindow->SelectScanDiskScrollView()->SelectScanDiskView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->DevicePartitionItem().size() == 1; }));
    page->DevicePartitionItem().front()->DiskModel()->setReadState(1);
    page->DevicePartitionItem().front()->SelectBtEvent();
    homeWindow->NextBt()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return homeWindow->eScanViewType() == 1 && !homeWindow->isSwitching(); }, 5000));
    homeWindow->NextBt()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return homeWindow->eScanViewType() == 2 && !homeWindow->isSwitching(); }, 5000));
    homeWindow->ScanBt()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return homeWindow->eScanViewType() == 3 && !homeWindow->isSwitching(); }, 10000));
  };
  for (const bool results : {false, true}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      SCOPED_TRACE(results ? "results page" : "disk page");
      if (results && homeWindow->eScanViewType() != 3) {
        toResults();
        ASSERT_EQ(homeWindow->eScanViewType(), 3);
      }
      QWidget* front = row.open();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(front));
      front->activateWindow();
      ASSERT_TRUE(QTest::qWaitFor([&] { return inFront(front) && QApplication::activeWindow() == front; }, 5000));

      // The question: a sheet on the disk page, answered by a click on Cancel; a modal box
      // on the results page (Save, Quit, Cancel), whose Cancel is pressed.
      std::shared_ptr<home_test::ModalAnswer> modal;
      if (homeWindow->eScanViewType() == 3) modal = home_test::AnswerNextModal(2);
      homeWindow->QuitApp();
      if (modal) {
        ASSERT_TRUE(modal->answered) << "no quit question";
      } else {
        QPointer<QMessageBox> box;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (box = home_test::OpenBox()) && QTest::qWaitForWindowExposed(box, 1); }, 5000));
        if (UnderWindowManager()) {
          EXPECT_TRUE(QTest::qWaitFor([&] { return ActiveWindow() == box->winId(); }, 3000))
              << "the question is not active";
          RealClick(box->buttons().value(1));
        } else {
          box->buttons().value(1)->click();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !box || !box->isVisible(); }, 5000)) << "cancel did not close it";
      }
      EXPECT_TRUE(QTest::qWaitFor([&] { return inFront(front) && QApplication::activeWindow() == front; }, 5000))
          << "the window in front before the question stays buried";
      if (front == NSFilterWindow::shareInstance()) {
        if (UnderWindowManager())
          tovrel::Run("xdotool", {"key", "Escape"});  // to whichever window has the keyboard
        else
          QTest::keyClick(front, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !front->isVisible(); }, 3000)) << "Escape did not close it";
      }
      front->hide();
    }
  }
  NSTools::shareInstance()->setHomePathForTesting(QString());
}

// The recover question after select-all on a formatted NTFS scan's results, asked twenty
// times by a click on Recover: each time over the main window, inside the screen and
// active, and a key typed after a click in it reaches it. Cancel answers it.
TEST(OwnedWindowsShow, TheRecoverQuestionOpensOverTheMainWindowAndTakesTheKeyboardEveryTime) {
  page_test::ScopedLanguage english(0);
  SetScanResultPageFactory([](QWidget* parent, ScanSessionFactory sessions) -> ScanResultPage* {
    return new NSScanFileView(parent, std::move(sessions));
  });
  const std::string image = FixtureImage("ntfs-formatted");
  NSDiskManager manager;
  auto source = std::make_unique<FakeDiskSource>();
  source->AddDisk("sdz", "sdz", FakeDiskSource::WholeDisk("sdz", 65 << 20, "Card Reader"));
  source->AddDisk("sdz1", "sdz",
                  FakeDiskSource::Volume("sdz1", 64 << 20, "ntfs", "Windows NT File System (NTFS)", "DATA"));
  auto* raw = source.release();
  auto home = std::make_unique<NSHomeWindowController>(ScanSessionFactory(), [&manager, raw] {
    return new NSSelectScanDiskScrollView(&manager, std::unique_ptr<FakeDiskSource>(raw));
  });
  home->setOrderlyEnd([] {});
  home->showWindow();
  QWidget* main = home->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
  auto* page = home->SelectScanDiskScrollView()->SelectScanDiskView();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->DevicePartitionItem().size() == 1; }));
  const auto settled = [&] { return QTest::qWaitFor([&] { return !home->isSwitching(); }, 10000); };
  ASSERT_TRUE(settled());
  NSDiskItemView* card = page->DevicePartitionItem().front();
  card->DiskModel()->setDAMediaBSDName(image);
  card->DiskModel()->setReadState(1);
  card->SelectBtEvent();
  home->NextBt()->click();
  ASSERT_TRUE(settled());
  home->SelectScanModeView()->setSelectMode(2);
  home->NextBt()->click();
  ASSERT_TRUE(settled());
  home->ScanBt()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return home->BackHomeBt()->isVisible(); }, 120000)) << "the scan did not end";
  ASSERT_TRUE(settled());
  auto* results = dynamic_cast<NSScanFileView*>(home->ScanFileView());
  ASSERT_TRUE(results);
  ASSERT_TRUE(QTest::qWaitFor([&] { return results->FileListPreView()->Model()->rowCount() > 0; }, 10000));
  results->FileListPreView()->SelectAllEvent();
  const int64_t selected = results->ListModel()->SelectFileCount();
  ASSERT_GT(selected, 0);
  const QString question =
      results::FormatText(gui::Tr(QStringLiteral("CreateChildFileTitle")), {QString::number(uint64_t(selected))});

  const QRect screen = main->screen()->geometry();
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE(round);
    if (UnderWindowManager()) {
      RealClick(home->RecvoeryBt());
    } else {
      home->RecvoeryBt()->click();
    }
    QPointer<QMessageBox> box;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          box = home_test::OpenBox();
          return box && box->informativeText() == question && QTest::qWaitForWindowExposed(box, 1);
        },
        10000))
        << "no question";
    // Where the box stands and whether it has the keyboard, as the window manager says
    // (without one, as the toolkit does).
    QRect frame, owner;
    bool active = false;
    const auto look = [&] {
      if (!box) return false;
      frame = UnderWindowManager() ? ServerFrame(box) : box->frameGeometry();
      owner = UnderWindowManager() ? ServerFrame(main) : main->frameGeometry();
      active = !UnderWindowManager() || ActiveWindow() == box->winId();
      return active && screen.contains(frame) && (frame.center() - owner.center()).manhattanLength() <= 4;
    };
    // Mapped, placed and focused by the window manager: its answer is awaited.
    (void)QTest::qWaitFor(look, 3000);
    ASSERT_TRUE(box);
    EXPECT_TRUE(screen.contains(frame)) << "outside the screen: " << frame.x() << "," << frame.y() << " "
                                        << frame.width() << "x" << frame.height();
    EXPECT_TRUE(owner.contains(frame.center())) << "not over the main window";
    EXPECT_LE((frame.center() - owner.center()).manhattanLength(), 4) << "not centred on the main window";
    EXPECT_TRUE(active) << "not the active window";
    QCheckBox* check = box->checkBox();
    ASSERT_TRUE(check);
    if (UnderWindowManager()) {
      // A click in the box, then a key: both reach the box.
      RealClick(check);
      EXPECT_TRUE(QTest::qWaitFor([&] { return box && !check->isChecked(); }, 3000)) << "the click missed the box";
      ASSERT_TRUE(box);
      EXPECT_EQ(ActiveWindow(), box->winId()) << "not active after a click in it";
      tovrel::Run("xdotool", {"key", "space"});  // to whichever window has the keyboard
      EXPECT_TRUE(QTest::qWaitFor([&] { return box && check->isChecked(); }, 3000)) << "the key went elsewhere";
      ASSERT_TRUE(box);
      RealClick(box->buttons().value(1));
    } else {
      box->buttons().value(1)->click();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !box || !box->isVisible(); }, 5000)) << "cancel did not close it";
    if (UnderWindowManager()) (void)QTest::qWaitFor([&] { return ActiveWindow() == main->winId(); }, 3000);
  }
  EXPECT_EQ(main->findChild<QFileDialog*>(), nullptr);
  home->ScanFileView()->ClearData();
  SetScanResultPageFactory(nullptr);
}

}  // namespace
}  // namespace tovrel
