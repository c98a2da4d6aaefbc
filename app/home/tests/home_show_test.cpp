// The home window as a user goes through it, in every interface language: a volume (the FAT32
// fixture image) is picked, a deleted-file scan runs through the real scan session,
// and the quit question is answered "cancel". Every page shows its parts and texts,
// never a raw key, none cut off. Runs on any platform; under Xvfb (the CTest entry app_gui_xvfb)
// with the real X platform and no window manager. TOVREL_SHOW_OUT names a folder for a
// picture of each step.
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "WindowHints.h"
#include "app/home/NSGuideWindowController.h"
#include "app/home/NSHomeWindowController.h"
#include "app/home/NSSelectScanDiskView.h"
#include "app/home/NSSelectScanFileTypeView.h"
#include "app/home/NSSelectScanModeView.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/TovrelApplication.h"
#include "home_support.h"
#include "page_support.h"
#include "platform/disks/DiskSource.h"

namespace tovrel {
namespace {

using disks::FakeDiskSource;

class HomeShow : public ::testing::TestWithParam<int64_t> {
 protected:
  // What the window shows now: enough texts, none of them a raw key.
  void CheckTexts(const QString& step) {
    QTest::qWait(20);
    const QStringList texts = page_test::VisibleTexts(m_home->window());
    EXPECT_GE(texts.size(), 3) << step.toStdString();
    EXPECT_EQ(page_test::RawKeys(texts), QStringList()) << step.toStdString() << ": " << texts.join(" | ").toStdString();
    EXPECT_EQ(page_test::CutTexts(m_home->window()).join(" | ").toStdString(), "") << step.toStdString();
    page_test::SaveShot(m_home->window(), QStringLiteral("home-%1-%2").arg(GetParam()).arg(step));
  }
  void Settle() { ASSERT_TRUE(QTest::qWaitFor([&] { return !m_home->isSwitching(); }, 10000)); }

  NSDiskManager m_manager;
  std::unique_ptr<NSHomeWindowController> m_home;
};

TEST_P(HomeShow, ScanOneDisk) {
  page_test::ScopedLanguage language(GetParam());
  const std::string image = FixtureImage("fat32");
  auto source = std::make_unique<FakeDiskSource>();
  source->AddDisk("sdz", "sdz", FakeDiskSource::WholeDisk("sdz", 65 << 20, "Card Reader"));
  source->AddDisk("sdz1", "sdz", FakeDiskSource::Volume("sdz1", 64 << 20, "msdos", "MS-DOS (FAT32)", "CAMERA"));
  auto* raw = source.release();
  m_home = std::make_unique<NSHomeWindowController>(ScanSessionFactory(), [this, raw] {
    return new NSSelectScanDiskScrollView(&m_manager, std::unique_ptr<FakeDiskSource>(raw));
  });
  int ends = 0;
  m_home->setOrderlyEnd([&] { ++ends; });
  m_home->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_home->window()));
  EXPECT_TRUE(m_home->window()->isVisible());

  auto* page = m_home->SelectScanDiskScrollView()->SelectScanDiskView();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->DevicePartitionItem().size() == 1; }));
  NSDiskItemView* card = page->DevicePartitionItem().front();
  // The volume is the fixture image, read like a device.
  card->DiskModel()->setDAMediaBSDName(image);
  card->DiskModel()->setReadState(1);
  EXPECT_TRUE(m_home->NextBt()->isVisible());
  EXPECT_TRUE(m_home->InputScanBt()->isVisible());
  CheckTexts(QStringLiteral("1-disk"));

  // Looked up again: cards are not kept across the turns of the event loop above.
  page->DevicePartitionItem().front()->SelectBtEvent();
  m_home->NextBt()->click();
  Settle();
  ASSERT_EQ(m_home->eScanViewType(), 1);
  EXPECT_TRUE(m_home->SelectScanModeView()->isVisible());
  EXPECT_TRUE(m_home->BackSelectScanDiskBt()->isVisible());
  m_home->SelectScanModeView()->setSelectMode(0);
  CheckTexts(QStringLiteral("2-mode"));

  m_home->NextBt()->click();
  Settle();
  ASSERT_EQ(m_home->eScanViewType(), 2);
  EXPECT_TRUE(m_home->SelectScanFileTypeView()->isVisible());
  EXPECT_TRUE(m_home->ScanBt()->isVisible());
  EXPECT_EQ(m_home->SelectScanFileTypeView()->FileTypeArray().size(), 6);
  CheckTexts(QStringLiteral("3-filetypes"));

  m_home->ScanBt()->click();
  ASSERT_EQ(m_home->eScanViewType(), 3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_home->BackHomeBt()->isVisible(); }, 60000)) << "the scan did not end";
  Settle();
  EXPECT_TRUE(m_home->ScanFileView()->isVisible());
  EXPECT_GT(m_home->ScanFileNum(), 0u);
  EXPECT_TRUE(m_home->ScanFileNumTitle()->text().contains(QString::number(m_home->ScanFileNum())));
  EXPECT_TRUE(m_home->RecvoeryBt()->isVisible());
  EXPECT_FALSE(m_home->StopScanBt()->isVisible());
  EXPECT_TRUE(m_home->SaveScanBt()->isVisible());
  CheckTexts(QStringLiteral("4-results"));

  // The quit question of the results page, answered "cancel": the program goes on.
  auto answer = home_test::AnswerNextModal(2);
  m_home->window()->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer->answered; }, 5000));
  EXPECT_EQ(page_test::RawKeys({answer->message, answer->informative}), QStringList());
  EXPECT_EQ(page_test::RawKeys(answer->buttons), QStringList());
  EXPECT_EQ(answer->buttons.size(), 3);
  EXPECT_EQ(ends, 0);
  EXPECT_TRUE(m_home->window()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Languages, HomeShow, ::testing::Range<int64_t>(0, 24),
                         [](const auto& info) { return page_test::LanguageName(info.param); });

}  // namespace
}  // namespace tovrel

namespace tovrel {
namespace {

// The menu's quit shortcut on a screen with no window manager to hand the keyboard
// back after a question: it asks the quit question every time.
TEST(HomeKeys, QuitShortcutAsksOnAScreen) {
  page_test::ScopedLanguage english(0);
  int ends = 0;
  TovrelApplication::setExitForTesting([&] { ++ends; });
  NSDiskManager manager;
  AppDelegate delegate;
  delegate.setUrlOpener([](const QUrl&) { return true; });
  ShellWindowFactories factories;
  factories.home = [&]() -> std::unique_ptr<ShellWindowController> {
    auto home = std::make_unique<NSHomeWindowController>(home_test::FakeSessions(std::make_shared<home_test::SessionLog>()),
                                                         [&] {
                                                           return new NSSelectScanDiskScrollView(
                                                               &manager, std::make_unique<FakeDiskSource>());
                                                         });
    home->setOrderlyEnd([&] { ++ends; });
    return home;
  };
  delegate.setWindowFactories(factories);
  delegate.OpenFirstWindow();
  ASSERT_TRUE(delegate.HomeWindow());
  QWidget* window = delegate.HomeWindow()->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_TRUE(QTest::qWaitForWindowActive(window, 3000));
  QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
  QMessageBox* box = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (box = home_test::OpenBox()) != nullptr; }, 3000)) << "no quit question";
  EXPECT_EQ(box->informativeText(), gui::Tr(QStringLiteral("ExitApp")));
  home_test::Answer(box, 1);
  // Once the question has gone, the window has the keyboard again: a second Ctrl+Q asks again.
  ASSERT_TRUE(QTest::qWaitFor([] { return home_test::OpenBox() == nullptr; }, 3000));
  EXPECT_TRUE(QTest::qWaitForWindowActive(window, 3000));
  QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return (box = home_test::OpenBox()) != nullptr; }, 3000)) << "no second question";
  home_test::Answer(box, 1);
  QTest::qWait(20);
  EXPECT_EQ(ends, 0);
  TovrelApplication::setExitForTesting(nullptr);
}

// The first start: the guide shows, its computer card opens the home window and the guide
// closes a turn later. The home window stands centred on the screen with its whole frame
// on it, as on later starts, not where a window manager finds room beside the guide. The
// CTest entry app_home_gui_openbox runs it with openbox on a 1600x1000 screen.
TEST(FirstStart, HomeWindowOpensCentredOnTheScreenBesideTheGuide) {
  page_test::ScopedLanguage english(0);
  NSDiskManager manager;
  NSGuideWindowController guide;
  std::unique_ptr<NSHomeWindowController> home;
  guide.setHandlerComplete([&] {
    home = std::make_unique<NSHomeWindowController>(
        home_test::FakeSessions(std::make_shared<home_test::SessionLog>()),
        [&] { return new NSSelectScanDiskScrollView(&manager, std::make_unique<FakeDiskSource>()); });
    home->setOrderlyEnd([] {});
    home->showWindow();
  });
  guide.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(guide.window()));
  guide.RecoveryPCBtEvent();
  ASSERT_TRUE(home);
  QWidget* window = home->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  const QRect screen = window->screen()->availableGeometry();
  // Under a window manager the frame is read from the X server (the toolkit may never
  // learn the frame's extents).
  const bool managed =
      QGuiApplication::platformName() == u"xcb" && !qEnvironmentVariableIsEmpty("TOVREL_WINDOW_MANAGER");
  const auto frameNow = [&] { return managed ? fixtures::ServerFrame(window) : window->frameGeometry(); };
  // Centred with the whole frame on the screen; on a screen smaller than the window (the
  // offscreen platform's), its top-left corner on it.
  const auto placed = [&](const QRect& frame) {
    if (frame.width() > screen.width() || frame.height() > screen.height()) return screen.contains(frame.topLeft());
    const QPoint off = frame.center() - screen.center();
    return screen.contains(frame) && std::abs(off.x()) <= 8 && std::abs(off.y()) <= 8;
  };
  // Placed and framed by the window manager: its answer is awaited.
  (void)QTest::qWaitFor([&] { return placed(frameNow()); }, 5000);
  const QRect frame = frameNow();
  EXPECT_TRUE(placed(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                             << frame.height() << " on a screen " << screen.x() << "," << screen.y() << " "
                             << screen.width() << "x" << screen.height();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !guide.window()->isVisible(); }, 3000));
}

}  // namespace
}  // namespace tovrel
