// The home window over made-up disks and a recording scan session: the wizard's way to
// each scan, the questions, the tool-bar buttons and the layout in both directions.
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

#include "app/core/NSTools.h"
#include "app/core/ScanRecord.h"
#include "app/home/NSHomeWindowController.h"
#include "app/home/NSScanRangeSetWindow.h"
#include "app/home/NSSelectScanDiskView.h"
#include "app/home/NSSelectScanFileTypeView.h"
#include "app/home/NSSelectScanModeView.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"
#include "app/kit/NSIOScanFileRecordWindow.h"
#include "home_support.h"
#include "page_support.h"
#include "platform/disks/DiskSource.h"

namespace tovrel {
namespace {

using disks::FakeDiskSource;
using home_test::AnswerNextModal;
using home_test::OpenBox;
using home_test::SessionLog;

constexpr uint64_t kVolumeSize = 64ull << 20;

// A home window over one made-up volume, with every end of the program counted.
class HomeWindowTest : public ::testing::Test {
 protected:
  void Make(const std::string& kind, const std::string& type, int32_t readState = 1, uint64_t blockSize = 512) {
    m_home.reset();
    // Autosaved records are looked for in a home of the test's own.
    NSTools::shareInstance()->setHomePathForTesting(m_homeDir.path());
    m_manager = std::make_unique<NSDiskManager>();
    m_log = std::make_shared<SessionLog>();
    auto source = std::make_unique<FakeDiskSource>();
    source->AddDisk("sdz", "sdz", FakeDiskSource::WholeDisk("sdz", kVolumeSize + 1048576, "Test Disk"));
    auto volume = FakeDiskSource::Volume("sdz1", kVolumeSize, kind, type, "CARD");
    volume["DAMediaBlockSize"] = blockSize;
    source->AddDisk("sdz1", "sdz", volume);
    auto* raw = source.release();
    m_home = std::make_unique<NSHomeWindowController>(home_test::FakeSessions(m_log), [this, raw] {
      return new NSSelectScanDiskScrollView(m_manager.get(), std::unique_ptr<FakeDiskSource>(raw));
    });
    m_home->setOrderlyEnd([this] { ++m_ends; });
    m_home->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_home->window()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !DiskPage()->DevicePartitionItem().empty(); }));
    for (NSDiskItemView* card : DiskPage()->DevicePartitionItem()) card->DiskModel()->setReadState(readState);
  }
  void TearDown() override {
    while (QMessageBox* box = OpenBox()) box->done(0);
    m_home.reset();
    m_manager.reset();
    NSTools::shareInstance()->setHomePathForTesting(QString());
  }

  NSSelectScanDiskView* DiskPage() { return m_home->SelectScanDiskScrollView()->SelectScanDiskView(); }
  void PickVolume() { DiskPage()->DevicePartitionItem().front()->SelectBtEvent(); }
  // Clicks a tool-bar button, which must be showing.
  void Click(QPushButton* button) {
    ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Lets the slides and the delayed button end.
  void Settle() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_home->isSwitching(); }, 10000));
    QTest::qWait(10);
  }
  // Page 0 → 1 → 2 with the given mode (when the mode page shows).
  void ToFileTypes(int64_t mode) {
    PickVolume();
    Click(m_home->NextBt());
    Settle();
    if (m_home->eScanViewType() == 1) {
      m_home->SelectScanModeView()->setSelectMode(mode);
      Click(m_home->NextBt());
      Settle();
    }
    ASSERT_EQ(m_home->eScanViewType(), 2);
  }
  QStringList VisibleLargeButtons() {
    QStringList names;
    for (QPushButton* b : {m_home->NextBt(), m_home->ScanBt(), m_home->RecvoeryBt(), m_home->StopScanBt()})
      if (b->isVisible()) names << b->objectName();
    return names;
  }

  std::unique_ptr<NSDiskManager> m_manager;
  std::shared_ptr<SessionLog> m_log;
  std::unique_ptr<NSHomeWindowController> m_home;
  int m_ends = 0;
  QTemporaryDir m_homeDir;
};

// Each mode reaches the scan-result page's own start with the picked disk and categories.
TEST_F(HomeWindowTest, ScanButtonStartsTheChosenScanOnThePickedDisk) {
  struct Row {
    const char* kind;
    const char* type;
    int64_t mode;
    bool dropImages;
    std::string call;
  };
  const std::string range = "range=0.." + std::to_string(kVolumeSize);
  const Row rows[] = {
      {"msdos", "MS-DOS (FAT32)", 0, false,
       "delete sdz1 root=CARD/ kind=msdos type=MS-DOS (FAT32) IMAGE,DOCUMENT,PACKAGE,AUDIO,VIDEO,OTHER"},
      {"ntfs", "ntfs", 2, true, "formatted sdz1 root=CARD/ kind=ntfs type=ntfs DOCUMENT,PACKAGE,AUDIO,VIDEO,OTHER"},
      {"exfat", "ExFAT", 1, true, "deep sdz1 root=CARD/ read=512 scan=512 " + range + " DOCUMENT,PACKAGE,AUDIO,VIDEO,OTHER"},
      // A kind with the deep scan only skips the mode page.
      {"hfs", "Mac OS Extended", 0, false,
       "deep sdz1 root=CARD/ read=512 scan=512 " + range + " IMAGE,DOCUMENT,PACKAGE,AUDIO,VIDEO,OTHER"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    Make(row.kind, row.type);
    ToFileTypes(row.mode);
    auto* page = m_home->SelectScanFileTypeView();
    EXPECT_EQ(page->isScanModelStepsShown(), std::string(row.kind) != "hfs");
    EXPECT_EQ(m_home->ScanRangeBt()->isVisible(), row.mode == 1 || std::string(row.kind) == "hfs");
    if (row.dropImages) page->card(NSSelectScanFileTypeView::Image)->SelectBtEvent();
    EXPECT_EQ(VisibleLargeButtons(), QStringList{"ScanBt"});
    Click(m_home->ScanBt());
    EXPECT_EQ(m_home->eScanViewType(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_home->RecvoeryBt()->isVisible(); }));
    Settle();
    ASSERT_EQ(m_log->calls.size(), 1u);
    EXPECT_EQ(m_log->calls[0], row.call);
    EXPECT_EQ(m_home->ScanFileNum(), 3u);
    EXPECT_EQ(m_home->ScanFileNumTitle()->text(), QStringLiteral("Files found: 3"));
    // The scan ended: Recover in the large place (Stop does not come back), home and save shown.
    EXPECT_EQ(VisibleLargeButtons(), QStringList{"RecvoeryBt"});
    EXPECT_TRUE(m_home->BackHomeBt()->isVisible());
    EXPECT_TRUE(m_home->SaveScanBt()->isVisible());
    EXPECT_TRUE(m_home->ScanFileView()->isVisible());
    EXPECT_FALSE(m_home->SelectScanFileTypeView()->isVisible());
    TearDown();
  }
}

TEST_F(HomeWindowTest, ScanWithNoCategoryAsksForOneAndStays) {
  Make("msdos", "MS-DOS (FAT32)");
  ToFileTypes(0);
  m_home->SelectScanFileTypeView()->card(NSSelectScanFileTypeView::All)->SelectBtEvent();
  ASSERT_TRUE(m_home->SelectScanFileTypeView()->FileTypeArray().isEmpty());
  Click(m_home->ScanBt());
  QMessageBox* box = OpenBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->informativeText(), QStringLiteral("Please select at least one file type to recover."));
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  home_test::Answer(box, 0);
  Settle();
  EXPECT_EQ(m_home->eScanViewType(), 2);
  EXPECT_TRUE(m_log->calls.empty());
  EXPECT_EQ(m_home->ScanFileNum(), 0u);
  EXPECT_EQ(m_home->SelectFileNum(), 0u);
  EXPECT_EQ(VisibleLargeButtons(), QStringList{"ScanBt"});
}

TEST_F(HomeWindowTest, NextRefusesWithoutADiskAndForADiskThatDoesNotOpen) {
  Make("ntfs", "ntfs", 4);
  Click(m_home->NextBt());
  QMessageBox* box = OpenBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->informativeText(), QStringLiteral("Please select a disk to recover first."));
  home_test::Answer(box, 0);
  PickVolume();
  Click(m_home->NextBt());
  box = OpenBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->informativeText(), QStringLiteral("The disk cannot be opened. Check its connection and try again."));
  home_test::Answer(box, 0);
  Settle();
  EXPECT_EQ(m_home->eScanViewType(), 0);
}

// A refresh or a language change rebuilds the cards and none shows the picked look:
// Next then asks for a disk instead of going on with the one picked before.
TEST_F(HomeWindowTest, NextActsOnTheHighlightedCardOnly) {
  const std::pair<const char*, std::function<void()>> rows[] = {
      {"Refresh", [this] { QTest::mouseClick(DiskPage()->RefreshBt(), Qt::LeftButton); }},
      {"LanguageChange", [this] { m_home->UpdateLanguage(); }},
  };
  for (const auto& [name, unpick] : rows) {
    SCOPED_TRACE(name);
    Make("ntfs", "ntfs");
    PickVolume();
    EXPECT_TRUE(DiskPage()->HighlightedDiskModel());
    unpick();
    ASSERT_FALSE(DiskPage()->DevicePartitionItem().empty());
    for (NSDiskItemView* card : DiskPage()->DevicePartitionItem()) card->DiskModel()->setReadState(1);
    EXPECT_FALSE(DiskPage()->HighlightedDiskModel());
    Click(m_home->NextBt());
    QMessageBox* box = OpenBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->informativeText(), QStringLiteral("Please select a disk to recover first."));
    home_test::Answer(box, 0);
    Settle();
    EXPECT_EQ(m_home->eScanViewType(), 0);
    // Picked again, it is scanned.
    PickVolume();
    Click(m_home->NextBt());
    Settle();
    EXPECT_EQ(m_home->eScanViewType(), 1);
    EXPECT_EQ(m_home->ScanDiskModel(), DiskPage()->DevicePartitionItem().front()->DiskModel());
  }
}

// The picked disk is unplugged on the mode page or the file-type page: the start is
// refused with the message, the list is shown anew, and Back leads home.
TEST_F(HomeWindowTest, ADiskThatVanishedAfterItWasPickedIsNotScanned) {
  for (const bool onModePage : {true, false}) {
    SCOPED_TRACE(onModePage ? "mode page" : "file-type page");
    Make("ntfs", "ntfs");
    if (onModePage) {
      PickVolume();
      Click(m_home->NextBt());
      Settle();
    } else {
      ToFileTypes(0);
    }
    m_manager->RemoveDiskModel("sdz1");
    EXPECT_TRUE(DiskPage()->DevicePartitionItem().empty());
    Click(onModePage ? m_home->NextBt() : m_home->ScanBt());
    QMessageBox* box = OpenBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->informativeText(), QStringLiteral("The disk cannot be opened. Check its connection and try again."));
    home_test::Answer(box, 0);
    Settle();
    EXPECT_EQ(m_home->eScanViewType(), onModePage ? 1 : 2);
    EXPECT_TRUE(m_log->calls.empty());
    EXPECT_FALSE(m_home->StopScanBt()->isVisible());
    // The disk comes back: it is listed again, and the way back leads to it.
    NSDiskModelPtr back = NSDiskModel::Create(FakeDiskSource::Volume("sdz1", kVolumeSize, "ntfs", "ntfs", "CARD"));
    back->setReadState(1);
    m_manager->AddDiskModel(back);
    EXPECT_EQ(DiskPage()->DevicePartitionItem().size(), 1u);
    if (!onModePage) {
      Click(m_home->BackSelectScanModeBt());
      Settle();
    }
    Click(m_home->BackSelectScanDiskBt());
    Settle();
    EXPECT_EQ(m_home->eScanViewType(), 0);
    ToFileTypes(0);
    Click(m_home->ScanBt());
    Settle();
    ASSERT_EQ(m_log->calls.size(), 1u);
    EXPECT_EQ(m_log->calls[0].rfind("delete sdz1 ", 0), 0u) << m_log->calls[0];
  }
}

// The range window shows the range the scan covers in the picked disk's own blocks: a
// typed start is rounded down and a typed end up to them (the shared window is opened
// for a disk of 4096-byte blocks first, then for one of 512).
TEST_F(HomeWindowTest, RangeWindowRoundsToThePickedDisksBlocks) {
  struct Row {
    uint64_t block;
    const char* start;
    const char* end;
  };
  const Row rows[] = {{4096, "0.999424 MB", "60.002304 MB"}, {512, "0.999936 MB", "60.000256 MB"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.block);
    Make("exfat", "ExFAT", 1, row.block);
    ToFileTypes(1);
    Click(m_home->ScanRangeBt());
    NSScanRangeSetWindow* window = NSScanRangeSetWindow::shareInstance();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    for (auto [field, text] : {std::pair{window->StartPointInput(), "1"}, std::pair{window->EndPointInput(), "60"}}) {
      field->selectAll();
      QTest::keyClicks(field, QString::fromLatin1(text));
      QTest::keyClick(field, Qt::Key_Return);
    }
    EXPECT_EQ(window->StartPointText()->text().toStdString(), row.start);
    EXPECT_EQ(window->EndPointText()->text().toStdString(), row.end);
    window->OKBt()->click();
    Click(m_home->ScanBt());
    ASSERT_EQ(m_log->calls.size(), 1u);
    EXPECT_NE(m_log->calls[0].find(" scan=" + std::to_string(row.block) + " range=1000000..60000000 "), std::string::npos)
        << m_log->calls[0];
  }
}

TEST_F(HomeWindowTest, BackButtonsAndRangeResetOnEveryEntry) {
  Make("ntfs", "ntfs");
  ToFileTypes(1);
  EXPECT_EQ(m_home->DeepScanEndPoint(), static_cast<int64_t>(kVolumeSize));
  m_home->setDeepScanRange(4096, 8192);
  Click(m_home->BackSelectScanModeBt());
  Settle();
  EXPECT_EQ(m_home->eScanViewType(), 1);
  EXPECT_TRUE(m_home->SelectScanModeView()->isVisible());
  EXPECT_FALSE(m_home->SelectScanFileTypeView()->isVisible());
  // Back on the mode page the disk's first mode is chosen again.
  EXPECT_EQ(m_home->SelectScanModeView()->SelectMode(), 1);
  m_home->SelectScanModeView()->setSelectMode(0);
  Click(m_home->NextBt());
  Settle();
  EXPECT_EQ(m_home->DeepScanStartPoint(), 0);
  EXPECT_EQ(m_home->DeepScanEndPoint(), static_cast<int64_t>(kVolumeSize));
  EXPECT_FALSE(m_home->ScanRangeBt()->isVisible());
  Click(m_home->BackSelectScanModeBt());
  Settle();
  Click(m_home->BackSelectScanDiskBt());
  Settle();
  EXPECT_EQ(m_home->eScanViewType(), 0);
  EXPECT_TRUE(m_home->SelectScanDiskScrollView()->isVisible());
  EXPECT_TRUE(m_home->InputScanBt()->isVisible());
  EXPECT_EQ(VisibleLargeButtons(), QStringList{"NextBt"});
  // Asking for the page that shows changes nothing.
  m_home->setEScanViewType(0);
  EXPECT_EQ(VisibleLargeButtons(), QStringList{"NextBt"});
}

TEST_F(HomeWindowTest, RunningScanShowsStopUntilStoppedThenRecover) {
  Make("msdos", "MS-DOS (FAT32)");
  m_log->finishAtOnce = false;
  m_log->files = 0;
  ToFileTypes(0);
  Click(m_home->ScanBt());
  Settle();
  EXPECT_EQ(VisibleLargeButtons(), QStringList{"StopScanBt"});
  EXPECT_FALSE(m_home->BackHomeBt()->isVisible());
  Click(m_home->StopScanBt());
  QMessageBox* box = OpenBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->informativeText(), QStringLiteral("A scan is running. Stop it?"));
  home_test::Answer(box, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_home->BackHomeBt()->isVisible(); }));
  EXPECT_EQ(VisibleLargeButtons(), QStringList{"RecvoeryBt"});
  // Nothing found: home without a question, the session dropped, Next at once.
  Click(m_home->BackHomeBt());
  EXPECT_EQ(m_home->eScanViewType(), 0);
  EXPECT_EQ(m_log->alive, 0);
  EXPECT_TRUE(m_home->SelectScanDiskScrollView()->isVisible());
  EXPECT_EQ(VisibleLargeButtons(), QStringList{"NextBt"});
  EXPECT_FALSE(m_home->ScanFileView()->isVisible());
}

// A disk picked, scanned and stopped, then Home while other disks come and go: the card
// that shows the picked look is the chosen disk's, and Next goes on with it. When the
// chosen disk itself went and another disk came under its name, no card is picked and
// Next asks for one.
TEST_F(HomeWindowTest, HomeAfterAScanKeepsTheChosenDiskWhileOthersComeAndGo) {
  for (const bool chosenReplaced : {false, true}) {
    SCOPED_TRACE(chosenReplaced ? "the chosen disk replaced" : "other disks come and go");
    Make("msdos", "MS-DOS (FAT32)");
    m_log->finishAtOnce = false;
    m_log->files = 0;
    ToFileTypes(0);
    const NSDiskModelPtr chosen = m_home->ScanDiskModel();
    ASSERT_TRUE(chosen);
    Click(m_home->ScanBt());
    Settle();
    // Others come and go while the scan runs and after it stopped.
    const auto comeAndGo = [&](const std::string& name) {
      NSDiskModelPtr other = NSDiskModel::Create(FakeDiskSource::Volume(name, kVolumeSize, "ntfs", "ntfs", "OTHER"));
      other->setReadState(1);
      m_manager->AddDiskModel(other);
      m_manager->AddDiskModel(NSDiskModel::Create(FakeDiskSource::Volume(name + "x", kVolumeSize, "exfat", "exfat", "X")));
      m_manager->RemoveDiskModel(name);
    };
    comeAndGo("sdy1");
    Click(m_home->StopScanBt());
    home_test::Answer(OpenBox(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_home->BackHomeBt()->isVisible(); }));
    comeAndGo("sdw1");
    if (chosenReplaced) {
      m_manager->RemoveDiskModel("sdz1");
      NSDiskModelPtr again = NSDiskModel::Create(FakeDiskSource::Volume("sdz1", kVolumeSize, "msdos", "MS-DOS (FAT32)", "CARD"));
      again->setReadState(1);
      m_manager->AddDiskModel(again);
    }
    Click(m_home->BackHomeBt());
    Settle();
    ASSERT_EQ(m_home->eScanViewType(), 0);
    comeAndGo("sdv1");
    int picked = 0;
    for (const auto* list : {&DiskPage()->DevicePartitionItem(), &DiskPage()->DeviceDiskItem()})
      for (NSDiskItemView* card : *list) picked += card->backgroundColor() == NSColor::ColorHex("d5eafe");
    Click(m_home->NextBt());
    if (chosenReplaced) {
      EXPECT_EQ(picked, 0);
      EXPECT_FALSE(DiskPage()->HighlightedDiskModel());
      QMessageBox* box = OpenBox();
      ASSERT_TRUE(box);
      EXPECT_EQ(box->informativeText(), QStringLiteral("Please select a disk to recover first."));
      home_test::Answer(box, 0);
      Settle();
      EXPECT_EQ(m_home->eScanViewType(), 0);
    } else {
      EXPECT_EQ(picked, 1);
      EXPECT_EQ(DiskPage()->HighlightedDiskModel(), chosen);
      Settle();
      EXPECT_EQ(m_home->eScanViewType(), 1);
      EXPECT_EQ(m_home->ScanDiskModel(), chosen);
    }
  }
}

TEST_F(HomeWindowTest, BackHomeWithResultsAsks) {
  Make("msdos", "MS-DOS (FAT32)");
  ToFileTypes(0);
  Click(m_home->ScanBt());
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_home->BackHomeBt()->isVisible(); }));
  // Cancel keeps the results.
  auto answer = AnswerNextModal(2);
  Click(m_home->BackHomeBt());
  ASSERT_TRUE(answer->answered);
  EXPECT_EQ(answer->message, QStringLiteral("Back to Home"));
  EXPECT_EQ(answer->informative, QStringLiteral("Save the scan record before going back?"));
  EXPECT_EQ(m_home->eScanViewType(), 3);
  EXPECT_EQ(m_log->alive, 1);
  // "Back to Home" leaves without saving.
  answer = AnswerNextModal(1);
  Click(m_home->BackHomeBt());
  ASSERT_TRUE(answer->answered);
  EXPECT_EQ(m_home->eScanViewType(), 0);
  EXPECT_EQ(m_log->alive, 0);
  // The next scan starts from zero on the same page.
  ToFileTypes(0);
  Click(m_home->ScanBt());
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_home->BackHomeBt()->isVisible(); }));
  EXPECT_EQ(m_log->made, 2);
}

// Closing asks; a second close while the question shows asks nothing more; the end runs once.
TEST_F(HomeWindowTest, ClosingTheWindowAsksOnceAndEndsOnce) {
  Make("msdos", "MS-DOS (FAT32)");
  EXPECT_FALSE(m_home->window()->close());
  ASSERT_TRUE(QTest::qWaitFor([] { return OpenBox() != nullptr; }));
  EXPECT_TRUE(m_home->window()->isVisible());
  QMessageBox* box = OpenBox();
  EXPECT_EQ(box->informativeText(), QStringLiteral("Quit Tovrel Data Recovery?"));
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  m_home->window()->close();
  m_home->QuitApp();
  QTest::qWait(50);
  EXPECT_EQ(home_test::OpenBoxCount(), 1);
  home_test::Answer(box, 1);  // cancel
  QTest::qWait(20);
  EXPECT_EQ(m_ends, 0);
  m_home->QuitApp();
  home_test::Answer(OpenBox(), 0);
  EXPECT_EQ(m_ends, 1);
}

TEST_F(HomeWindowTest, QuitOnTheResultsPageAsksToSaveEvenWithNothingFound) {
  Make("msdos", "MS-DOS (FAT32)");
  m_log->files = 0;
  ToFileTypes(0);
  Click(m_home->ScanBt());
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_home->BackHomeBt()->isVisible(); }));
  auto answer = AnswerNextModal(2);
  m_home->QuitApp();
  ASSERT_TRUE(answer->answered);
  EXPECT_EQ(answer->message, QStringLiteral("Quit Tovrel Data Recovery?"));
  EXPECT_EQ(answer->informative, QStringLiteral("Save the scan record before quitting?"));
  EXPECT_EQ(m_ends, 0);
  EXPECT_EQ(m_home->eScanViewType(), 3);
  answer = AnswerNextModal(1);
  m_home->window()->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer->answered; }));
  EXPECT_EQ(m_ends, 1);
}

// Frames in bottom-left coordinates of each view's parent.
QRectF F(const QWidget* w) { return gui::Frame(w); }

TEST_F(HomeWindowTest, LayoutKeepsTheMarginsAtEverySizeAndMirrors) {
  struct Row {
    int language;
    QSize size;
  };
  const Row rows[] = {{0, {1000, 680}}, {0, {1400, 900}}, {0, {860, 560}}, {7, {1000, 680}}, {7, {1300, 760}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "language " << row.language << " " << row.size.width() << "x"
                                    << row.size.height());
    page_test::ScopedLanguage language(row.language);
    Make("ntfs", "ntfs");
    m_home->UpdateLanguage();
    m_home->window()->resize(row.size);
    QTest::qWait(20);
    const bool rtl = row.language == 7;
    const double W = m_home->View_W(), H = m_home->View_H();
    EXPECT_EQ(F(m_home->NavView()), QRectF(0, H - 45, W, 45));
    EXPECT_EQ(F(m_home->ToolView()), QRectF(0, 0, W, 70));
    const QRectF content = F(m_home->ContentView());
    EXPECT_EQ(content, QRectF(10, 70, W - 20, H - 115));
    EXPECT_EQ(F(m_home->SelectScanDiskScrollView()), QRectF(10, 10, content.width() - 20, content.height() - 20));
    EXPECT_EQ(F(m_home->ScanFileView()).size(), QSizeF(content.width() - 10, content.height() - 10));
    const QRectF next = F(m_home->NextBt());
    EXPECT_EQ(next, QRectF(rtl ? 10 : W - 170, 10, 160, 50));
    const QRectF input = F(m_home->InputScanBt());
    EXPECT_EQ(input.x(), rtl ? W - input.width() - 10 : 10);
    EXPECT_EQ(input.y(), (70 - 32) / 2);
    const QRectF back = F(m_home->BackSelectScanModeBt()), range = F(m_home->ScanRangeBt());
    EXPECT_EQ(rtl ? back.x() - range.right() : range.x() - back.right(), 20);
    const QRectF home = F(m_home->BackHomeBt()), save = F(m_home->SaveScanBt());
    EXPECT_EQ(rtl ? home.x() - save.right() : save.x() - home.right(), 20);
    const QRectF found = F(m_home->ScanFileNumTitle());
    EXPECT_EQ(found.x(), rtl ? next.right() : W - 160 - 350);
    EXPECT_EQ(found.y(), 42);
    EXPECT_EQ(F(m_home->SelectRecoveryFileNumTitle()).y(), 14);
    EXPECT_EQ(bool(m_home->SelectRecoveryFileNumTitle()->alignment() & Qt::AlignRight), rtl);
    const QRectF logo = F(m_home->AppLogo()), name = F(m_home->AppName());
    EXPECT_EQ(rtl, logo.x() > name.x());
    TearDown();
  }
}

// A language change on a shown window retitles and mirrors at once; back again restores.
TEST_F(HomeWindowTest, LanguageChangeRetitlesAndMirrorsTheLiveWindow) {
  Make("ntfs", "ntfs");
  const double W = m_home->View_W();
  EXPECT_EQ(F(m_home->NextBt()).x(), W - 170);
  {
    page_test::ScopedLanguage arabic(7);
    m_home->UpdateLanguage();
    EXPECT_EQ(m_home->NextBt()->text(), QStringLiteral("التالي"));
    EXPECT_EQ(F(m_home->NextBt()).x(), 10);
    EXPECT_EQ(F(m_home->InputScanBt()).right(), W - 10);
    EXPECT_TRUE(m_home->SelectRecoveryFileNumTitle()->alignment() & Qt::AlignRight);
  }
  m_home->UpdateLanguage();
  EXPECT_EQ(m_home->NextBt()->text(), QStringLiteral("Next"));
  EXPECT_EQ(F(m_home->NextBt()).x(), W - 170);
  EXPECT_EQ(F(m_home->InputScanBt()).x(), 10);
}

// The scan-record window, open over the home window, follows a language change too.
TEST_F(HomeWindowTest, LanguageChangeRetitlesTheOpenRecordWindow) {
  Make("ntfs", "ntfs");
  NSIOScanFileRecordWindow* record = NSIOScanFileRecordWindow::shareInstance();
  record->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(record));
  EXPECT_EQ(record->StopBt()->text(), QStringLiteral("Stop"));
  EXPECT_EQ(record->ProgressText()->text(), QStringLiteral("Save Scan Record..."));
  {
    page_test::ScopedLanguage german(5);
    m_home->UpdateLanguage();
    EXPECT_EQ(record->StopBt()->text(), QStringLiteral("Stopp"));
    EXPECT_EQ(record->ProgressText()->text(), QStringLiteral("Scan speichern..."));
  }
  {
    page_test::ScopedLanguage arabic(7);
    m_home->UpdateLanguage();
    EXPECT_EQ(record->StopBt()->text(), QStringLiteral("إيقاف"));
    EXPECT_EQ(record->StopBt()->geometry().x(), 10);
  }
  m_home->UpdateLanguage();
  EXPECT_EQ(record->StopBt()->text(), QStringLiteral("Stop"));
  EXPECT_EQ(record->StopBt()->geometry().right(), record->width() - 11);
  record->close();
}

TEST_F(HomeWindowTest, CountersShowFoundAndSelected) {
  Make("msdos", "MS-DOS (FAT32)");
  m_home->UpdateLanguage();
  EXPECT_EQ(m_home->ScanFileNumTitle()->text(), QStringLiteral("Files found: 0"));
  const QString selected = m_home->SelectRecoveryFileNumTitle()->text();
  EXPECT_TRUE(selected.contains(QStringLiteral("Selected files: "))) << selected.toStdString();
  EXPECT_TRUE(selected.contains(QStringLiteral("color:#ff0000\">0</span>"))) << selected.toStdString();
  EXPECT_TRUE(selected.contains(QStringLiteral("0 bytes"))) << selected.toStdString();
}

// Next offers an autosaved record only for the same disk and scan mode: a record of
// another mode stays, one of another disk goes without a question, "RetScan" deletes it
// and the wizard goes on.
TEST_F(HomeWindowTest, NextOffersOnlyTheRecordOfTheSameDiskAndMode) {
  struct Row {
    const char* name;
    const char* recoveryType;
    const char* kind;
    const char* mediaName;
    int64_t fromPage;  // 0: Next on the disk page (deep records); 1: Next with the deleted-file mode
    bool asked;
    bool kept;
    int64_t page;
  };
  const Row rows[] = {
      {"OtherModeStays", "E_Scan_Depth", "msdos", "CARD", 1, false, true, 2},
      {"OtherKindGoes", "E_Scan_File", "ntfs", "CARD", 1, false, false, 2},
      {"OtherNameGoes", "E_Scan_File", "msdos", "PHONE", 1, false, false, 2},
      {"SameDiskAskedRetScan", "E_Scan_File", "msdos", "CARD", 1, true, false, 2},
      {"DeepOnDiskPageRetScan", "E_Scan_Depth", "msdos", "CARD", 0, true, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Make("msdos", "MS-DOS (FAT32)");
    PickVolume();
    const NSDiskModelPtr disk = m_home->ScanDiskModel();
    ASSERT_TRUE(disk);
    const QString path = scan_record::AutosaveFilePath(NSTools::shareInstance()->SaveRecordCachePath(),
                                                       scan_record::DiskIdentity::Of(*disk));
    plist::Dictionary info = {{"RecoveryType", plist::Value::MakeString(row.recoveryType)},
                              {"VolumeKind", plist::Value::MakeString(row.kind)},
                              {"MediaName", plist::Value::MakeString(row.mediaName)}};
    ASSERT_EQ(scan_record::WriteRecordFile(path.toStdString(), scan_record::MakeRecord(info, {})), "");
    if (row.fromPage == 1) {
      QFile::rename(path, path + ".aside");  // the disk page offers deep records only
      Click(m_home->NextBt());
      Settle();
      QFile::rename(path + ".aside", path);
      m_home->SelectScanModeView()->setSelectMode(0);
    }
    // Answers "RetScan" to a question, if one comes; gone with the row.
    QString asked;
    QTimer answerer;
    answerer.setInterval(20);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box && box->isVisible() && asked.isNull()) {
        asked = box->informativeText();
        home_test::Answer(box, 1);
      }
    });
    answerer.start();
    Click(m_home->NextBt());
    Settle();
    answerer.stop();
    EXPECT_EQ(!asked.isNull(), row.asked);
    // The question names the disk whose record it found.
    if (row.asked) {
      EXPECT_TRUE(asked.startsWith(gui::Tr(QStringLiteral("IsContinue")))) << asked.toStdString();
      EXPECT_TRUE(asked.contains(QStringLiteral("CARD(sdz1)"))) << asked.toStdString();
    }
    EXPECT_EQ(QFile::exists(path), row.kept);
    EXPECT_EQ(m_home->eScanViewType(), row.page);
    QFile::remove(path);
  }
}

// An autosaved record of the picked disk that cannot be read is not silently dropped:
// the user hears why before the wizard goes on to a scan that will replace it.
TEST_F(HomeWindowTest, AnUnreadableAutosaveIsToldBeforeANewScan) {
  const std::string good = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                           "\t<key>DiskInfo</key>\n\t<dict>\n\t\t<key>MediaName</key>\n\t\t<string>CARD</string>\n";
  const struct {
    const char* name;
    std::string text;
    scan_record::ReadFailure why;
  } rows[] = {
      {"Truncated", good, scan_record::ReadFailure::Truncated},
      {"NotXml", "not a record", scan_record::ReadFailure::NotWellFormed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Make("msdos", "MS-DOS (FAT32)");
    PickVolume();
    const NSDiskModelPtr disk = m_home->ScanDiskModel();
    ASSERT_TRUE(disk);
    const QString path = scan_record::AutosaveFilePath(NSTools::shareInstance()->SaveRecordCachePath(),
                                                       scan_record::DiskIdentity::Of(*disk));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(row.text.data(), qint64(row.text.size()));
    file.close();
    QString told;
    QTimer answerer;
    answerer.setInterval(20);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box && box->isVisible() && told.isNull()) {
        told = box->informativeText();
        home_test::Answer(box, 0);
      }
    });
    answerer.start();
    Click(m_home->NextBt());
    Settle();
    answerer.stop();
    EXPECT_EQ(told, gui::Tr(QStringLiteral("自动保存的扫描记录无法读取(%@)，新的扫描将替换它。"))
                        .replace(QStringLiteral("%@"), gui::Tr(scan_record::ReadFailureKey(row.why))));
    EXPECT_EQ(m_home->eScanViewType(), 1);
    QFile::remove(path);
  }
}

// A volume that the system guards and the block-reader helper cannot read: the
// tutorial question at every press, and the page stays.
TEST_F(HomeWindowTest, NextOnAGuardedVolumeAsksForAccessAndStays) {
  Make("hfs", "Mac OS Extended", 3);
  PickVolume();
  for (int press = 0; press < 2; ++press) {
    Click(m_home->NextBt());
    QMessageBox* box = OpenBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->informativeText(), gui::Tr(QStringLiteral("HighSierraTitle")));
    home_test::Answer(box, 1);
    Settle();
    EXPECT_EQ(m_home->eScanViewType(), 0);
  }
}

}  // namespace
}  // namespace tovrel
