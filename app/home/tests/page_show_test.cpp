// Each wizard page in a window of its own, as a user sees it, in English and Arabic:
// shown, its parts present, every text set and none a raw key. Runs on any platform;
// under Xvfb (the CTest entry app_gui_xvfb) with the real X platform. TOVREL_SHOW_OUT
// names a folder for a picture of each.
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/home/NSSelectScanDiskView.h"
#include "app/home/NSSelectScanFileTypeView.h"
#include "app/home/NSSelectScanModeView.h"
#include "page_support.h"
#include "platform/disks/DiskSource.h"

namespace tovrel {
namespace {

using disks::FakeDiskSource;

// `page` is "disk" or "mode"; any other name builds the file type page. `language` is the number
// given to ScopedLanguage.
struct PageCase {
  const char* page;
  int64_t language;
};

class PageShow : public ::testing::TestWithParam<PageCase> {};

// Builds one page inside a plain window, checks and operates it, then reads all visible texts.
// Just one of the three page pointers is set, and the later checks branch on which one it is.
TEST_P(PageShow, Window) {
  const PageCase c = GetParam();
  // Set before any page is built, so texts chosen in a constructor are already in this language.
  // Being declared before the window, it puts English back only after the window is destroyed.
  page_test::ScopedLanguage language(c.language);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Tovrel Data Recovery"));
  window.resize(1000, 620);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);

  NSDiskManager manager;
  const std::string page = c.page;
  NSSelectScanDiskScrollView* disks = nullptr;
  NSSelectScanModeView* modes = nullptr;
  NSSelectScanFileTypeView* types = nullptr;
  if (page == "disk") {
    auto source = std::make_unique<FakeDiskSource>();
    source->AddDisk("sda", "sda", FakeDiskSource::WholeDisk("sda", 512110190592ULL, "Samsung SSD 860"));
    source->AddDisk("sda1", "sda", FakeDiskSource::Volume("sda1", 500107862016ULL, "ntfs", "ntfs", "Data", "/"));
    source->AddDisk("sda2", "sda", FakeDiskSource::Volume("sda2", 12000000000ULL, "exfat", "ExFAT", "Exchange"));
    // This volume is added before its whole disk sdb, so the page also has to cope with a
    // partition that arrives ahead of its parent.
    source->AddDisk("sdb1", "sdb", FakeDiskSource::Volume("sdb1", 31000000000ULL, "msdos", "MS-DOS (FAT32)",
                                                          "CAMERA-CARD-WITH-A-VERY-LONG-LABEL"));
    source->AddDisk("sdb", "sdb", FakeDiskSource::WholeDisk("sdb", 31900000000ULL, "Card Reader"));
    disks = new NSSelectScanDiskScrollView(&manager, std::move(source));
    // Adding the page to the layout makes it a child of the window, which then deletes it; the
    // same holds for the other two pages.
    layout->addWidget(disks);
  } else if (page == "mode") {
    modes = new NSSelectScanModeView();
    layout->addWidget(modes);
    // An ntfs volume offers all three modes, which the visibility checks below rely on.
    modes->ScanDiskModel(NSDiskModel::Create(FakeDiskSource::Volume("sdz1", 1000000000, "ntfs", "ntfs", "V")));
  } else {
    types = new NSSelectScanFileTypeView();
    layout->addWidget(types);
    types->ShowScanModelSteps(true);
  }
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  if (disks) {
    NSSelectScanDiskView* view = disks->SelectScanDiskView();
    // The cards may appear only as the event loop runs, so the test waits for the three volumes
    // (sda1, sda2, sdb1) before it counts the two whole disks and uses the first card.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->DevicePartitionItem().size() == 3; }));
    EXPECT_EQ(view->DeviceDiskItem().size(), 2u);
    view->DevicePartitionItem().front()->SelectBtEvent();
    EXPECT_EQ(view->SelectedDiskModel(), view->DevicePartitionItem().front()->DiskModel());
    EXPECT_TRUE(view->RefreshBt()->isVisible());
  } else if (modes) {
    for (int mode = 0; mode < 3; ++mode) {
      EXPECT_TRUE(modes->panel(mode).view->isVisible()) << mode;
      EXPECT_FALSE(modes->panel(mode).title->text().isEmpty()) << mode;
    }
    modes->setSelectMode(1);
    EXPECT_EQ(modes->SelectMode(), 1);
  } else {
    for (auto card : {NSSelectScanFileTypeView::All, NSSelectScanFileTypeView::Image, NSSelectScanFileTypeView::Audio,
                      NSSelectScanFileTypeView::Document, NSSelectScanFileTypeView::Video,
                      NSSelectScanFileTypeView::Package, NSSelectScanFileTypeView::Other})
      EXPECT_TRUE(types->card(card)->isVisible()) << card;
    types->AllSelect();
    EXPECT_EQ(types->FileTypeArray().size(), 6);
  }
  // Runs the event loop briefly so that changes from the selection above are painted before the
  // picture is taken.
  QTest::qWait(50);
  const QStringList texts = page_test::VisibleTexts(&window);
  // The window title counts as one text, so at least two must come from the page itself.
  EXPECT_GE(texts.size(), 3) << texts.join(" | ").toStdString();
  // The lookup uses the current interface language, so `language` must still be alive here.
  EXPECT_EQ(page_test::RawKeys(texts), QStringList()) << texts.join(" | ").toStdString();
  page_test::SaveShot(&window, QStringLiteral("page-%1-%2").arg(c.page).arg(c.language));
}

INSTANTIATE_TEST_SUITE_P(Pages, PageShow,
                         ::testing::Values(PageCase{"disk", 0}, PageCase{"disk", 7}, PageCase{"mode", 0},
                                           PageCase{"mode", 7}, PageCase{"filetype", 0}, PageCase{"filetype", 7}),
                         [](const auto& info) {
                           // GoogleTest needs unique names made of letters, digits and
                           // underscores, such as diskArabic. Every language but 7 is named
                           // English, so a third language for the same page would clash with its
                           // English case.
                           return std::string(info.param.page) + (info.param.language == 7 ? "Arabic" : "English");
                         });

}  // namespace
}  // namespace tovrel
