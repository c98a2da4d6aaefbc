/*
 * Exercises the kit's geometry helpers, decorated views, controls, images and scroller on real
 * widgets, often by rendering them and reading single pixels back. Every test runs on one fixture
 * that remembers the palette before the test body and puts palette and direction back afterwards,
 * so a test may change either and still stop at a failed assertion. Computed layout is compared
 * exactly, while text and shadows, whose pixels depend on fonts and blending, are held to loose
 * bounds. Where a result depends on delivered events or an exposed window, the test waits or sends
 * the events itself before it reads.
 */
#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include "QtTestApplication.h"

#include "app/kit/DecorationViews.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"
#include "app/kit/NSControls.h"
#include "app/kit/NSViewColor.h"
#include "app/kit/RMSecondaryScroller.h"

namespace tovrel {
namespace {

// Restores the application's direction and palette after a test changes them.
class KitTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT as well. The direction is set to left to right rather than to a
  // saved value, which is the state the other tests start from.
  void TearDown() override {
    QApplication::setLayoutDirection(Qt::LeftToRight);
    QApplication::setPalette(m_palette);
  }
  // grab() paints the widget even if it was never shown. The fixed format makes pixel() comparable
  // with qRgb(), whose alpha is 255, so a match also means an opaque pixel.
  static QImage Render(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_ARGB32); }
  // Initialised with the fixture, before the test body can change the application's palette.
  QPalette m_palette = QApplication::palette();
};

// The top edge is parentHeight − y − height: the second row gives 100 − 20 − 40 = 40. The last
// gives 100 − 90 − 20 = −10, so a frame that overhangs is not clamped.
TEST_F(KitTest, BottomLeftFramesBecomeTopLeft) {
  const struct {
    QRectF frame;
    double parentHeight;
    QRect expected;
  } rows[] = {
      {{0, 0, 10, 10}, 100, {0, 90, 10, 10}},
      {{5, 20, 30, 40}, 100, {5, 40, 30, 40}},
      {{0, 0, 50, 100}, 100, {0, 0, 50, 100}},
      {{0, 90, 10, 20}, 100, {0, -10, 10, 20}},  // overhanging the top edge
  };
  for (const auto& r : rows) EXPECT_EQ(gui::FrameFromBottomLeft(r.frame, r.parentHeight), r.expected);

  QWidget parent;
  parent.resize(200, 100);
  auto* child = new QWidget(&parent);
  gui::SetFrame(child, QRectF(10, 20, 30, 40));
  EXPECT_EQ(child->geometry(), QRect(10, 40, 30, 40));
  // Frame undoes what SetFrame did, so the caller reads back the bottom-left values it gave.
  EXPECT_EQ(gui::Frame(child), QRectF(10, 20, 30, 40));
  // A flipped parent already measures from its top, so y stays 20 where an unflipped one of the
  // same height would give 40.
  NSViewColor flipped(&parent);
  flipped.setFlipped(true);
  flipped.resize(100, 100);
  auto* inner = new QWidget(&flipped);
  gui::SetFrame(inner, QRectF(10, 20, 30, 40));
  EXPECT_EQ(inner->geometry(), QRect(10, 20, 30, 40));
}

// Left-to-right frames land mirrored in a right-to-left parent, flipped or not, and read back
// as given; plain frames stay where they are.
TEST_F(KitTest, LogicalFramesMirrorInRightToLeftParents) {
  // Mirroring changes x only, 200 − 10 − 30 = 160, and flipping changes y only, 100 − 20 − 40 = 40
  // against 20. The four rows show that neither affects the other.
  const struct {
    Qt::LayoutDirection direction;
    bool flipped;
    QRect geometry;  // of the logical frame (10, 20, 30, 40) in a 200 × 100 parent
  } rows[] = {
      {Qt::LeftToRight, false, {10, 40, 30, 40}},
      {Qt::RightToLeft, false, {160, 40, 30, 40}},
      {Qt::LeftToRight, true, {10, 20, 30, 40}},
      {Qt::RightToLeft, true, {160, 20, 30, 40}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.direction << " flipped " << r.flipped);
    NSViewColor parent;
    parent.setFlipped(r.flipped);
    parent.setLayoutDirection(r.direction);
    parent.resize(200, 100);
    auto* child = new QWidget(&parent);
    gui::SetLogicalFrame(child, QRectF(10, 20, 30, 40));
    EXPECT_EQ(child->geometry(), r.geometry);
    EXPECT_EQ(gui::LogicalFrame(child), QRectF(10, 20, 30, 40));
    // Frame tells where the child really lies, without undoing the mirroring: right to left its x
    // is 160 while LogicalFrame still says 10.
    EXPECT_EQ(gui::Frame(child), gui::VisualFrame(&parent, QRectF(10, 20, 30, 40)));
    // This variant takes top-left coordinates, so y is 20 in all four rows, whether the parent is
    // flipped or not.
    gui::SetLogicalGeometry(child, QRect(10, 20, 30, 40));
    EXPECT_EQ(child->geometry(), QRect(r.direction == Qt::RightToLeft ? 160 : 10, 20, 30, 40));
    gui::SetFrame(child, QRectF(10, 20, 30, 40));
    EXPECT_EQ(child->x(), 10);
  }
  // Without a parent there is no width to mirror in, so the frame comes back unchanged.
  EXPECT_EQ(gui::VisualFrame(nullptr, QRectF(1, 2, 3, 4)), QRectF(1, 2, 3, 4));
}

TEST_F(KitTest, ColorViewCornersAndLayerBorder) {
  NSViewColor view;
  view.resize(40, 40);
  view.setBackgroundColor(NSColor::ColorHex("ff0000"));
  EXPECT_EQ(Render(&view).pixel(0, 0), qRgb(255, 0, 0));  // square corners at radius 0
  // At radius 12 the pixel at (0, 0) falls outside the rounded corner and the background no longer
  // covers it; the centre must stay filled.
  view.setCornerRadius(12);
  EXPECT_NE(Render(&view).pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(Render(&view).pixel(20, 20), qRgb(255, 0, 0));

  view.setCornerRadius(0);
  view.setMiaobianW(3);
  view.setMiaobianColor(NSColor::ColorHex("0000ff"));
  EXPECT_EQ(Render(&view).pixel(1, 20), qRgb(255, 0, 0));  // no layer: no border
  // Sets the same width and colour but also turns the layer on, which is what lets the border be
  // drawn. Column 1 lies within the 3 pixel border at the left edge.
  NSViewEffect::Miaobian(&view, 3, NSColor::ColorHex("0000ff"));
  EXPECT_TRUE(view.wantsLayer());
  EXPECT_EQ(Render(&view).pixel(1, 20), qRgb(0, 0, 255));

  int clicks = 0;
  view.setHandlerMouseDown([&](QMouseEvent*) { ++clicks; });
  // A click is a press and a release; the handler must count the press alone.
  QTest::mouseClick(&view, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
}

TEST_F(KitTest, ColorButtonWrapsItsButton) {
  QWidget parent;
  parent.resize(300, 100);
  NSButtonColor button(QRectF(10, 10, 120, 30), &parent);
  parent.show();
  ASSERT_TRUE(button.Bt());
  // The inner button is inset by 5 on the left and right and keeps the full height: 120 − 10 =
  // 110, and after the resize 200 − 10 = 190. Its position is relative to the wrapper, so the
  // wrapper's own (10, 10) does not appear.
  EXPECT_EQ(button.Bt()->geometry(), QRect(5, 0, 110, 30));
  button.resize(200, 40);
  EXPECT_EQ(button.Bt()->geometry(), QRect(5, 0, 190, 40));
  button.setTitle("Scan");
  EXPECT_EQ(button.Bt()->text(), "Scan");
  EXPECT_EQ(button.Bt()->toolTip(), "Scan");
  int actions = 0;
  button.setAction([&] { ++actions; });
  button.setAction([&] { actions += 10; });  // replaces, not adds
  button.Bt()->click();
  // Both actions running would give 11.
  EXPECT_EQ(actions, 10);
  button.setTextColor(Qt::red);
  EXPECT_EQ(button.Bt()->palette().color(QPalette::ButtonText), QColor(Qt::red));
}

TEST_F(KitTest, FactoriesMakeBorderlessControls) {
  // Made without a parent, so the test has to delete it; the same goes for the label below.
  QPushButton* colored = NSButton::CreateColor(QRectF(0, 0, 80, 20), NSColor::ColorHex("0888fa"), 4);
  EXPECT_TRUE(colored->text().isEmpty());
  EXPECT_TRUE(colored->isFlat());
  colored->resize(80, 20);
  // The middle of the button is clear of its rounded corners, so the exact colour can be expected.
  EXPECT_EQ(Render(colored).pixel(40, 10), qRgb(8, 136, 250));
  delete colored;

  QLabel* label = NSTextField::CreateLabel(QRectF(0, 0, 100, 20));
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_FALSE(label->autoFillBackground());
  label->setText("<b>not bold</b>");
  EXPECT_EQ(label->text(), "<b>not bold</b>");
  delete label;
}

// A panel's shadow lies around it and follows it, and a change inside the panel paints
// only what changed: the rest of the panel is not drawn again to make its shadow anew
// (which made each frame of a page sliding into the home window's panel so slow that the
// page showed half placed).
TEST_F(KitTest, PanelShadowFollowsThePanelAndChangesInsidePaintOnlyThemselves) {
  QWidget window;
  window.resize(400, 300);
  QPalette p = window.palette();
  p.setColor(QPalette::Window, Qt::white);
  window.setPalette(p);
  window.setAutoFillBackground(true);
  auto* panel = new NSViewColor(&window);
  panel->setBackgroundColor(Qt::white);
  panel->setCornerRadius(5);
  panel->setGeometry(40, 40, 300, 200);
  NSViewEffect::YinyingNSView(panel, QColor(0, 0, 0, 255));
  auto* changing = new QLabel(QStringLiteral("0"), panel);
  changing->setGeometry(20, 20, 60, 20);
  // Lies well apart from the changing label, so a repaint limited to that label's area cannot
  // reach it. A paint event here means the panel was drawn more widely.
  auto* still = new QLabel(QStringLiteral("still"), panel);
  still->setGeometry(200, 150, 60, 20);
  struct PaintCount : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      // Returning false lets the label handle the event as usual; the filter only counts.
      return false;
    }
  } stillPaints;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Lets the paints that follow showing the window finish before counting starts.
  QTest::qWait(20);
  still->installEventFilter(&stillPaints);
  for (int i = 1; i <= 3; ++i) {
    changing->setText(QString::number(i));
    QCoreApplication::processEvents();
    QTest::qWait(20);
  }
  EXPECT_EQ(stillPaints.paints, 0) << "a change inside the panel drew the whole panel again";
  // The renders below paint this label too, so counting ends here.
  still->removeEventFilter(&stillPaints);

  // Renders the window and not the panel, because the shadow lies outside the panel's own
  // rectangle.
  const auto grey = [&](int x, int y) { return qGray(Render(&window).pixel(x, y)); };
  // Grey just outside the panel's edge, white farther out; moved and hidden, the shadow
  // goes with the panel.
  EXPECT_LT(grey(38, 140), 250);
  // The panel's left edge is at x = 40: 38 is 2 pixels outside it and must be darkened, 20 is far
  // enough away to stay pure white.
  EXPECT_EQ(grey(20, 140), 255);
  panel->setGeometry(100, 60, 200, 150);
  QTest::qWait(20);
  // The edge is now at x = 100, so the shadow must appear at 98 and the old place at 38 must be
  // white again.
  EXPECT_LT(grey(98, 130), 250);
  EXPECT_EQ(grey(38, 140), 255);
  panel->hide();
  QTest::qWait(20);
  EXPECT_EQ(grey(98, 130), 255);
}

// Right-to-left languages: labels align to the right and button images sit right of
// their titles; both follow the application's direction without further calls.
TEST_F(KitTest, RightToLeftMirrorsLabelsAndButtonImages) {
  // A solid red square can be found by its exact colour, without knowing where the button puts its
  // image.
  QImage red(16, 16, QImage::Format_ARGB32);
  red.fill(Qt::red);
  std::pair<int, int> labelInk[2], redInk[2];
  for (int rtl = 0; rtl < 2; ++rtl) {
    QApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    QWidget window;
    window.resize(300, 100);
    QPalette p = window.palette();
    p.setColor(QPalette::Window, Qt::white);
    window.setPalette(p);
    window.setAutoFillBackground(true);
    QLabel* label = NSTextField::CreateLabel(QRectF(0, 60, 300, 40), &window);
    label->setText("Label");
    NSButtonColor button(QRectF(0, 0, 300, 40), &window);
    button.setBackgroundColor(Qt::white);
    button.setTitle("Button");
    button.setImage(QIcon(QPixmap::fromImage(red)));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage whole = Render(&window);
    // Cut from the window's image so that the window's white lies behind the text, as the label
    // does not fill its own background.
    labelInk[rtl] = test::InkColumns(whole.copy(label->geometry()), qRgb(255, 255, 255));
    const QImage b = Render(&button);
    // Starts as an empty range. If no red pixel is found, last stays −1 and the ASSERT_GE checks
    // below stop the test before positions are compared.
    int first = b.width(), last = -1;
    for (int y = 0; y < b.height(); ++y)
      for (int x = 0; x < b.width(); ++x)
        if (b.pixel(x, y) == qRgb(255, 0, 0)) first = std::min(first, x), last = std::max(last, x);
    redInk[rtl] = {first, last};
  }
  // 150 is the middle of the 300 pixel label: the text must end before it left to right and begin
  // after it right to left.
  EXPECT_LT(labelInk[0].second, 150);
  EXPECT_GT(labelInk[1].first, 150);
  ASSERT_GE(redInk[0].second, 0);
  ASSERT_GE(redInk[1].second, 0);
  EXPECT_LT(redInk[0].first, redInk[1].first);
  // In right to left the image is right of the text's middle.
  EXPECT_GT(redInk[1].first, 150);
  EXPECT_LT(redInk[0].second, 150);
}

TEST_F(KitTest, LabelsRealignWhenTheLanguageDirectionChanges) {
  QWidget window;
  NSLabel* label = NSTextField::CreateLabel(QRectF(0, 0, 100, 20), &window);
  EXPECT_TRUE(label->alignment() & Qt::AlignLeft);
  QApplication::setLayoutDirection(Qt::RightToLeft);
  // Delivers anything posted by the change of direction before the alignment is read.
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(label->alignment() & Qt::AlignRight);
  // Centring has no leading side, so it holds although the direction is still right to left.
  label->setLogicalAlignment(Qt::AlignCenter);
  EXPECT_TRUE(label->alignment() & Qt::AlignHCenter);
}

TEST_F(KitTest, ImagesFlipAndCompress) {
  QImage image(4, 2, QImage::Format_ARGB32);
  image.fill(Qt::white);
  image.setPixel(0, 0, qRgb(255, 0, 0));
  // The flip is horizontal: in a 4 pixel wide image column 0 moves to column 3. Flipping again
  // must restore the image exactly.
  const QImage flipped = NSImage::flipImage(image);
  EXPECT_EQ(flipped.pixel(3, 0), qRgb(255, 0, 0));
  EXPECT_EQ(flipped.pixel(0, 0), qRgb(255, 255, 255));
  EXPECT_EQ(NSImage::flipImage(flipped), image);
  EXPECT_TRUE(NSImage::flipImage(QImage()).isNull());

  // The limit counts in thousands of bytes: 100 × 1000 / 400000 = 0.25. Data already below the
  // limit gives a factor above 1.
  EXPECT_FLOAT_EQ(NSImage::CompressionFactor(400000, 100), 0.25f);
  EXPECT_FLOAT_EQ(NSImage::CompressionFactor(1000, 100), 100.0f);  // not limited
  EXPECT_TRUE(NSImage::CompressImgData(QByteArray(), 100).isNull());
  EXPECT_TRUE(NSImage::CompressImgData(QByteArray("not an image"), 100).isNull());
  QByteArray png;
  {
    // The enclosing block closes the buffer before its bytes are used.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    NSImage::WithColor(Qt::blue, QSize(64, 64)).save(&buffer, "PNG");
  }
  const QByteArray jpeg = NSImage::CompressImgData(png, 1);
  ASSERT_FALSE(jpeg.isEmpty());
  // These two bytes open every JPEG, so the PNG given was really encoded anew.
  EXPECT_TRUE(jpeg.startsWith("\xff\xd8"));
}

TEST_F(KitTest, DecorationColoursFollowTheAppearance) {
  // The two palettes differ in their Window colour alone, so that colour decides whether the
  // appearance counts as dark.
  QPalette dark = m_palette;
  dark.setColor(QPalette::Window, QColor(40, 40, 40));
  QPalette light = m_palette;
  light.setColor(QPalette::Window, QColor(236, 236, 236));

  NSViewTransparent transparent;
  NSGrayAquaDark gray;
  NSTableBackground table;
  for (QWidget* w : std::initializer_list<QWidget*>{&transparent, &gray, &table}) w->setPalette(light);
  EXPECT_FALSE(gui::IsDarkAppearance(&gray));
  EXPECT_EQ(transparent.CurrentColor().alpha(), 0);
  EXPECT_EQ(gray.CurrentColor(), NSColor::RGBA(245, 245, 245));
  EXPECT_EQ(table.CurrentColor(), NSColor::RGBA(255, 255, 255));
  for (QWidget* w : std::initializer_list<QWidget*>{&transparent, &gray, &table}) w->setPalette(dark);
  EXPECT_TRUE(gui::IsDarkAppearance(&gray));
  EXPECT_EQ(transparent.CurrentColor(), NSColor::RGBA(33, 34, 35));
  EXPECT_EQ(gray.CurrentColor(), NSColor::RGBA(30, 32, 35));
  // The table's dark colour is half transparent, unlike its light one.
  EXPECT_EQ(table.CurrentColor(), NSColor::RGBA(50, 52, 54, 0.5));

  NSBlueColorView blue;
  blue.resize(10, 10);
  EXPECT_EQ(Render(&blue).pixel(5, 5), qRgb(8, 136, 250));
  WhiteView white;
  white.resize(10, 10);
  EXPECT_EQ(Render(&white).pixel(5, 5), qRgb(255, 255, 255));
}

TEST_F(KitTest, WindowButtonPlacement) {
  const std::array<double, 3> widths{14, 14, 16};
  const auto ltr = UpdateWindowsBt(500, widths, false);
  // Each button starts 6 after the previous one ends: 12, 12 + 14 + 6 = 32, 32 + 14 + 6 = 52.
  EXPECT_EQ(ltr.x, (std::array<double, 3>{12, 32, 52}));
  const auto rtl = UpdateWindowsBt(500, widths, true);
  // zoom first at width − 66, then miniaturize, then close
  EXPECT_EQ(rtl.x[2], 434);
  EXPECT_EQ(rtl.x[1], 434 + 16 + 6);
  EXPECT_EQ(rtl.x[0], 434 + 16 + 6 + 14 + 6);
  EXPECT_EQ(rtl.y, 5);

  CustomWindowButtonView group;
  auto* close = new QPushButton(&group);
  group.setCloseButton(close);
  EXPECT_FALSE(group._mouseInGroup(close));
  // Events are sent straight to the widget, so the real pointer's position does not matter.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(&group, &enter);
  EXPECT_TRUE(group.mouseInside());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&group, &leave);
  EXPECT_FALSE(group.mouseInside());
}

TEST_F(KitTest, ScrollerShowsOnScrollAndFadesUnlessHovered) {
  RMSecondaryScroller scroller;
  scroller.setRange(0, 100);
  // Starts invisible, so that a later value of 1 can only come from scrolling.
  scroller.setAlphaValue(0);
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QEvent leave(QEvent::Leave);

  // Never scrolled: crossing it starts no fade.
  QApplication::sendEvent(&scroller, &enter);
  EXPECT_TRUE(scroller.hovered());
  EXPECT_FALSE(scroller.fadingOutDelayed());
  QApplication::sendEvent(&scroller, &leave);
  EXPECT_FALSE(scroller.fadeOutTimer());

  scroller.setValue(10);
  EXPECT_DOUBLE_EQ(scroller.alphaValue(), 1.0);
  ASSERT_TRUE(scroller.fadeOutTimer());
  EXPECT_TRUE(scroller.fadeOutTimer()->isActive());
  EXPECT_EQ(scroller.fadeOutTimer()->interval(), RMSecondaryScroller::kFadeDelayMs);

  // Pointer rests on it: the fade waits until it leaves.
  QApplication::sendEvent(&scroller, &enter);
  EXPECT_TRUE(scroller.fadingOutDelayed());
  EXPECT_FALSE(scroller.fadeOutTimer()->isActive());
  // Waits longer than the fade delay, to show that the stopped timer really holds the fade back.
  QTest::qWait(RMSecondaryScroller::kFadeDelayMs + 200);
  EXPECT_DOUBLE_EQ(scroller.alphaValue(), 1.0);
  QApplication::sendEvent(&scroller, &leave);
  EXPECT_FALSE(scroller.fadingOutDelayed());
  ASSERT_TRUE(scroller.fadeOutTimer());
  EXPECT_TRUE(scroller.fadeOutTimer()->isActive());
  TOVREL_TRY_COMPARE_WITH_TIMEOUT(scroller.alphaValue(), 0.0, 3000);

  // Scrolled while fading: it shows whole until its next fade begins.
  scroller.setValue(20);
  // Begins a fade at once, without waiting for the timer, so that the next scroll interrupts it.
  scroller.fadeOut();
  scroller.setValue(30);
  ASSERT_TRUE(scroller.fadeOutTimer());
  // No real opacity is negative, so −1 marks that the timer has not fired yet.
  double alphaAtNextFade = -1;
  // Reads the opacity at the moment the next fade is due. Had the interrupted fade kept running,
  // it would be below 1 by then.
  QObject::connect(scroller.fadeOutTimer(), &QTimer::timeout, &scroller,
                   [&] { alphaAtNextFade = scroller.alphaValue(); });
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(alphaAtNextFade >= 0, 3000);
  EXPECT_DOUBLE_EQ(alphaAtNextFade, 1.0);
}

}  // namespace
}  // namespace tovrel
