#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QScreen>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "QtTestApplication.h"

#include "app/kit/KitGui.h"
#include "app/kit/NSProgressHUD.h"

namespace tovrel {
namespace {

QWidget* MakeWindow(QWidget& window) {
  window.resize(800, 600);
  window.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  return &window;
}

TEST(ProgressHUD, PanelSizesFollowTheMeasuredText) {
  QWidget window;
  MakeWindow(window);
  const QString longText = QString("WWWW ").repeated(60);
  const struct {
    QString text;
    double timedWidth, persistentWidth;
  } rows[] = {{QString(), 90, 130}, {longText, 490, 530}};
  for (const auto& row : rows) {
    const QSizeF m = NSProgressHUD::MeasureText(row.text);
    NSProgressHUD timed;
    timed.initWindow(&window);
    timed.sTitle(row.text);
    timed.Show(2.0f);
    EXPECT_EQ(timed.backgroundColor()->width(), row.timedWidth) << row.text.size();
    EXPECT_NEAR(timed.backgroundColor()->height(), m.height() + 40, 1);
    // Centred in the window (bottom-left and top-left agree for a centred panel).
    EXPECT_NEAR(timed.backgroundColor()->x(), (800 - row.timedWidth) / 2, 1);
    EXPECT_EQ(timed.MainView()->parentWidget(), &window);
    EXPECT_EQ(timed.MainView()->size(), window.size());
    EXPECT_FALSE(timed.LoadAnimation()->isVisible());
    timed.Hidden();
    EXPECT_EQ(timed.MainView()->parentWidget(), nullptr);

    NSProgressHUD* persistent = NSProgressHUD::ShowMessage(row.text, &window);
    EXPECT_EQ(persistent->backgroundColor()->width(), row.persistentWidth);
    EXPECT_EQ(persistent->Title()->x(), 55);
    EXPECT_TRUE(persistent->LoadAnimation()->isAnimating());
    persistent->Hidden();
    EXPECT_FALSE(persistent->LoadAnimation()->isAnimating());
    persistent->Hidden();  // twice: nothing
  }
  // A long text wraps: more lines, taller panel.
  EXPECT_GT(NSProgressHUD::MeasureText(longText.repeated(3)).height(), NSProgressHUD::MeasureText(longText).height());
  EXPECT_EQ(NSProgressHUD::MeasureText(QString(300, QLatin1Char('W'))).width(), 450);
}

// A persistent message's spinner leads its label: left of it, or right of it right to left,
// with the panel's edges mirrored.
TEST(ProgressHUD, PersistentPanelMirrorsRightToLeft) {
  const struct {
    Qt::LayoutDirection direction;
    bool mirrored;
  } rows[] = {{Qt::LeftToRight, false}, {Qt::RightToLeft, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mirrored);
    QApplication::setLayoutDirection(row.direction);
    QWidget window;
    MakeWindow(window);
    const QString text = QStringLiteral("Searching the found files");
    NSProgressHUD* hud = NSProgressHUD::ShowMessage(text, &window);
    const int panelW = hud->backgroundColor()->width();
    const int labelW = hud->Title()->width();
    EXPECT_NEAR(panelW, NSProgressHUD::MeasureText(text).width() + 80, 1);
    const QRect spinner = hud->LoadAnimation()->geometry(), label = hud->Title()->geometry();
    EXPECT_EQ(spinner.size(), QSize(25, 25));
    EXPECT_EQ(spinner.x(), row.mirrored ? panelW - 20 - 25 : 20);
    EXPECT_EQ(label.x(), row.mirrored ? panelW - 55 - labelW : 55);
    EXPECT_NEAR(spinner.y(), (hud->backgroundColor()->height() - 25) / 2.0, 0.5);
    hud->Hidden();
  }
  QApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST(ProgressHUD, CoverSwallowsClicksAndTimedMessageEndsItself) {
  QWidget window;
  auto* button = new QPushButton("under", &window);
  button->setGeometry(10, 10, 100, 30);
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  MakeWindow(window);
  NSProgressHUD::ShowInfo("Saved", &window);
  QWidget* top = window.childAt(20, 20);
  ASSERT_NE(top, button);
  ASSERT_TRUE(qobject_cast<NSProgressHUDView*>(top));
  QTest::mouseClick(top, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(clicks, 0);
  TOVREL_TRY_COMPARE_WITH_TIMEOUT(window.childAt(20, 20), static_cast<QWidget*>(button), 4000);
}

TEST(ProgressHUD, NoWindowShowsNothingAndHidesQuietly) {
  NSProgressHUD hud;
  hud.initWindow(nullptr);
  hud.sTitle("x");
  hud.ShowMessage();
  EXPECT_FALSE(hud.MainView()->isVisible());
  hud.Hidden();
}

// Texts from a disk or a server are shown literally; buttons answer 1000, 1001, 1002.
TEST(Alert, PlainTextAndResponsesInButtonOrder) {
  QWidget window;
  MakeWindow(window);
  for (int pressed = 0; pressed < 3; ++pressed) {
    int response = 0;
    QMessageBox* box = NSAlert::BeginSheet(&window, "<b>disk</b>", "<img src=x>volume", {"A", "B", "C"},
                                           [&](int r) { response = r; });
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    for (QLabel* label : box->findChildren<QLabel*>())
      if (!label->text().isEmpty()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
      }
    QAbstractButton* target = nullptr;
    for (QAbstractButton* b : box->buttons())
      if (b->text() == QString(QChar('A' + pressed))) target = b;
    ASSERT_TRUE(target);
    target->click();
    TOVREL_TRY_COMPARE(response, 1000 + pressed);
  }
  // The one-button sheet of the HUD: title shown twice, "确定" looked up, 1000.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  int response = 0;
  NSProgressHUD::ShowAlertTitle("Title", &window, [&](int r) { response = r; });
  auto* box = window.findChild<QMessageBox*>();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), "Title");
  EXPECT_EQ(box->informativeText(), "Title");
  ASSERT_EQ(box->buttons().size(), 1);
  EXPECT_EQ(box->buttons().first()->text(), gui::Tr("确定"));
  box->buttons().first()->click();
  TOVREL_TRY_COMPARE(response, 1000);
}

// Right to left, a line that reads left to right (a disk's name under the question)
// keeps to the right with the rest.
TEST(Alert, RightToLeftLinesKeepToTheRight) {
  QWidget window;
  MakeWindow(window);
  QGuiApplication::setLayoutDirection(Qt::RightToLeft);
  QMessageBox* box = NSAlert::Make(&window, QString::fromUtf8("تنبيه"),
                                   QString::fromUtf8("هل تريد المتابعة؟") + QStringLiteral("\n\nmany2.img"), {"A"});
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
  box->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  QLabel* informative = nullptr;
  for (QLabel* label : box->findChildren<QLabel*>())
    if (label->text().endsWith(QStringLiteral("many2.img"))) informative = label;
  ASSERT_TRUE(informative);
  // The last line's ink ends at the label's right edge.
  const QImage image = informative->grab().toImage();
  const QColor background = image.pixelColor(0, 0);
  int right = -1;
  for (int y = image.height() * 2 / 3; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) != background) right = std::max(right, x);
  EXPECT_GT(right, image.width() * 9 / 10) << right << " of " << image.width();
  box->close();
  delete box;
}

// A box's frame over its owner's: centred on it, moved inside the screen where it would
// stand out of it.
TEST(BoxPlace, CentredOnTheOwnerAndInsideTheScreen) {
  const QRect screen(0, 0, 1400, 900);
  const struct {
    const char* name;
    QRect owner;
    QSize box;
    QPoint at;
  } rows[] = {{"Centred", {200, 100, 1000, 700}, {300, 160}, {550, 370}},
              {"OwnerAboveTheScreen", {200, -400, 1000, 500}, {300, 160}, {550, 0}},
              {"OwnerLeftOfTheScreen", {-900, 100, 1000, 700}, {300, 160}, {0, 370}},
              {"OwnerBelowAndRight", {1000, 800, 1000, 700}, {300, 160}, {1100, 740}},
              {"LargerThanTheScreen", {0, 0, 1400, 900}, {1600, 1000}, {0, 0}},
              {"NoScreenKnown", {-900, 100, 1000, 700}, {300, 160}, {-550, 370}}};
  for (const auto& row : rows)
    EXPECT_EQ(gui::CentredFramePosition(row.owner, row.box, row.name == std::string("NoScreenKnown") ? QRect() : screen),
              row.at)
        << row.name;
}

// A box stands centred on its owner's frame inside the screen once it is on the screen,
// also when it grew after it was shown (a check box added late), and has the keyboard;
// a place its caller gives it is kept.
TEST(BoxPlace, ABoxStandsCentredOnItsOwnerOnceShown) {
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char* name;
    QPoint owner;  // the owner's top-left, relative to the screen's
    bool growsLate;
    bool placedByCaller;
  } rows[] = {{"Whole", {150, 100}, false, false},
              {"GrowsAfterShown", {150, 100}, true, false},
              {"OwnerMostlyBelowTheScreen", {150, room.height() - 60}, false, false},
              {"PlacedByItsCaller", {150, 100}, true, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QWidget owner;
    owner.resize(500, 400);
    owner.move(room.topLeft() + row.owner);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    QPointer<QMessageBox> box = NSAlert::BeginSheet(&owner, "Title", "Recover the 66 selected files?", {"OK", "Cancel"},
                                                    nullptr);
    const QPoint callerPlace = room.topLeft() + QPoint(5, 7);
    if (row.growsLate) {
      auto* check = new QCheckBox(QStringLiteral("Recreate each file's folder, with a long caption"));
      box->setCheckBox(check);
      box->setIconPixmap(QPixmap(96, 96));
    }
    if (row.placedByCaller) box->move(callerPlace);
    const auto centred = [&] {
      return box && box->isVisible() && (box->frameGeometry().center() - owner.frameGeometry().center()).manhattanLength() <= 2;
    };
    if (row.placedByCaller) {
      ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
      ASSERT_TRUE(QTest::qWaitFor([&] { return box && QApplication::activeWindow() == box; }));
      EXPECT_EQ(box->pos(), callerPlace);
    } else if (row.owner.y() < 300) {
      TOVREL_TRY_VERIFY(centred() && QApplication::activeWindow() == box);
    } else {
      TOVREL_TRY_VERIFY(box && box->isVisible() && QApplication::activeWindow() == box);
      EXPECT_TRUE(room.contains(box->frameGeometry()));
      EXPECT_EQ(box->frameGeometry().center().x(), owner.frameGeometry().center().x());
    }
    box->done(0);
  }
}

// A window that already holds its contents when it is made a dialog still gets an owner,
// is raised and given the keyboard each time it is shown.
TEST(OwnedDialog, WindowWithChildrenGetsItsOwnerWhenShown) {
  QWidget home;
  home.resize(300, 200);
  home.show();
  gui::SetMainWindow(&home);
  for (const int labels : {0, 1, 3}) {
    QWidget box;
    for (int i = 0; i < labels; ++i) new QLabel(QStringLiteral("text"), &box);
    gui::MakeOwnedDialog(&box);
    box.show();
    ASSERT_TRUE(box.windowHandle()) << labels;
    EXPECT_EQ(box.windowHandle()->transientParent(), home.windowHandle()) << labels;
    box.hide();
  }
  gui::SetMainWindow(nullptr);
}

}  // namespace
}  // namespace tovrel
