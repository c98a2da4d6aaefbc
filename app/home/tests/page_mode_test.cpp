// The scan-mode page.
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/home/NSSelectScanModeView.h"
#include "app/kit/NSColorExternal.h"
#include "page_support.h"
#include "platform/disks/DiskSource.h"

namespace tovrel {
namespace {

using disks::FakeDiskSource;
using page_test::ScopedLanguage;

// Judges the selection by what the panels look like, never by the page's SelectMode(), so a test
// can compare the two. Returns the index of the panel drawn in the selected colour, or -1 if none
// is. On the way it records a failure when a panel's icon and colour disagree or when a second
// panel looks selected; in that case the later index is returned.
int SelectedPanel(const NSSelectScanModeView& page) {
  int selected = -1;
  for (int mode = 0; mode < 3; ++mode) {
    const auto& p = page.panel(mode);
    const bool on = p.view->backgroundColor() == NSColor::ColorHex("d5eafe");
    EXPECT_EQ(p.selectIcon->imageName(), on ? "Select" : "NoSelect") << mode;
    if (!on) {
      // A panel that is not in the selected colour must have exactly the normal one, so a third
      // colour fails here instead of passing as unselected.
      EXPECT_EQ(p.view->backgroundColor(), NSColor::ColorHex("f5f7f9")) << mode;
    }
    if (on) {
      EXPECT_EQ(selected, -1) << "two panels look selected";
      selected = mode;
    }
  }
  return selected;
}

// Reads isHidden(), the panel's own flag, rather than isVisible(), which would also be false
// whenever the page itself is not shown. The entries are in mode order.
std::vector<bool> Shown(const NSSelectScanModeView& page) {
  return {!page.panel(0).view->isHidden(), !page.panel(1).view->isHidden(), !page.panel(2).view->isHidden()};
}

TEST(ScanModePage, LayoutLeftToRight) {
  ScopedLanguage english(0);
  NSSelectScanModeView page;
  page.show();
  // Qt sends the resize event at once to a visible widget but defers it for a hidden one, so the
  // page is shown first and its geometry can be read straight after this call.
  page.resize(1000, 600);
  EXPECT_EQ(page.StepsView()->geometry(), QRect(20, 20, 960, 50));
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    const auto& p = page.panel(mode);
    // The panels are 930 wide and centred: (1000 - 930) / 2 = 35. Each slot is 130 high, a panel
    // of 100 and a gap of 30, which gives y = 120, 250 and 380.
    EXPECT_EQ(p.view->geometry(), QRect(35, 120 + 130 * mode, 930, 100));
    EXPECT_EQ(p.selectIcon->geometry(), QRect(15, 12, 20, 20));
    EXPECT_EQ(p.title->geometry(), QRect(45, 10, 885, 20));
    EXPECT_EQ(p.subTitle->geometry(), QRect(45, 40, 875, 50));
    EXPECT_EQ(p.button->geometry(), QRect(0, 0, 930, 100));
    EXPECT_TRUE(p.title->alignment() & Qt::AlignLeft);
    EXPECT_TRUE(p.subTitle->alignment() & Qt::AlignLeft);
  }
  EXPECT_EQ(page.panel(0).title->text(), gui::Tr("Mode1Name"));
  EXPECT_EQ(page.panel(2).subTitle->text(), gui::Tr("Mode3Title"));
  EXPECT_EQ(page.StepsText(1)->text(), gui::Tr("ScanModeTitle"));
  // Header: images at 15, 320, 625; captions at 60, 385, 690; the mark at 305.
  EXPECT_EQ(page.StepsImage(0)->geometry(), QRect(15, 0, 320, 50));
  EXPECT_EQ(page.StepsImage(1)->geometry().x(), 320);
  EXPECT_EQ(page.StepsImage(2)->geometry().x(), 625);
  EXPECT_EQ(page.StepsText(0)->geometry(), QRect(60, 15, 230, 20));
  EXPECT_EQ(page.StepsText(1)->geometry(), QRect(385, 15, 225, 20));
  EXPECT_EQ(page.StepsText(2)->geometry(), QRect(690, 15, 225, 20));
  EXPECT_EQ(page.SelectBoxImage()->geometry().x(), 305);
  EXPECT_EQ(page.StepsImage(0)->imageName(), "selectDisk_2");
  EXPECT_EQ(page.StepsImage(2)->imageName(), "selectFileType_1");

  // Wider and narrower: centred, vertical places unchanged.
  for (int width : {1400, 960}) {
    // At 1400 the header starts at x = 220 and the panels at 235; at 960 they start at 0 and 15.
    // The height of 300 ends above the third panel's y of 380, so vertical places must not depend
    // on the page's height.
    page.resize(width, 300);
    EXPECT_EQ(page.StepsView()->geometry(), QRect((width - 960) / 2, 20, 960, 50));
    EXPECT_EQ(page.panel(2).view->geometry(), QRect((width - 930) / 2, 380, 930, 100));
  }
}

TEST(ScanModePage, LayoutRightToLeft) {
  NSSelectScanModeView page;
  page.show();
  page.resize(1000, 600);
  {
    // Lives only to the end of this block, where its destructor sets English again. The page
    // already exists, so it is told of each change through UpdateLanguage().
    ScopedLanguage arabic(7);
    page.UpdateLanguage();
    // The outer steps swap places (15 and 625) while the middle one stays at 320, the centre of
    // the 960 wide header: (960 - 320) / 2.
    EXPECT_EQ(page.StepsImage(0)->geometry().x(), 625);
    EXPECT_EQ(page.StepsText(0)->geometry().x(), 690);
    EXPECT_EQ(page.SelectBoxImage()->geometry().x(), 640);
    EXPECT_EQ(page.StepsImage(1)->geometry().x(), 320);
    EXPECT_EQ(page.StepsText(1)->geometry().x(), 385);
    EXPECT_EQ(page.StepsImage(2)->geometry().x(), 15);
    EXPECT_EQ(page.StepsText(2)->geometry().x(), 60);
    // Mirrored step pictures.
    EXPECT_EQ(page.StepsImage(0)->image(), PageImage("selectDisk_2").mirrored(true, false));
    for (int mode = 0; mode < 3; ++mode) {
      const auto& p = page.panel(mode);
      // Mirrored inside the 930 wide panel: 930 - 15 - 20 = 895.
      EXPECT_EQ(p.selectIcon->geometry(), QRect(895, 12, 20, 20));
      EXPECT_EQ(p.title->geometry(), QRect(10, 10, 870, 20));
      EXPECT_EQ(p.subTitle->geometry(), QRect(10, 40, 870, 50));
      EXPECT_TRUE(p.title->alignment() & Qt::AlignRight);
      EXPECT_TRUE(p.subTitle->alignment() & Qt::AlignRight);
    }
  }
  page.UpdateLanguage();  // back to left to right
  EXPECT_EQ(page.StepsImage(0)->geometry().x(), 15);
  EXPECT_EQ(page.panel(0).selectIcon->geometry().x(), 15);
  EXPECT_TRUE(page.panel(0).title->alignment() & Qt::AlignLeft);
  EXPECT_EQ(page.StepsImage(0)->image(), PageImage("selectDisk_2"));
}

TEST(ScanModePage, ClicksSelectExactlyOnePanel) {
  NSSelectScanModeView page;
  page.show();
  page.resize(1000, 600);
  QSignalSpy changes(&page, &NSSelectScanModeView::SelectModeChanged);
  EXPECT_EQ(page.SelectMode(), 0);
  EXPECT_EQ(SelectedPanel(page), 0);
  // The second click on panel 1 repeats the current choice, and the last one returns to the
  // starting mode.
  const struct {
    int panel;
    int64_t mode;
  } clicks[] = {{1, 1}, {1, 1}, {2, 2}, {0, 0}};
  for (const auto& c : clicks) {
    QTest::mouseClick(page.panel(c.panel).button, Qt::LeftButton, {}, QPoint(600, 80));
    EXPECT_EQ(page.SelectMode(), c.mode);
    EXPECT_EQ(SelectedPanel(page), c.panel);
  }
  // Four clicks give four signals: clicking the panel that is already selected announces the mode
  // again.
  EXPECT_EQ(changes.count(), 4);
  EXPECT_EQ(changes.last()[0].toLongLong(), 0);
  // A mode without a panel of its own is stored unchanged, while the middle panel is the one drawn
  // as selected.
  page.setSelectMode(5);
  EXPECT_EQ(page.SelectMode(), 5);
  EXPECT_EQ(SelectedPanel(page), 1);
}

TEST(ScanModePage, OfferedModesFollowTheDisk) {
  NSSelectScanModeView page;
  page.show();
  page.resize(1000, 600);
  const struct {
    const char* kind;
    std::vector<bool> shown;
    int64_t mode;
  } cases[] = {
      {"ntfs", {true, true, true}, 0},  {"exfat", {true, true, true}, 0}, {"msdos", {true, true, true}, 0},
      {"hfs", {false, true, false}, 1}, {"apfs", {false, true, false}, 1}, {"", {false, true, false}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Starts each case from mode 2, which no case expects, so the mode read below must have been
    // set by ScanDiskModel(). For ntfs it goes from 2 to 0, for hfs from 2 to 1.
    page.setSelectMode(2);
    const auto disk = NSDiskModel::Create(FakeDiskSource::Volume("sdz1", 1000000000, c.kind, c.kind, "V"));
    // Stops before a null model could reach the page, where it would give the same result as the
    // hfs, apfs and empty kinds.
    ASSERT_TRUE(disk);
    page.ScanDiskModel(disk);
    EXPECT_EQ(Shown(page), c.shown);
    EXPECT_EQ(page.SelectMode(), c.mode);
    EXPECT_EQ(SelectedPanel(page), static_cast<int>(c.mode));
    EXPECT_EQ(page.panel(1).view->geometry().y(), 250);  // hidden panels keep their slots
  }
  page.ScanDiskModel(nullptr);
  EXPECT_EQ(Shown(page), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(page.SelectMode(), 1);
}

}  // namespace
}  // namespace tovrel
