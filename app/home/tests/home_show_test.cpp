// Developer aid, skipped unless TOVREL_SHOW_HOME is set: drives the real home window
// (the system's disks, the real scan session) through one scan under a real display and
// saves a screenshot of each step. home_screens.sh runs it over the fixture images on
// loop devices; by hand:
//   DISPLAY=:99 QT_QPA_PLATFORM=xcb TOVREL_SHOW_HOME=1 TOVREL_SHOW_DISK=loop3 TOVREL_SHOW_MODE=0
//     TOVREL_SHOW_LANGUAGE=7 TOVREL_SHOW_OUT=/tmp/shots build/tests/app_home_tests --gtest_filter=HomeShow.*
// TOVREL_SHOW_DISK: kernel name of the volume to pick; TOVREL_SHOW_MODE: 0 deleted,
// 1 deep, 2 formatted; TOVREL_SHOW_LANGUAGE: 0 English, 7 Arabic; TOVREL_SHOW_NOTYPE=1
// clears every category before Scan (the "select a type" notice) and stops there.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>

#include "app/home/NSHomeWindowController.h"
#include "app/home/NSSelectScanDiskView.h"
#include "app/home/NSSelectScanFileTypeView.h"
#include "app/home/NSSelectScanModeView.h"
#include "home_support.h"
#include "page_support.h"

namespace tovrel {
namespace {

class Shooter {
 public:
  Shooter(QString folder, QWidget* window) : m_folder(std::move(folder)), m_window(window) {
    QDir().mkpath(m_folder);
  }
  // The screen where the window and its open sheets are; the window alone on the
  // offscreen platform.
  void Shot(const QString& name) {
    QTest::qWait(150);
    QPixmap pixmap;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (QGuiApplication::platformName() == u"xcb" && screen) {
      QRect area = m_window->frameGeometry();
      if (QMessageBox* box = home_test::OpenBox()) area = area.united(box->frameGeometry());
      pixmap = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    } else {
      pixmap = m_window->grab();
    }
    const QString path = QStringLiteral("%1/%2-%3.png").arg(m_folder).arg(++m_step, 2, 10, QLatin1Char('0')).arg(name);
    pixmap.save(path);
    std::printf("shot: %s\n", qPrintable(path));
    std::fflush(stdout);
  }

 private:
  QString m_folder;
  QWidget* m_window;
  int m_step = 0;
};

TEST(HomeShow, ScanOneDisk) {
  if (!qEnvironmentVariableIsSet("TOVREL_SHOW_HOME")) GTEST_SKIP() << "TOVREL_SHOW_HOME not set";
  page_test::ScopedLanguage language(qEnvironmentVariableIntValue("TOVREL_SHOW_LANGUAGE"));
  const std::string diskName = qEnvironmentVariable("TOVREL_SHOW_DISK").toStdString();
  const int64_t mode = qEnvironmentVariableIntValue("TOVREL_SHOW_MODE");
  const bool noType = qEnvironmentVariableIntValue("TOVREL_SHOW_NOTYPE") == 1;
  const QString out = qEnvironmentVariableIsSet("TOVREL_SHOW_OUT") ? qEnvironmentVariable("TOVREL_SHOW_OUT")
                                                                  : QStringLiteral("/tmp/tovrel-home-shots");

  NSHomeWindowController home;
  home.setOrderlyEnd([] { std::printf("orderly end\n"); });
  home.window()->move(0, 0);
  home.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(home.window()));
  Shooter shooter(out, home.window());
  auto* page = home.SelectScanDiskScrollView()->SelectScanDiskView();
  NSDiskItemView* card = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (NSDiskItemView* c : page->DevicePartitionItem())
          if (c->DiskModel()->DAMediaBSDName().value_or("") == diskName) card = c;
        return card != nullptr;
      },
      10000))
      << "no card for " << diskName;
  shooter.Shot(QStringLiteral("disk"));
  card->SelectBtEvent();
  shooter.Shot(QStringLiteral("disk-picked"));
  home.NextBt()->click();
  QTest::qWait(500);
  if (home.eScanViewType() == 1) {
    home.SelectScanModeView()->setSelectMode(mode);
    shooter.Shot(QStringLiteral("mode"));
    home.NextBt()->click();
    QTest::qWait(500);
  }
  ASSERT_EQ(home.eScanViewType(), 2);
  shooter.Shot(QStringLiteral("filetypes"));
  if (noType) {
    home.SelectScanFileTypeView()->card(NSSelectScanFileTypeView::All)->SelectBtEvent();
    home.ScanBt()->click();
    ASSERT_TRUE(QTest::qWaitFor([] { return home_test::OpenBox() != nullptr; }));
    shooter.Shot(QStringLiteral("no-type"));
    std::printf("notice: %s\n", qPrintable(home_test::OpenBox()->informativeText()));
    home_test::Answer(home_test::OpenBox(), 0);
    return;
  }
  home.ScanBt()->click();
  QTest::qWait(350);
  shooter.Shot(QStringLiteral("scanning"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return home.BackHomeBt()->isVisible(); }, 600000));
  QTest::qWait(400);
  shooter.Shot(QStringLiteral("done"));
  std::printf("found: %llu (%s)\n", static_cast<unsigned long long>(home.ScanFileNum()),
              qPrintable(home.ScanFileNumTitle()->text()));
  home.window()->resize(1240, 760);
  QTest::qWait(300);
  shooter.Shot(QStringLiteral("done-wider"));
  home.window()->resize(1000, 680);
  // The quit question of the results page (answered "cancel").
  bool answered = false;
  QTimer::singleShot(0, [&] { home.window()->close(); });
  QTimer::singleShot(600, [&] {
    shooter.Shot(QStringLiteral("quit-question"));
    answered = home_test::Answer(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()), 2);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 5000));
  std::fflush(stdout);
}

}  // namespace
}  // namespace tovrel
