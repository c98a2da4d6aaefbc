// Browsing the results: the filter dialog's options, OK, reset and layout; the grid's
// thumbnail requests (visible tiles only, after the grid stood still, none above the
// size limit or with thumbnails off) and the pictures it shows.
#include <gtest/gtest.h>

#include "QtTestApplication.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QImage>
#include <QScrollBar>

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "app/core/NSFileThumbnailsManager.h"
#include "app/core/NSScanDataManager.h"
#include "app/results/NSScanFileView.h"
#include "platform/disks/DiskSource.h"

#include "app/core/Configuration.h"
#include "app/core/NSLanguage.h"
#include "app/core/ResultListRules.h"
#include "app/core/tests/resultlist_files.h"
#include "app/home/tests/page_support.h"
#include "app/kit/RMSecondaryScroller.h"
#include "app/results/NSFileThumbPreView.h"
#include "app/results/NSFilterWindow.h"
#include "app/results/ResultListModel.h"

namespace tovrel {
namespace {

using resultlist_test::MakeFile;
using resultlist_test::Settle;

// Reads the highlighted options of one group off the shared dialog. All indexes are returned
// rather than the first, so comparing the result with a one-element vector also proves that no
// second option of the group is lit.
std::vector<int> Chosen(bool time) {
  std::vector<int> out;
  NSFilterWindow* w = NSFilterWindow::shareInstance();
  for (int i = 0; i < NSFilterWindow::kOptions; ++i)
    if (NSFilterWindow::isChosen(time ? w->TimeOption(i) : w->SizeOption(i))) out.push_back(i);
  return out;
}

// The dialog is one shared object that keeps its codes, highlight and handler from test to test,
// so the fixture resets it before each test and takes its handler away afterwards. What the dialog
// hands on is collected in calls, as size first, then time.
class FilterWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NSLanguage::shareInstance()->setLanguage(0);
    // The reset comes before the handler is set, so nothing it hands on can land in calls.
    w->RetFilterBtEvent();
    w->setHandler([this](int64_t size, int64_t time) { calls.emplace_back(size, time); });
    calls.clear();
  }
  void TearDown() override {
    // The handler captures this fixture, which is destroyed after the test while the dialog lives
    // on. Left in place, a later press would write into a calls vector that is gone.
    w->setHandler(nullptr);
    NSLanguage::shareInstance()->setLanguage(0);
  }
  NSFilterWindow* w = NSFilterWindow::shareInstance();
  std::vector<std::pair<int64_t, int64_t>> calls;
};

TEST_F(FilterWindowTest, OptionsPaintOnePerGroupAndStoreTheirCodes) {
  struct Case {
    std::vector<int> timePresses, sizePresses;
    int64_t time, size;
  };
  // A time option's code equals its index, but a size option's code does not: option 1 stores 2
  // and option 2 stores 3. Presses are clicked in the order listed, so {6, 8} must end on option 8
  // alone.
  const Case cases[] = {
      {{1, 5}, {}, 5, 0},            // the later press wins
      {{}, {6, 8}, 0, NSFilterWindow::kSizeOver5GB},
      {{8}, {1}, 8, 2},
      {{0}, {2}, 0, 3},
  };
  for (const Case& c : cases) {
    // Each case starts from a reset, because a group without presses is expected to read 0. The
    // clear after it drops whatever the reset handed on.
    w->RetFilterBtEvent();
    calls.clear();
    for (int i : c.timePresses) w->TimeOption(i)->click();
    for (int i : c.sizePresses) w->SizeOption(i)->click();
    EXPECT_EQ(w->eFilterTime(), c.time);
    EXPECT_EQ(w->eFilterSize(), c.size);
    // A group that was not pressed shows option 0; otherwise the last press is the one lit.
    EXPECT_EQ(Chosen(true), std::vector<int>{c.timePresses.empty() ? 0 : c.timePresses.back()});
    EXPECT_EQ(Chosen(false), std::vector<int>{c.sizePresses.empty() ? 0 : c.sizePresses.back()});
    EXPECT_TRUE(calls.empty());  // options hand nothing on
  }
  // Codes from the opener repaint through DefaultFilter; codes without an option
  // highlight "any" and are handed on unchanged.
  const std::tuple<int64_t, int64_t, int, int> seeds[] = {{4, 3, 3, 3}, {1, 9, 0, 0}, {-1, -1, 0, 0}, {9, 8, 8, 8}};
  // The fields are size code, time code, then the options expected to light up. In {4, 3, 3, 3}
  // size code 4 and time code 3 both light option 3. In {1, 9, 0, 0} neither code has an option:
  // size codes step from 0 to 2, and time option 8 is the last.
  for (const auto& [size, time, sizeOption, timeOption] : seeds) {
    w->setEFilterSize(size);
    w->setEFilterTime(time);
    w->DefaultFilter(size, time);
    EXPECT_EQ(Chosen(false), std::vector<int>{sizeOption});
    EXPECT_EQ(Chosen(true), std::vector<int>{timeOption});
  }
  // Neither code belongs to an option, so OK can hand on {1, 9} only by taking the stored codes.
  // Codes worked out from the highlight could not give this pair.
  w->setEFilterSize(1);
  w->setEFilterTime(9);
  w->OKFilterBt()->click();
  // The whole vector is compared, so this also shows that storing codes and calling DefaultFilter
  // handed nothing on since the last clear.
  EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{{1, 9}}));
}

TEST_F(FilterWindowTest, OkResetAndCloseHandOnOnlyWhatTheyShould) {
  w->showWindow();
  // Size option 6 has code 7 and time option 2 has code 2, so the expected pair {7, 2} tells codes
  // from indexes and also fixes which of the two comes first.
  w->SizeOption(6)->click();
  w->TimeOption(2)->click();
  w->OKFilterBt()->click();
  EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{{7, 2}}));
  EXPECT_FALSE(w->isVisible());

  w->showWindow();
  w->RetFilterBt()->click();
  // The entry from OK is still in calls, so the reset's pair is the second one and is read from
  // the back.
  EXPECT_EQ(calls.back(), (std::pair<int64_t, int64_t>{0, 0}));
  EXPECT_EQ(Chosen(true), std::vector<int>{0});
  EXPECT_EQ(Chosen(false), std::vector<int>{0});
  EXPECT_FALSE(w->isVisible());

  // Closing the window hands nothing on and keeps the highlight.
  w->showWindow();
  w->SizeOption(6)->click();
  w->close();
  // Still two entries, one from OK and one from the reset: closing added none.
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(Chosen(false), std::vector<int>{6});

  // OK without a handler only closes.
  w->setHandler(nullptr);
  w->showWindow();
  w->OKFilterBt()->click();
  EXPECT_FALSE(w->isVisible());
}

TEST_F(FilterWindowTest, LayoutFollowsLanguageWideningAndDirection) {
  struct Case {
    int64_t language;
    int width, captionX, captionWidth;
    std::array<int, 3> columns;
    int reset, ok;
  };
  // The second language widens the caption from 110 to 190. The extra 80 moves everything after
  // it: the window grows from 570 to 650, the first column goes from 120 to 200, the reset button
  // from 460 to 540 and OK from 345 to 425. The columns stay 140 apart.
  const Case cases[] = {
      {0, 570, 0, 110, {120, 260, 400}, 460, 345},
      {6, 650, 0, 190, {200, 340, 480}, 540, 425},
  };
  for (const Case& c : cases) {
    NSLanguage::shareInstance()->setLanguage(c.language);
    w->UpdateLanguage();
    EXPECT_EQ(w->width(), c.width);
    EXPECT_EQ(w->height(), 430);
    EXPECT_EQ(w->FilterTimeTitle()->x(), c.captionX);
    EXPECT_EQ(w->FilterSizeTitle()->width(), c.captionWidth);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w->TimeOption(i)->x(), c.columns[i]) << c.language;
    // The options run in rows of three, so option 8 stands in column 8 % 3 = 2, the last one.
    EXPECT_EQ(w->SizeOption(8)->x(), c.columns[2]);
    EXPECT_EQ(w->RetFilterBt()->x(), c.reset);
    EXPECT_EQ(w->OKFilterBt()->x(), c.ok);
  }
}

TEST_F(FilterWindowTest, RightToLeftMirrorsCaptionsOptionsAndButtons) {
  page_test::ScopedLanguage arabic(7);
  w->UpdateLanguage();
  EXPECT_EQ(w->width(), 570);
  for (QLabel* caption : {w->FilterTimeTitle(), w->FilterSizeTitle()}) EXPECT_EQ(caption->x(), 440);
  // Mirroring equally wide items keeps the sum of the old and new x constant: 120 + 300, 260 + 160
  // and 400 + 20 all give 420. Option 0 therefore starts at the right and the columns run
  // leftwards.
  const int columns[3] = {300, 160, 20};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(w->TimeOption(i)->x(), columns[i % 3]) << i;
    EXPECT_EQ(w->SizeOption(i)->x(), columns[i % 3]) << i;
  }
  // The buttons follow the same rule with their own sum: reset 460 + 10 and OK 345 + 125 both give
  // 470.
  EXPECT_EQ(w->RetFilterBt()->x(), 10);
  EXPECT_EQ(w->OKFilterBt()->x(), 125);
  w->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  w->repaint();
  QCoreApplication::processEvents();
  page_test::SaveShot(w, QStringLiteral("filter-window-ar"));
  w->close();
}

// ---- The grid ----------------------------------------------------------------------------

QImage Picture(const QColor& colour) {
  // The format has 32 bits without alpha, so a filled colour can be read back from a pixel and
  // compared exactly.
  QImage image(80, 60, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// Shows 400 made-up files in a grid whose timer is stopped. Tests call LoadThumbImageTimeEvent
// themselves, which makes the moment of each request exact. Requests are only recorded in asked; a
// test that wants an answer calls the file's own load handler.
class ThumbGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Configuration::shareInstance()->setIsShowThumbnail(true);
    NSPreViewFileListManager::FileList files;
    for (int i = 0; i < 400; ++i) {
      // Every tenth picture is above the size limit; every seventh file is not a picture.
      const uint64_t size = i % 10 == 9 ? NSFileThumbPreView::kMaxThumbnailFileSize + 1 : 5000;
      // The index is padded to four digits, as in f0009.jpg or f0003.bin, so a test can read the
      // row back from the name, and order by name agrees with the order of creation.
      files.push_back(MakeFile(QStringLiteral("f%1.%2").arg(i, 4, 10, QChar('0')).arg(i % 7 == 3 ? "bin" : "jpg"),
                               QStringLiteral("/d"), size));
    }
    list.SetPreViewFileList(files);
    // The list has to settle before the model reloads, so that the rows come from the finished
    // list.
    Settle(list);
    model.Reload();
    grid.resize(640, 400);
    grid.setSourceModel(&model);
    grid.setRequester([this](const NSFileDataPtr& file) { asked.push_back(file); });
    grid.LoadThumbImageTime()->stop();  // the test ticks
    grid.show();
    QApplication::processEvents();
  }
  // The setting is shared by the whole process, and one test turns it off; without this the tests
  // after it would request nothing.
  void TearDown() override { Configuration::shareInstance()->setIsShowThumbnail(true); }
  std::set<QString> AskedNames() const {
    std::set<QString> out;
    for (const auto& f : asked) out.insert(f->FileName());
    return out;
  }
  // The model and the grid both hold this list's address. Members are destroyed in reverse order,
  // so the list must stay declared ahead of them to outlive them.
  NSPreViewFileListManager list;
  results::ResultListModel model{&list};
  NSFileThumbPreView grid{&list};
  std::vector<NSFileDataPtr> asked;
};

// The grid scrolls with the same thin scroller as the list.
TEST_F(ThumbGridTest, ScrollsWithTheListsThinScroller) {
  // The cast gives null for an ordinary scroll bar, so a non-null result proves the type.
  EXPECT_TRUE(qobject_cast<RMSecondaryScroller*>(grid.horizontalScrollBar()));
  auto* bar = qobject_cast<RMSecondaryScroller*>(grid.verticalScrollBar());
  ASSERT_TRUE(bar) << grid.verticalScrollBar()->metaObject()->className();
  // Polled, because the bar's range and visibility may settle only once pending layout events have
  // run.
  TOVREL_TRY_VERIFY(bar->isVisible() && bar->maximum() > 0);
  EXPECT_LE(bar->width(), RMSecondaryScroller::kWidth);
}

TEST_F(ThumbGridTest, AsksOnlyVisibleTilesAfterScrollingStopsAndNeverAboveTheLimit) {
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  grid.LoadThumbImageTimeEvent();  // the tick right after the rows came
  ASSERT_FALSE(asked.empty());
  const std::vector<int> visible = grid.VisibleRows();
  // Far fewer tiles than the 400 files must be visible, or a grid that asked for everything could
  // pass.
  ASSERT_LT(visible.size(), 100u);
  std::set<QString> expected;
  for (int row : visible) {
    const NSFileDataPtr f = model.fileAt(row);
    if (NSFileThumbPreView::ShowThumb(*f)) expected.insert(f->FileName());
    // The load handler must be present on exactly the files that were asked for; a visible file
    // that is too large or not a picture has none.
    EXPECT_EQ(f->handlerLoadThumbImage() != nullptr, expected.count(f->FileName()) == 1);
  }
  EXPECT_EQ(AskedNames(), expected);
  for (const auto& f : asked) {
    EXPECT_LE(f->FileSize(), NSFileThumbPreView::kMaxThumbnailFileSize);
    EXPECT_TRUE(f->FileName().endsWith(QLatin1String(".jpg")));
  }

  // Scrolling between two ticks: the tick after it asks only for the tiles where the
  // grid came to rest, none for the tiles scrolled past.
  asked.clear();
  // No tick can run between these jumps since the timer is stopped. The scroll bar limits each
  // value to its maximum, so the grid may come to rest short of 2000.
  for (int step = 1; step <= 8; ++step) grid.verticalScrollBar()->setValue(step * 250);
  EXPECT_EQ(grid.StopScrollTime(), 1);
  grid.LoadThumbImageTimeEvent();
  ASSERT_FALSE(asked.empty());
  const std::vector<int> rest = grid.VisibleRows();
  for (const auto& f : asked) {
    // Takes the four digits after the leading f: f0123.jpg gives row 123.
    const int row = f->FileName().mid(1, 4).toInt();
    EXPECT_NE(std::find(rest.begin(), rest.end(), row), rest.end()) << row;
  }
  // Later ticks report pending work and ask nothing more.
  std::vector<bool> reports;
  // Set only after the tick that made the requests, so that tick's own report is not counted. The
  // two ticks below then give a single report between them.
  grid.setHandlerGenerateThumbnail([&](bool flag) { reports.push_back(flag); });
  asked.clear();
  grid.LoadThumbImageTimeEvent();
  grid.LoadThumbImageTimeEvent();
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(ThumbGridTest, AsksNothingWithThumbnailsOff) {
  Configuration::shareInstance()->setIsShowThumbnail(false);
  std::vector<bool> reports;
  grid.setHandlerGenerateThumbnail([&](bool flag) { reports.push_back(flag); });
  for (int i = 0; i < 4; ++i) {
    // Two ticks follow each move, so the grid also gets a tick at which it has been standing
    // still, the moment when requests would otherwise go out.
    grid.verticalScrollBar()->setValue(i * 500);
    grid.LoadThumbImageTimeEvent();
    grid.LoadThumbImageTimeEvent();
  }
  EXPECT_TRUE(asked.empty());
  // Without this check the count below would pass even if no report had come at all.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(std::count(reports.begin(), reports.end(), true), 0);
}

TEST_F(ThumbGridTest, PicturesTextAndFailuresArriveFromAnotherThread) {
  grid.LoadThumbImageTimeEvent();
  ASSERT_GE(asked.size(), 3u);
  const NSFileDataPtr picture = asked[0], text = asked[1], broken = asked[2];
  // The handlers are called off the GUI thread with the three possible outcomes: a picture, text
  // without a picture, and neither, which marks the file as damaged.
  std::thread worker([&] {
    picture->handlerLoadThumbImage()(picture, Picture(Qt::red), QString());
    text->handlerLoadThumbImage()(text, QImage(), QStringLiteral("hello"));
    broken->handlerLoadThumbImage()(broken, QImage(), QString());
  });
  worker.join();
  // The join only proves that the handlers returned; their results still have to reach the GUI
  // thread, so they are polled while events run. The first and the last answer are waited for, and
  // the text was sent between them.
  TOVREL_TRY_VERIFY(!grid.Thumbnail(picture.get()).isNull() && broken->isDamaged());
  EXPECT_EQ(grid.Thumbnail(picture.get()).pixelColor(10, 10), QColor(Qt::red));
  EXPECT_EQ(text->PreviewText(), QStringLiteral("hello"));
  // A handler serves one answer: it is gone from the file once the result has been taken in.
  for (const auto& f : {picture, text, broken}) EXPECT_EQ(f->handlerLoadThumbImage(), nullptr);
  // Neither the damaged file nor the one with text is asked for again.
  EXPECT_FALSE(NSFileThumbPreView::ShowThumb(*text));
  EXPECT_FALSE(NSFileThumbPreView::ShowThumb(*broken));
  const QImage shot = grid.grab().toImage();
  EXPECT_FALSE(shot.isNull());
}

TEST_F(ThumbGridTest, ClickingTheNameStripSelectsAndDoubleClickingTheBoxPreviews) {
  std::vector<NSFileDataPtr> previewed;
  grid.setHandlerPreView([&](const NSFileDataPtr& f) { previewed.push_back(f); });
  const QRect tile = grid.visualRect(model.index(1, results::ResultListModel::kName));
  // Two points in the same tile: 105 below its top lies in the name strip, 40 below lies in the
  // picture box.
  const QPoint name(tile.x() + 30, tile.y() + 105), box(tile.center().x(), tile.y() + 40);
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, name);
  EXPECT_TRUE(list.CheckPreViewFileSelectState(model.fileAt(1)));
  EXPECT_EQ(list.SelectFileCount(), 1);
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, name);
  EXPECT_EQ(list.SelectFileCount(), 0);
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, box);  // a click on the box selects nothing
  EXPECT_EQ(list.SelectFileCount(), 0);
  QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, box);
  EXPECT_EQ(previewed, std::vector<NSFileDataPtr>{model.fileAt(1)});

  // The select-all box: mixed with some selected; a click selects all, the next none.
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, name);
  // One selected row out of 400 makes the box partly checked. The state is brought up to date by
  // hand here, after the click in the tile.
  grid.CheckAllSelectState();
  EXPECT_EQ(grid.AllSelectBt()->checkState(), Qt::PartiallyChecked);
  int toggled = 0;
  // Connected after the clicks on the tile, so the count of 2 at the end comes from the two
  // select-all clicks alone.
  QObject::connect(&grid, &NSFileThumbPreView::selectionToggled, [&] { ++toggled; });
  grid.AllSelectBt()->click();
  // Select-all covers every row of the model, including those scrolled out of view.
  EXPECT_EQ(list.SelectFileCount(), model.rowCount());
  EXPECT_EQ(grid.AllSelectBt()->checkState(), Qt::Checked);
  grid.AllSelectBt()->click();
  EXPECT_EQ(list.SelectFileCount(), 0);
  EXPECT_EQ(grid.AllSelectBt()->checkState(), Qt::Unchecked);
  EXPECT_EQ(toggled, 2);
}

// A tile's ticked box shows a white tick on blue, like the boxes of the trees and the
// list, at the leading side of the name (the right side right to left).
TEST_F(ThumbGridTest, ATickedBoxShowsItsTickBesideTheName) {
  const QRect tile = grid.visualRect(model.index(1, results::ResultListModel::kName));
  const QPoint name(tile.x() + 30, tile.y() + 105);
  // Ranges are used instead of exact colours because smoothed edges blend. The upper limit on
  // green keeps white out, and the lower one keeps out a pure blue.
  const auto blue = [](QRgb c) { return qBlue(c) > 200 && qRed(c) < 120 && qGreen(c) > 100 && qGreen(c) < 190; };
  const auto white = [](QRgb c) { return qRed(c) > 225 && qGreen(c) > 225 && qBlue(c) > 225; };
  // The blue box under the picture, and the white pixels inside it.
  const auto strip = [&](const QRect& cell, QRect* blueBox) {
    const QImage shot = grid.viewport()->grab().toImage();
    QRect box;
    // The search starts 88 below the tile's top, so blue in the picture area is not mistaken for
    // the box. Each blue pixel widens the bounding rectangle.
    for (int y = cell.y() + 88; y < cell.bottom(); ++y)
      for (int x = cell.x(); x <= cell.right(); ++x)
        if (blue(shot.pixel(x, y))) box |= QRect(x, y, 1, 1);
    *blueBox = box;
    // Two pixels are left out on each side so that white around the box's corners is not counted
    // as the tick: a box from x 0 to 13 is searched from 2 to 11. With no blue found the rectangle
    // is empty, the loops do not run and the result is 0.
    int inside = 0;
    for (int y = box.top() + 2; y < box.bottom() - 1; ++y)
      for (int x = box.left() + 2; x < box.right() - 1; ++x) inside += white(shot.pixel(x, y));
    return inside;
  };
  QRect box;
  EXPECT_EQ(strip(tile, &box), 0);
  EXPECT_TRUE(box.isEmpty());  // off: no blue
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, name);
  ASSERT_TRUE(list.CheckPreViewFileSelectState(model.fileAt(1)));
  EXPECT_GT(strip(tile, &box), 6);  // the tick
  // A minimum width shows that a real box was found and not a few stray blue pixels.
  EXPECT_GE(box.width(), 12);
  EXPECT_LT(box.center().x(), tile.center().x());
  grid.setLayoutDirection(Qt::RightToLeft);
  QApplication::processEvents();
  // The tile's place has to be asked for again, because the change of direction moves it.
  const QRect mirrored = grid.visualRect(model.index(1, results::ResultListModel::kName));
  EXPECT_GT(strip(mirrored, &box), 6);
  EXPECT_GT(box.center().x(), mirrored.center().x());
  grid.setLayoutDirection(Qt::LeftToRight);
}

// The select-all box stands 3 points from the leading edge: the right edge right to left.
TEST_F(ThumbGridTest, SelectAllBoxStandsAtTheLeadingEdge) {
  for (const int64_t language : {0, 7}) {
    SCOPED_TRACE(language);
    page_test::ScopedLanguage scoped(language);
    grid.UpdateLanguage();
    const QRect box = grid.AllSelectBt()->geometry();
    EXPECT_EQ(box.y(), 0);
    EXPECT_EQ(box.height(), 25);
    // Right to left, a box 80 wide in the 640 wide grid would stand at 640 - 83 = 557, so its
    // right edge is 3 short of the grid's.
    EXPECT_EQ(box.x(), language == 7 ? grid.width() - (box.width() + 3) : 3);
  }
}

// ---- A deep scan of 10,000 planted pictures -----------------------------------------------

constexpr int kSmallFiles = 10000;
// Every small picture gets a slot of this size, so the small ones together fill 10000 * 2048 =
// 20,480,000 bytes.
constexpr int kSmallStep = 2048;
constexpr int kLargeFiles = 3;  // pictures of about 1.2 MB

// If the image cannot be encoded the array stays empty. For the small pictures the size check in
// MakePlantedImage then catches it.
QByteArray Encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format, 80);
  return bytes;
}

// The same seed draws the same picture. The hue steps by 47 degrees per seed and the middle block
// takes the opposite hue, so the eight small pictures differ; the six dots add detail.
QImage Drawn(int w, int h, int seed) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor::fromHsv(seed * 47 % 360, 200, 230));
  QPainter p(&image);
  p.fillRect(w / 4, h / 4, w / 2, h / 2, QColor::fromHsv((seed * 47 + 180) % 360, 255, 120));
  for (int k = 0; k < 6; ++k) p.fillRect((seed * 13 + k * 7) % w, (k * 5) % h, 5, 4, QColor::fromHsv(k * 60, 255, 255));
  return image;
}

// Small JPEG pictures (about 1 KB: smaller ones are not carved) every 2 KiB, then a
// few large BMPs.
std::string MakePlantedImage(const QString& dir) {
  // Gives back the path of the written image, or an empty string when a small picture does not fit
  // the size limits, which the caller must check before scanning.
  const std::string path = (dir + QStringLiteral("/planted.img")).toStdString();
  std::ofstream os(path, std::ios::binary | std::ios::trunc);
  std::vector<QByteArray> small;
  for (int i = 0; i < 8; ++i) {
    // Eight sizes from 48 x 36 to 62 x 43. Each must reach 900 bytes to be carved and must fit
    // into one slot.
    small.push_back(Encoded(Drawn(48 + 2 * i, 36 + i, i), "JPG"));
    if (small.back().size() < 900 || small.back().size() > kSmallStep) return {};
  }
  std::vector<char> block(kSmallStep);
  for (int i = 0; i < kSmallFiles; ++i) {
    // Cleared every time, or the tail of a longer picture would remain behind a shorter one
    // written after it.
    std::fill(block.begin(), block.end(), 0);
    // The eight pictures repeat, so file 8 has the same bytes as file 0 and many carved files
    // share a size.
    const QByteArray& picture = small[i % small.size()];
    std::memcpy(block.data(), picture.constData(), std::min<size_t>(picture.size(), block.size()));
    os.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  for (int i = 0; i < kLargeFiles; ++i) {
    QByteArray bmp = Encoded(Drawn(640, 625, 100 + i), "BMP");
    // Rounds up to whole blocks of 4096: 1,200,054 bytes become 293 * 4096 = 1,200,128. The small
    // pictures end at 5000 * 4096, so each large one starts on a block boundary.
    bmp.resize((bmp.size() + 4095) / 4096 * 4096, '\0');
    os.write(bmp.constData(), bmp.size());
  }
  os.write(std::vector<char>(1 << 20).data(), 1 << 20);
  return path;
}

// Runs a real deep scan over the planted image, keeps a copy of the full result, and then checks
// search, filter and sort against counts and orders worked out from that copy. Each step returns
// to the full list before the next kind begins, since the later counts depend on it.
TEST(BrowsingDeepScan, SearchFilterAndSortNarrowAndOrderTenThousandCarvedFiles) {
  QTemporaryDir dir;
  const std::string image = MakePlantedImage(dir.path());
  ASSERT_FALSE(image.empty());
  NSLanguage::shareInstance()->setLanguage(0);
  Configuration::shareInstance()->setIsShowThumbnail(true);
  // Pictures are decoded by the thumbnail service alone: the one of the build's bin folder.
  NSXPCThumbnails::Options service;
  service.executableDir = TOVREL_BIN_DIR;
  service.useService = [] { return true; };
  NSFileThumbnailsManager::shareInstance()->setServiceOptions(service);
  NSPreViewFileListManager list;
  // The view gets the address of the list, which is declared first and so outlives it.
  NSScanFileView view(nullptr, [] { return std::make_unique<NSScanDataManager>(ScanEnvironment::Engines()); }, &list);
  view.resize(1000, 640);
  view.show();
  bool ended = false;
  view.setHandlerScanEnd([&] { ended = true; });
  NSDiskModelPtr disk = NSDiskModel::Create(disks::FakeDiskSource::Volume("loop63", 64000000, "msdos", "MS-DOS (FAT32)", "PLANTED"));
  // The path of the image file takes the place of the device name, so the scan reads the planted
  // file.
  disk->setDAMediaBSDName(image);
  disk->setDAMediaBlockSize(512);
  view.DeepScanDisk(disk, {"IMAGE"}, 0, 0);
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(ended, 300000);
  results::ResultListModel* rows = view.FileListPreView()->Model();
  // In fatal mode an inconsistent model ends the test program at once; the tester keeps watching
  // through all the searches, filters and sorts below.
  QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const int all = static_cast<int>(view.CurrentSession()->AllFileNum());
  ASSERT_GE(all, kSmallFiles + kLargeFiles);
  // The row count alone is not enough, since it can already match while the list is still being
  // filtered.
  const auto settled = [&](int count) { return !list.isFilter() && rows->rowCount() == count; };
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(settled(all), 30000);
  // Taken before anything narrows the list; the expected counts are computed from it.
  const NSPreViewFileListManager::FileList everything = rows->Files();

  // Search: name or path contains the text, case-sensitively; Return applies it.
  const auto matching = [&](const QString& text) {
    return static_cast<int>(std::count_if(everything.begin(), everything.end(), [&](const NSFileDataPtr& f) {
      return f->FileName().contains(text) || f->FilePath().contains(text);
    }));
  };
  struct Search { QString text; int atLeast; };
  // The minimum keeps a search from passing merely because the expected count is zero too. The two
  // texts with minimum 0 may find nothing; .JPG differs from the carved names' ending only in
  // case.
  const Search searches[] = {{QStringLiteral("00000012"), 10}, {QStringLiteral(".bmp"), kLargeFiles},
                             {QStringLiteral(".JPG"), 0}, {QStringLiteral("nothing-like-it"), 0}};
  for (const Search& s : searches) {
    view.SearchInput()->setText(s.text);
    QTest::keyClick(view.SearchInput(), Qt::Key_Return);
    const int expected = matching(s.text);
    EXPECT_GE(expected, s.atLeast) << s.text.toStdString();
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(settled(expected), 30000);
    // Stricter than the count: the name itself must contain the text, so a row found by its path
    // alone would fail.
    for (int r = 0; r < rows->rowCount(); ++r) ASSERT_TRUE(rows->fileAt(r)->FileName().contains(s.text));
  }
  view.CloseSearchBtEvent();
  EXPECT_FALSE(view.CloseSearchBt()->isVisible());
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(settled(all), 30000);

  // The filter dialog's buckets, chosen and confirmed as a user does. Carved files are
  // dated by the scan.
  NSFilterWindow* dialog = NSFilterWindow::shareInstance();
  // The lower limit is excluded and the upper one included, so a file of exactly 1,000,000 bytes
  // counts in the smaller bucket and no file counts in both.
  const auto sized = [&](uint64_t low, uint64_t high) {
    return static_cast<int>(std::count_if(everything.begin(), everything.end(), [&](const NSFileDataPtr& f) {
      return f->FileSize() > low && f->FileSize() <= high;
    }));
  };
  struct Bucket { int sizeOption, timeOption; int expected; };
  const Bucket buckets[] = {
      {2, 0, sized(1000000, 100000000)},  // 1MB ~ 100MB: the large pictures
      {1, 1, sized(0, 1000000)},          // < 1MB and < 1 day
      {0, 8, 0},                          // > 90 days
      {8, 0, 0},                          // > 5GB
      {0, 7, all},                        // < 90 days
  };
  // Ties the computed count to what was planted; otherwise it would rest on the scan's own sizes
  // alone.
  EXPECT_EQ(buckets[0].expected, kLargeFiles);
  for (const Bucket& b : buckets) {
    // OK closes the dialog, so it is opened again for each bucket. Both groups are clicked every
    // time, which keeps the previous bucket's choice from carrying over.
    view.FilterBtEvent();
    ASSERT_TRUE(dialog->isVisible());
    dialog->SizeOption(b.sizeOption)->click();
    dialog->TimeOption(b.timeOption)->click();
    dialog->OKFilterBt()->click();
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(settled(b.expected), 30000);
    // The size has to be translated from option to code, while the time option's index is its
    // code.
    EXPECT_EQ(list.eFilterSize(), NSFilterWindow::SizeCodeAt(b.sizeOption));
    EXPECT_EQ(list.eFilterTime(), b.timeOption);
  }
  view.FilterBtEvent();
  dialog->RetFilterBt()->click();
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(settled(all), 30000);

  // Sort columns: first click ascending, second descending.
  const auto ordered = [&](auto before) {
    // Looks for a row that belongs strictly before the one above it. Equal neighbours pass, which
    // matters because the small pictures repeat only eight sizes.
    for (int r = 1; r < rows->rowCount(); ++r)
      if (before(rows->fileAt(r), rows->fileAt(r - 1))) return false;
    return true;
  };
  view.SortByColumn(QStringLiteral("FileSize"));
  // A sort leaves the row count unchanged, so the sort code is waited for as well: 3 and 4 are
  // size up and down, 1 and 2 are name up and down.
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(settled(all) && list.eSort() == 3, 30000);
  EXPECT_TRUE(ordered([](const NSFileDataPtr& a, const NSFileDataPtr& b) { return a->FileSize() < b->FileSize(); }));
  view.SortByColumn(QStringLiteral("FileSize"));
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(settled(all) && list.eSort() == 4, 30000);
  EXPECT_TRUE(ordered([](const NSFileDataPtr& a, const NSFileDataPtr& b) { return a->FileSize() > b->FileSize(); }));
  // The large bitmaps are the biggest planted files, so one of them must lead the descending
  // order.
  EXPECT_EQ(rows->fileAt(0)->FileName().right(4), QStringLiteral(".bmp"));
  view.SortByColumn(QStringLiteral("FileName"));
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(settled(all) && list.eSort() == 1, 30000);
  EXPECT_TRUE(ordered([](const NSFileDataPtr& a, const NSFileDataPtr& b) {
    return resultlist::NaturalCompare(a->FileName(), b->FileName()) < 0;
  }));
  view.SortByColumn(QStringLiteral("FileName"));
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(settled(all) && list.eSort() == 2, 30000);
  EXPECT_TRUE(ordered([](const NSFileDataPtr& a, const NSFileDataPtr& b) {
    return resultlist::NaturalCompare(a->FileName(), b->FileName()) > 0;
  }));

  // The grid shows the carved JPEGs' own pictures.
  view.SearchInput()->setText(QStringLiteral(".jpg"));
  view.SearchEvent();
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(settled(matching(QStringLiteral(".jpg"))), 30000);
  view.setPreViewMode(0);
  NSFileThumbPreView* grid = view.FileThumbPreView();
  QApplication::processEvents();
  // Ticks by hand instead of waiting for the grid's timer, which starts the requests for the tiles
  // now visible.
  grid->LoadThumbImageTimeEvent();
  const std::vector<int> visible = grid->VisibleRows();
  ASSERT_FALSE(visible.empty());
  // The visible rows were noted once above, and every one of them must get its picture. Decoding
  // happens outside this process, hence the long limit.
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(std::all_of(visible.begin(), visible.end(), [&](int r) {
    return !grid->Thumbnail(rows->fileAt(r).get()).isNull();
  }), 60000);
  const QImage first = grid->Thumbnail(rows->fileAt(visible.front()).get());
  // The planted JPEGs are 48 to 62 pixels wide, so a thumbnail of 16 or less could not be one of
  // them at its own size.
  EXPECT_GT(first.width(), 16);
  if (const char* shot = std::getenv("TOVREL_SHOT_DIR")) view.grab().save(QString::fromLocal8Bit(shot) + "/browsing-grid.png");
  view.ClearData();
}

}  // namespace
}  // namespace tovrel
