// A raw disk end to end, in English and Arabic: a loop device over an image with no
// partition table and no file system shows under Devices, is deep-scanned in a range
// chosen in the range window through the real scan session, and goes away on detach.
// Pictures are planted inside and outside the range; only those inside are found.
// Needs root and loop devices; under Xvfb in the CTest entry app_home_gui_xvfb.
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/core/NSScanDataManager.h"
#include "app/home/NSHomeWindowController.h"
#include "app/home/NSScanRangeSetWindow.h"
#include "app/home/NSSelectScanDiskView.h"
#include "engine/disk/NSDeepScanFileModel.h"
#include "home_support.h"
#include "page_support.h"
#include "platform/disks/tests/LoopSupport.h"
#include "tests/fixtures/QtTestApplication.h"

namespace tovrel {
namespace {

namespace t = disks::testing;

constexpr uint64_t kImageSize = 256ull << 20;
constexpr uint64_t kMiB = 1ull << 20;

// Writes `data` into the image at `offset`.
bool Plant(const std::string& image, uint64_t offset, const std::string& data) {
  std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A picture once the window's last changes have been painted on the screen.
void Shot(QWidget* window, const QString& name) {
  QTest::qWait(50);
  page_test::SaveShot(window, name);
}

class RangeShow : public ::testing::TestWithParam<int64_t> {};

TEST_P(RangeShow, RawLoopDeviceDeepScannedInARange) {
  const char* convert = "/usr/bin/convert-im6.q16";
  if (!t::LoopDevicesAvailable() || ::access(convert, X_OK) != 0) GTEST_SKIP() << "needs root, loop devices, ImageMagick";
  page_test::ScopedLanguage language(GetParam());
  t::TempDir dir;
  const std::string image = dir.UniqueFile(".img");
  ASSERT_TRUE(t::MakeSparseFile(image, kImageSize));
  // PNG pictures of distinct sizes at MiB boundaries; the range is 65 MB … 127 MB, off the
  // disk's 512-byte blocks: the scan covers the blocks around it.
  const uint64_t offsets[] = {16 * kMiB, 80 * kMiB, 120 * kMiB, 160 * kMiB};
  const std::set<uint64_t> inside = {80 * kMiB, 120 * kMiB};
  for (size_t i = 0; i < std::size(offsets); ++i) {
    const std::string png = dir.path() + "/p" + std::to_string(i) + ".png";
    const std::string size = std::to_string(40 + 10 * i) + "x" + std::to_string(30 + 10 * i);
    if (!fixtures::Step({convert, "-size", size, "plasma:fractal", png})) return;
    ASSERT_TRUE(Plant(image, offsets[i], ReadAll(png)));
  }

  NSDiskManager manager;
  NSScanDataManager* session = nullptr;
  NSHomeWindowController home(
      [&session]() -> std::unique_ptr<ScanSession> {
        auto made = std::make_unique<NSScanDataManager>();
        session = made.get();
        return made;
      },
      [&manager] { return new NSSelectScanDiskScrollView(&manager, nullptr); });
  home.setOrderlyEnd([] {});
  home.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(home.window()));
  NSSelectScanDiskView* page = home.SelectScanDiskScrollView()->SelectScanDiskView();

  // How long the card takes is reported, not judged (the figure for a person to read).
  QElapsedTimer clock;
  clock.start();
  t::LoopDevice loop;
  ASSERT_TRUE(loop.Attach(image, /*readOnly=*/true));
  const std::string name = loop.name();
  // Ours: other programs attach and detach loop devices too, and until the monitor has
  // caught up, the card of this device name may still be that of an image detached since.
  // Cards come and go with the monitor's turns of the event loop: looked up again after
  // each wait, never kept across one.
  const std::string mediaName = std::filesystem::path(image).filename().string();
  const auto card = [&]() -> NSDiskItemView* {
    for (NSDiskItemView* c : page->DeviceDiskItem())
      if (c->DiskModel()->DAMediaBSDName() == name && c->DiskModel()->DAMediaName() == mediaName) return c;
    return nullptr;
  };
  TOVREL_TRY_VERIFY(card() != nullptr);
  RecordProperty("card_after_attach_ms", static_cast<int>(clock.elapsed()));
  QPointer<NSDiskItemView> device = card();
  EXPECT_EQ(device->DiskModel()->DAMediaSize(), kImageSize);
  EXPECT_FALSE(device->DiskModel()->DAVolumeKind());
  EXPECT_TRUE(page_test::VisibleTexts(device).join(' ').contains(QString::fromStdString(device->DiskModel()->GetAllSize())));
  Shot(home.window(), QStringLiteral("range-%1-1-devices").arg(GetParam()));

  device = card();
  ASSERT_TRUE(device) << "the card of " << name << " went away";
  device->SelectBtEvent();
  ASSERT_EQ(home.ScanDiskModel(), device->DiskModel());
  home.NextBt()->click();
  TOVREL_TRY_VERIFY(home.eScanViewType() == 2 && !home.isSwitching());
  ASSERT_TRUE(home.ScanRangeBt()->isVisible());
  home.ScanRangeBt()->click();
  QPointer<NSScanRangeSetWindow> window = NSScanRangeSetWindow::shareInstance();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->lTotalMax(), kImageSize);
  EXPECT_EQ(window->EndPointText()->text(), QStringLiteral("268.435456 MB"));
  for (auto [field, text] : {std::pair{window->StartPointInput(), "65"}, std::pair{window->EndPointInput(), "127"}}) {
    field->selectAll();
    QTest::keyClicks(field, QString::fromLatin1(text));
    QTest::keyClick(field, Qt::Key_Return);
  }
  EXPECT_EQ(window->lMinProgress(), 65000000u);
  EXPECT_EQ(window->lMaxProgress(), 127000000u);
  EXPECT_EQ(window->StartPointText()->text(), QStringLiteral("64.999936 MB"));
  EXPECT_EQ(window->EndPointText()->text(), QStringLiteral("127.000064 MB"));
  EXPECT_EQ(page_test::RawKeys(page_test::VisibleTexts(window)), QStringList());
  Shot(window, QStringLiteral("range-%1-2-window").arg(GetParam()));
  window->OKBt()->click();

  home.ScanBt()->click();
  ASSERT_EQ(home.eScanViewType(), 3);
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(home.BackHomeBt()->isVisible() && !home.isSwitching(), 120000);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->StartPoint(), 65000000u);
  EXPECT_EQ(session->EndPoint(), 127000000u);
  std::set<uint64_t> found;
  for (const NSFileDataPtr& file : session->AllScanFileList())
    if (file && file->DeepScanFile()) found.insert(file->DeepScanFile()->Base() + file->DeepScanFile()->Offset());
  EXPECT_EQ(found, inside);
  Shot(home.window(), QStringLiteral("range-%1-3-results").arg(GetParam()));

  clock.restart();
  loop.Detach();
  TOVREL_TRY_VERIFY(card() == nullptr);
  RecordProperty("card_gone_after_detach_ms", static_cast<int>(clock.elapsed()));
}

INSTANTIATE_TEST_SUITE_P(Languages, RangeShow, ::testing::Values(0, 7),
                         [](const auto& info) { return info.param == 7 ? "Arabic" : "English"; });

}  // namespace
}  // namespace tovrel
