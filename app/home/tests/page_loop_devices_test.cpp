// The disk page over the system's disks: a picked loop device keeps its card, its model
// and its pick while other loop devices are attached and detached beside it (each
// attachment is a block uevent that makes the monitor rescan every disk). Needs root and
// loop devices.
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/home/NSSelectScanDiskView.h"
#include "platform/disks/tests/LoopSupport.h"
#include "tests/fixtures/QtTestApplication.h"

namespace tovrel {
namespace {

namespace t = disks::testing;

// The device card of `loop` over the image `image`: other programs attach loop devices
// too, and a card of the same device name may still be that of an image detached since.
NSDiskItemView* CardOf(const NSSelectScanDiskView& page, const t::LoopDevice& loop, const std::string& image) {
  const std::string media = std::filesystem::path(image).filename().string();
  for (NSDiskItemView* card : page.DeviceDiskItem())
    if (card->DiskModel()->DAMediaBSDName() == loop.name() && card->DiskModel()->DAMediaName() == media) return card;
  return nullptr;
}

TEST(DiskPageLoopDevices, APickedDiskKeepsItsCardAndPickWhileOtherDevicesComeAndGo) {
  if (!t::LoopDevicesAvailable()) GTEST_SKIP() << "needs root and loop devices";
  t::TempDir dir;
  const std::string picked = dir.UniqueFile(".img");
  const std::string other = dir.UniqueFile("-other.img");
  ASSERT_TRUE(t::MakeSparseFile(picked, 64 << 20));
  ASSERT_TRUE(t::MakeSparseFile(other, 16 << 20));

  NSDiskManager manager;
  NSSelectScanDiskView page(&manager, nullptr);
  page.resize(820, 600);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

  t::LoopDevice loop;
  ASSERT_TRUE(loop.Attach(picked, /*readOnly=*/true));
  TOVREL_TRY_VERIFY(CardOf(page, loop, picked));
  QPointer<NSDiskItemView> card = CardOf(page, loop, picked);
  const NSDiskModelPtr model = card->DiskModel();
  card->SelectBtEvent();
  ASSERT_EQ(page.HighlightedDiskModel(), model);

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    t::LoopDevice beside;
    ASSERT_TRUE(beside.Attach(other, /*readOnly=*/round % 2 == 0));
    TOVREL_TRY_VERIFY(CardOf(page, beside, other));
    beside.Detach();
    TOVREL_TRY_VERIFY(!CardOf(page, beside, other));
    EXPECT_TRUE(card) << "the picked disk's card was made anew";
    EXPECT_EQ(CardOf(page, loop, picked), card.data());
    EXPECT_EQ(page.HighlightedDiskModel(), model) << "the pick was lost";
    EXPECT_EQ(page.SelectedDiskModel(), model);
    const auto all = manager.AllDiskList();
    EXPECT_NE(std::find(all.begin(), all.end(), model), all.end()) << "the picked disk was announced again";
  }
}

// The picked image is detached and another one that reads the same (its bytes and its
// file's name) is attached under the same loop device before the page hears of either:
// the card no longer stands for the disk that was picked, so it is not picked any more.
TEST(DiskPageLoopDevices, AnotherImageUnderThePickedDevicesNameIsNotPicked) {
  if (!t::LoopDevicesAvailable()) GTEST_SKIP() << "needs root and loop devices";
  t::TempDir dir;
  const std::string name = std::filesystem::path(dir.UniqueFile(".img")).filename().string();
  std::filesystem::create_directory(dir.path() + "/a");
  std::filesystem::create_directory(dir.path() + "/b");
  const std::string picked = dir.path() + "/a/" + name, other = dir.path() + "/b/" + name;
  ASSERT_TRUE(t::MakeSparseFile(picked, 32 << 20));
  ASSERT_TRUE(t::MakeSparseFile(other, 32 << 20));

  NSDiskManager manager;
  NSSelectScanDiskView page(&manager, nullptr);
  page.resize(820, 600);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

  // Other programs attach loop devices too: the freed name may be taken in between.
  for (int attempt = 0;; ++attempt) {
    t::LoopDevice loop;
    ASSERT_TRUE(loop.Attach(picked, /*readOnly=*/true));
    TOVREL_TRY_VERIFY(CardOf(page, loop, picked));
    NSDiskItemView* card = CardOf(page, loop, picked);
    const NSDiskModelPtr model = card->DiskModel();
    card->SelectBtEvent();
    ASSERT_EQ(page.HighlightedDiskModel(), model);

    // Both changes happen while the page's loop does not run: it reads them in one pass.
    const std::string device = loop.path();
    loop.Detach();
    if (!fixtures::RunStep({"losetup", "--read-only", device, other}).ok()) {
      ASSERT_LT(attempt, 5) << device << " was taken each time";
      TOVREL_TRY_VERIFY(!page.HighlightedDiskModel());
      continue;
    }
    SCOPED_TRACE(device);
    // The card of the other image shows, and it is not the picked one.
    const bool replaced = QTest::qWaitFor([&] {
      for (NSDiskItemView* c : page.DeviceDiskItem())
        if (c->DiskModel()->DAMediaBSDName() == device.substr(5) && c->DiskModel() != model) return true;
      return false;
    }, 5000);
    (void)fixtures::RunStep({"losetup", "--detach", device});
    EXPECT_TRUE(replaced) << "the picked card still stands for the device's new image";
    EXPECT_FALSE(page.HighlightedDiskModel());
    EXPECT_FALSE(page.SelectedDiskModel());
    break;
  }
}

}  // namespace
}  // namespace tovrel
