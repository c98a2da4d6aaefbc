// The disk page and its cards over a fake disk source.
#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/home/NSSelectScanDiskView.h"
#include "app/kit/NSColorExternal.h"
#include "page_support.h"
#include "platform/disks/DiskSource.h"

namespace tovrel {
namespace {

using disks::FakeDiskSource;
using page_test::ScopedLanguage;

// The header ends at 10 + 25 = 35, and the card heights follow from it: the first row of cards
// starts 15 lower, at 50.
const QRect kPartitionsHeader(10, 10, 150, 25);
// Its y of 20 is a dummy input. The layout must replace it with a position worked out from the
// partition rows and keep only x, width and height, as the check on devicesHeader shows.
const QRect kDevicesHeader(10, 20, 110, 25);

// One row of inputs and expected results. The corner lists are compared one by one while the
// number of cards is checked separately, so a row may name only its first cards.
struct LayoutCase {
  int width, partitions, devices;
  bool showPartitions, showDevices;
  int columns;
  int devicesHeaderY, height;
  std::vector<QPoint> partitionCards;  // first cards' top-left corners
  std::vector<QPoint> deviceCards;
};

// Columns are as many 260 wide cards, 10 apart, as fit between two margins of 10. Width 820 leaves
// 800 = 3 × 260 + 2 × 10, so three fit exactly; 550 leaves 530, exactly two; 549 is one pixel
// short and drops to one column. The devices header sits 40 below the end of the partition rows,
// and the device cards 40 below the top of that header.
TEST(DiskPageLayout, CardsAndSectionsByWidth) {
  const LayoutCase cases[] = {
      // No disks: header bottom 35, section end 50, devices header 90..115, end 130.
      {820, 0, 0, true, true, 3, 90, 130, {}, {}},
      // One volume on one disk.
      {820, 1, 1, true, true, 3, 150, 250, {{10, 50}}, {{10, 190}}},
      // A full row adds 70; one more card starts a row that adds 60.
      {820, 3, 0, true, true, 3, 160, 200, {{10, 50}, {280, 50}, {550, 50}}, {}},
      {820, 4, 0, true, true, 3, 220, 260, {{10, 50}, {280, 50}, {550, 50}, {10, 120}}, {}},
      // 3 × 260 + 2 × 10 = 800 exceeds 790: two columns.
      {810, 3, 0, true, true, 2, 220, 260, {{10, 50}, {280, 50}, {10, 120}}, {}},
      {550, 2, 0, true, true, 2, 160, 200, {{10, 50}, {280, 50}}, {}},
      {549, 2, 0, true, true, 1, 230, 270, {{10, 50}, {10, 120}}, {}},
      // Narrower than one card and its margins: still one column, never zero.
      {200, 3, 1, true, true, 1, 300, 410, {{10, 50}, {10, 120}, {10, 190}}, {{10, 340}}},
      {0, 2, 0, true, true, 1, 230, 270, {{10, 50}, {10, 120}}, {}},
      {-40, 1, 0, true, true, 1, 160, 200, {{10, 50}}, {}},
      // Collapsed partitions: the devices header at 35 + 40.
      {820, 5, 1, false, true, 3, 75, 175, {}, {{10, 115}}},
      // Collapsed devices: the page ends at the devices header's bottom.
      {820, 1, 2, true, false, 3, 150, 175, {{10, 50}}, {}},
  };
  // Traced for width 200 with three volumes and one disk: one column makes each card a full row,
  // so the rows end at 50 + 3 × 70 = 260, the devices header is at 300, its card at 340, and the
  // page ends at 340 + 70 = 410.
  for (const LayoutCase& c : cases) {
    // The rows share the same checks, so a failure is told apart only by these inputs.
    SCOPED_TRACE(testing::Message() << "width " << c.width << " partitions " << c.partitions << " devices "
                                    << c.devices);
    const DiskPageGeometry g = DiskItemAdapterGeometry(c.width, kPartitionsHeader, kDevicesHeader, c.partitions,
                                                       c.devices, c.showPartitions, c.showDevices);
    EXPECT_EQ(g.columns, c.columns);
    // The devices header keeps the x, width and height it was given; just its y depends on the
    // cards above.
    EXPECT_EQ(g.devicesHeader, QRect(10, c.devicesHeaderY, 110, 25));
    EXPECT_EQ(g.height, c.height);
    // A collapsed section yields no rectangles at all, whatever its disk count, rather than empty
    // ones.
    EXPECT_EQ(g.partitionCards.size(), c.showPartitions ? static_cast<size_t>(c.partitions) : 0u);
    EXPECT_EQ(g.deviceCards.size(), c.showDevices ? static_cast<size_t>(c.devices) : 0u);
    for (size_t i = 0; i < c.partitionCards.size(); ++i)
      EXPECT_EQ(g.partitionCards[i], QRect(c.partitionCards[i], QSize(260, 60))) << "partition card " << i;
    for (size_t i = 0; i < c.deviceCards.size(); ++i)
      EXPECT_EQ(g.deviceCards[i], QRect(c.deviceCards[i], QSize(260, 60))) << "device card " << i;
  }
}

// Uses EXPECT because an ASSERT returns without a value and so cannot stand in a function that
// returns one. A failed creation is recorded against the calling test, which then goes on.
NSDiskModelPtr Model(const disks::DiskDescription& d) {
  NSDiskModelPtr model = NSDiskModel::Create(d);
  EXPECT_TRUE(model);
  return model;
}

// Sizes use decimal units with two places: 500107862016 / 10^9 = 500.1078…, shown as 500.11GB. Six
// spaces separate the kind from the sizes, and the flag puts the kind last for right-to-left
// reading.
TEST(DiskCard, KindAndSizeTexts) {
  NSDiskModelPtr ntfs = Model(FakeDiskSource::Volume("sdx1", 500107862016ULL, "ntfs", "ntfs", "Data"));
  ntfs->setMediaFreeSize(12345678901ULL);
  EXPECT_EQ(NSDiskItemView::KindAndSizeText(*ntfs, false), "NTFS      12.35GB/500.11GB");
  EXPECT_EQ(NSDiskItemView::KindAndSizeText(*ntfs, true), "12.35GB/500.11GB      NTFS");
  // Without a free size the text drops both the number and its slash, leaving the total alone.
  ntfs->setMediaFreeSize(std::nullopt);  // unmounted
  EXPECT_EQ(NSDiskItemView::KindAndSizeText(*ntfs, false), "NTFS      500.11GB");
  EXPECT_EQ(NSDiskItemView::KindAndSizeText(*ntfs, true), "500.11GB      NTFS");
  NSDiskModelPtr fat = Model(FakeDiskSource::Volume("sdx2", 31000000000ULL, "msdos", "MS-DOS (FAT32)"));
  // The kind is the upper-cased short name msdos, not the longer description MS-DOS (FAT32).
  EXPECT_EQ(NSDiskItemView::KindAndSizeText(*fat, false), "MSDOS      31.00GB");
  NSDiskModelPtr whole = Model(FakeDiskSource::WholeDisk("sdx", 512110190592ULL, "Samsung SSD"));
  // A whole disk has no file system kind, so there is no separator either, and both directions
  // give the same text.
  EXPECT_EQ(NSDiskItemView::KindAndSizeText(*whole, false), "512.11GB");
  EXPECT_EQ(NSDiskItemView::KindAndSizeText(*whole, true), "512.11GB");
}

// A volume's name is the disk's: its card shows it, and its tool tip, as written.
TEST(DiskCard, VolumeNamesShowAsWritten) {
  NSDiskItemView card;
  card.resize(260, 60);
  card.show();
  // The first two names look like markup, which a Qt label or tool tip interprets when it is left
  // to guess the text format. The last one is ordinary text and must come through unchanged by
  // whatever keeps the others literal.
  for (const char* name : {"<b>BOLD</b> <font color=red>RED</font>", "<img src=zero>", "DATA"}) {
    card.setDiskModel(Model(FakeDiskSource::Volume("sdx1", 1000000, "msdos", "MS-DOS (FAT32)", name)));
    // (shortened in the middle to fit)
    EXPECT_EQ(test::ReadLabel(card.DiskName()), card.DiskName()->text()) << name;
    // The tool tip holds the whole name followed directly by the device name in brackets, so DATA
    // gives DATA(sdx1). The label can be shortened, which is why it is compared with its own text
    // and not with the name.
    EXPECT_EQ(test::ReadGuessed(card.DiskName()->toolTip()), QString::fromUtf8(name) + "(sdx1)") << name;
  }
}

TEST(DiskCard, IconsLayoutClicksAndLongNames) {
  NSDiskItemView card;
  card.show();
  // Resizing after show matters: a visible widget gets its resize event at once, while a hidden
  // one has it held back until it is shown.
  card.resize(260, 60);
  EXPECT_EQ(card.IconImageView()->geometry(), QRect(10, 6, 48, 48));
  // The name starts where the icon ends, 10 + 48 = 58, and stops 10 short of the right edge: 58 +
  // 192 = 250. The type line below it runs to the edge, 58 + 202 = 260.
  EXPECT_EQ(card.DiskName()->geometry(), QRect(58, 8, 192, 22));
  EXPECT_EQ(card.DiskType()->geometry(), QRect(58, 38, 202, 14));
  EXPECT_EQ(card.SelectBt()->geometry(), QRect(0, 0, 260, 60));
  // This is the icon of a card that has no model yet.
  EXPECT_EQ(card.IconImageView()->imageName(), "Disk_Logic_Icon");

  // The system volume and a whole disk get their icons; an icon is never set back.
  auto root = Model(FakeDiskSource::Volume("sdx1", 1000000, "ext4", "ext4", "", "/"));
  // Being mounted at the root directory is what marks this volume as the system one; its name is
  // empty.
  card.setDiskModel(root);
  EXPECT_EQ(card.IconImageView()->imageName(), "Disk_OS_Icon");
  auto whole = Model(FakeDiskSource::WholeDisk("sdx", 2000000));
  card.setDiskModel(whole);
  EXPECT_EQ(card.IconImageView()->imageName(), "Disk_Icon");
  card.setDiskModel(Model(FakeDiskSource::Volume("sdx2", 1000000, "ntfs", "ntfs", "Plain")));
  // The plain volume sets no icon of its own, so the card still shows what the whole disk left. A
  // card reused for another model therefore carries its earlier icon along.
  EXPECT_EQ(card.IconImageView()->imageName(), "Disk_Icon");

  // A click anywhere, over the icon and the labels too, reaches the handler.
  int clicks = 0;
  card.setHandlerSelectDiskModel([&](NSDiskItemView* picked) {
    EXPECT_EQ(picked, &card);
    ++clicks;
  });
  card.show();
  // The points lie on the icon, on the name, on the type line, and in the top right corner beyond
  // the name's last column at 249, where no label lies.
  for (QPoint at : {QPoint(30, 30), QPoint(100, 15), QPoint(200, 45), QPoint(258, 2)}) {
    // childAt returns the topmost child at the point, so this is the check that the button lies
    // over the labels. mouseClick delivers straight to the widget it is given and would not notice
    // a label in the way.
    QWidget* target = card.childAt(at);
    ASSERT_EQ(target, card.SelectBt()) << at.x() << "," << at.y();
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&card, at));
  }
  EXPECT_EQ(clicks, 4);

  // A long name is shortened in the middle.
  auto longName = Model(FakeDiskSource::Volume("sdx3", 1000000, "exfat", "ExFAT",
                                                "BEGINNING-of-a-very-long-volume-name-that-does-not-fit-END"));
  card.setDiskModel(longName);
  const QString shown = card.DiskName()->text();
  EXPECT_TRUE(shown.startsWith("BEGIN")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("END")) << shown.toStdString();
  // U+2026 is the single ellipsis character, not three full stops.
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  // The card keeps the unshortened name apart from the label, so shortening loses nothing.
  EXPECT_EQ(card.fullName(), "BEGINNING-of-a-very-long-volume-name-that-does-not-fit-END");
}

TEST(DiskCard, RightToLeftLayout) {
  // Set before the card is constructed, so the card is built right to left from the start and
  // needs no update call.
  ScopedLanguage arabic(7);
  NSDiskItemView card;
  card.show();
  card.resize(260, 60);
  // The icon is a true mirror, 260 − 10 − 48 = 202, but the labels are not. Mirroring the name
  // would put it at 260 − 58 − 192 = 10, whereas it starts at 0, and the type line narrows from
  // 202 to 192, so both end 10 before the icon.
  EXPECT_EQ(card.IconImageView()->geometry(), QRect(202, 6, 48, 48));
  EXPECT_EQ(card.DiskName()->geometry(), QRect(0, 8, 192, 22));
  EXPECT_EQ(card.DiskType()->geometry(), QRect(0, 38, 192, 14));
  EXPECT_TRUE(card.DiskName()->alignment() & Qt::AlignRight);
  EXPECT_TRUE(card.DiskType()->alignment() & Qt::AlignRight);
  auto ntfs = Model(FakeDiskSource::Volume("sdx1", 500107862016ULL, "ntfs", "ntfs", "Data"));
  card.setDiskModel(ntfs);
  EXPECT_EQ(card.DiskType()->text(), "500.11GB      NTFS");
  // A name that ends in a bracket or a digit reads as it does left to right.
  auto image = Model(FakeDiskSource::Volume("loop3", 16000000, "msdos", "MS-DOS (FAT16)", "mix3.img (2)"));
  card.setDiskModel(image);
  // U+2068 and U+2069 open and close a directional isolate. Without them the closing bracket,
  // which has no direction of its own, would take the direction of the surrounding right-to-left
  // text and jump to the other end of the name.
  EXPECT_EQ(card.DiskName()->text(), QChar(0x2068) + QStringLiteral("mix3.img (2)") + QChar(0x2069));
}

// Gives each test a page on a disk with two volumes. The page owns the fake source, and the tests
// drive it through a borrowed pointer to add, remove and mount disks while the page is live.
class DiskPageTest : public ::testing::Test {
 protected:
  // The language is set before the page exists because captions, and with them the header widths,
  // depend on it. The disks are added before the page too, so it has to pick up what the source
  // already knows and not just later arrivals.
  void SetUp() override {
    ScopedLanguage::Set(0);
    auto owned = std::make_unique<FakeDiskSource>();
    // Taken before the move below, which leaves owned empty.
    source = owned.get();
    // A disk reported before its volumes, an NTFS and a FAT32 volume on it.
    source->AddDisk("sdb", "sdb", FakeDiskSource::WholeDisk("sdb", 64000000000ULL, "Card Reader"));
    source->AddDisk("sdb1", "sdb", FakeDiskSource::Volume("sdb1", 32000000000ULL, "ntfs", "ntfs", "WORK"));
    source->AddDisk("sdb2", "sdb", FakeDiskSource::Volume("sdb2", 31000000000ULL, "msdos", "MS-DOS (FAT32)", "CARD"));
    page = std::make_unique<NSSelectScanDiskView>(&manager, std::move(owned));
    page->show();
    // Width 820 gives exactly three columns. The height of 10 is arbitrary, since the page sets
    // its own height from its cards.
    page->resize(820, 10);
  }
  // Destroys the page while the manager it was given still exists. The source pointer must not be
  // used after this.
  void TearDown() override { page.reset(); }

  // Looks the card up anew on each call. A removal shifts the indexes and a refresh replaces the
  // cards, so a pointer kept across either may no longer fit; at() throws on a bad index.
  NSDiskItemView* Partition(size_t i) { return page->DevicePartitionItem().at(i); }
  // With no position given, the click lands in the middle of the button.
  static void Click(NSDiskItemView* card) { QTest::mouseClick(card->SelectBt(), Qt::LeftButton); }
  static QString Name(NSDiskItemView* card) { return card->DiskName()->text(); }

  // Declared before the page, which receives its address, so that it is destroyed after it.
  NSDiskManager manager;
  // Borrowed from the page and valid only as long as the page lives.
  FakeDiskSource* source = nullptr;
  std::unique_ptr<NSSelectScanDiskView> page;
};

TEST_F(DiskPageTest, CardsShowEveryVolumeAndItsDisk) {
  ASSERT_EQ(page->DevicePartitionItem().size(), 2u);
  ASSERT_EQ(page->DeviceDiskItem().size(), 1u);
  EXPECT_EQ(Name(Partition(0)), "WORK");
  EXPECT_EQ(Partition(0)->DiskType()->text(), "NTFS      32.00GB");
  EXPECT_EQ(Name(Partition(1)), "CARD");
  EXPECT_EQ(Partition(1)->DiskType()->text(), "MSDOS      31.00GB");
  NSDiskItemView* device = page->DeviceDiskItem()[0];
  EXPECT_EQ(Name(device), "Card Reader");
  EXPECT_EQ(device->DiskType()->text(), "64.00GB");
  EXPECT_EQ(device->IconImageView()->imageName(), "Disk_Icon");

  EXPECT_EQ(page->DevicePartitionView()->geometry().topLeft(), QPoint(10, 10));
  EXPECT_EQ(Partition(0)->geometry(), QRect(10, 50, 260, 60));
  EXPECT_EQ(Partition(1)->geometry(), QRect(280, 50, 260, 60));
  // Two cards fill part of one row of three, so the row ends at 50 + 60 = 110 and the header
  // follows 40 lower. The device card is then at 190 and the page ends at 250.
  EXPECT_EQ(page->DeviceDiskView()->geometry().y(), 150);
  EXPECT_EQ(device->geometry(), QRect(10, 190, 260, 60));
  EXPECT_EQ(page->height(), 250);
  const QRect p = page->DevicePartitionView()->geometry();
  // QRect::right() is x + width − 1, hence the 1 before the gap of 10.
  EXPECT_EQ(page->RefreshBt()->geometry(), QRect(p.right() + 1 + 10, 12, 20, 20));
  for (auto* card : page->DevicePartitionItem())
    EXPECT_EQ(card->backgroundColor(), NSColor::ColorHex("f5f7f9"));

  // Narrow: one column, the page grows.
  page->resize(300, page->height());
  EXPECT_EQ(Partition(1)->geometry(), QRect(10, 120, 260, 60));
  // One column makes each card a full row of 70: the volumes end at 50 + 140 = 190, the devices
  // header is at 230, its card at 270, and the page ends at 270 + 70 = 340.
  EXPECT_EQ(page->height(), 340);
}

TEST_F(DiskPageTest, DisksComeAndGoLive) {
  // A volume without a whole disk: its card alone.
  source->AddDisk("loop3", "loop3", FakeDiskSource::Volume("loop3", 16000000, "exfat", "ExFAT", "STICK"));
  // The counts are read right after AddDisk with no event loop turn between, so the page must have
  // updated by the time that call returns.
  ASSERT_EQ(page->DevicePartitionItem().size(), 3u);
  EXPECT_EQ(page->DeviceDiskItem().size(), 1u);
  EXPECT_EQ(Partition(2)->DiskType()->text(), "EXFAT      16.00MB");
  // A whole disk reported after its volume gets its card at once.
  source->AddDisk("sdc1", "sdc", FakeDiskSource::Volume("sdc1", 8000000000ULL, "exfat", "ExFAT", "USB"));
  // The volume names sdc as its disk, but sdc itself has not been reported, so no device card is
  // made for it yet.
  EXPECT_EQ(page->DeviceDiskItem().size(), 1u);
  source->AddDisk("sdc", "sdc", FakeDiskSource::WholeDisk("sdc", 8100000000ULL, "Flash"));
  ASSERT_EQ(page->DeviceDiskItem().size(), 2u);
  EXPECT_EQ(Name(page->DeviceDiskItem()[1]), "Flash");
  // The full row adds 70 and the fourth card 60, so the header is at 50 + 70 + 60 + 40 = 220.
  EXPECT_EQ(page->DeviceDiskView()->geometry().y(), 220);  // four cards in 3 columns

  source->RemoveDisk("loop3");
  ASSERT_EQ(page->DevicePartitionItem().size(), 3u);
  // Cards keep their order of arrival and close the gap: USB moves from index 3 to 2.
  EXPECT_EQ(Name(Partition(2)), "USB");
  source->RemoveDisk("sdc1");
  source->RemoveDisk("sdc");
  EXPECT_EQ(page->DevicePartitionItem().size(), 2u);
  EXPECT_EQ(page->DeviceDiskItem().size(), 1u);
  EXPECT_EQ(page->DeviceDiskView()->geometry().y(), 150);
  EXPECT_EQ(page->height(), 250);
  // A removal without a card changes nothing.
  source->RemoveDisk("nosuch");
  EXPECT_EQ(page->DevicePartitionItem().size(), 2u);
}

TEST_F(DiskPageTest, PicksReportTheDiskAndColourTheCards) {
  QSignalSpy picked(page.get(), &NSSelectScanDiskView::SelectScanDisk);
  QSignalSpy cells(page.get(), &NSSelectScanDiskView::SelectCell);
  Click(Partition(0));
  // ASSERT, because the next line indexes the first recorded signal and must not run on an empty
  // list.
  ASSERT_EQ(picked.count(), 1);
  // Compares model pointers, so the signal must carry the very model of the card and not an equal
  // copy.
  EXPECT_EQ(picked[0][0].value<NSDiskModelPtr>(), Partition(0)->DiskModel());
  EXPECT_EQ(cells.count(), 1);
  EXPECT_EQ(Partition(0)->backgroundColor(), NSColor::ColorHex("d5eafe"));
  EXPECT_EQ(page->SelectDiskItemView(), Partition(0));
  Click(Partition(0));  // the same card again reports again
  EXPECT_EQ(picked.count(), 2);

  // A device card colours its volumes' names; any later pick returns them to black.
  NSDiskItemView* device = page->DeviceDiskItem()[0];
  Click(device);
  EXPECT_EQ(picked.count(), 3);
  // The count of two comes from the two clicks on the first volume, so a repeated pick gives a
  // cell notice again.
  EXPECT_EQ(cells.count(), 2);  // device cards give no cell notice
  EXPECT_EQ(picked[2][0].value<NSDiskModelPtr>(), device->DiskModel());
  EXPECT_EQ(Partition(0)->backgroundColor(), NSColor::ColorHex("f5f7f9"));
  EXPECT_EQ(device->backgroundColor(), NSColor::ColorHex("d5eafe"));
  // Both volumes belong to sdb, so picking its card colours both names while their backgrounds
  // stay plain.
  EXPECT_EQ(Partition(0)->nameColor(), NSColor::ColorHex("278ef2"));
  EXPECT_EQ(Partition(1)->nameColor(), NSColor::ColorHex("278ef2"));
  Click(Partition(1));
  EXPECT_EQ(Partition(0)->nameColor(), QColor(Qt::black));
  EXPECT_EQ(Partition(1)->nameColor(), QColor(Qt::black));

  // Cards made by a refresh give no cell notice; no card keeps the picked look.
  page->RefreshBtEvent();
  ASSERT_EQ(page->DevicePartitionItem().size(), 2u);
  for (auto* card : page->DevicePartitionItem()) EXPECT_EQ(card->backgroundColor(), NSColor::ColorHex("f5f7f9"));
  // The refresh made new cards but kept the models: the new second card holds the same pointer
  // that was picked before. The selection thus lives in the model and outlasts the card.
  EXPECT_EQ(page->SelectedDiskModel(), Partition(1)->DiskModel());  // the home window keeps its disk
  // Taken as a baseline so that just the next click is measured.
  const int cellsBefore = cells.count();
  Click(Partition(0));
  EXPECT_EQ(cells.count(), cellsBefore);
  EXPECT_EQ(picked.last()[0].value<NSDiskModelPtr>(), Partition(0)->DiskModel());
}

TEST_F(DiskPageTest, APickedDiskThatDisappearsIsUnpicked) {
  QSignalSpy picked(page.get(), &NSSelectScanDiskView::SelectScanDisk);
  // Fetched before any removal, because once sdb1 goes the card of sdb2 moves to index 0.
  NSDiskModelPtr fat = Partition(1)->DiskModel();
  Click(Partition(1));
  source->RemoveDisk("sdb1");  // not the picked one: nothing told
  EXPECT_EQ(picked.count(), 1);
  EXPECT_EQ(page->SelectedDiskModel(), fat);
  source->RemoveDisk("sdb2");
  ASSERT_EQ(picked.count(), 2);
  // Losing the picked disk is told through the same signal as a pick, with a null model. Receivers
  // must therefore expect null.
  EXPECT_EQ(picked[1][0].value<NSDiskModelPtr>(), nullptr);
  EXPECT_EQ(page->SelectedDiskModel(), nullptr);
  EXPECT_EQ(page->SelectDiskItemView(), nullptr);
  EXPECT_TRUE(page->DevicePartitionItem().empty());
  // Another disk taking the same device name is not picked.
  source->AddDisk("sdb2", "sdb", FakeDiskSource::Volume("sdb2", 1000000000ULL, "exfat", "ExFAT", "OTHER"));
  ASSERT_EQ(page->DevicePartitionItem().size(), 1u);
  // The selection goes by model and not by device name, so the newcomer under the name sdb2 starts
  // unpicked.
  EXPECT_EQ(page->SelectedDiskModel(), nullptr);
  EXPECT_EQ(Partition(0)->backgroundColor(), NSColor::ColorHex("f5f7f9"));
  // Also after a refresh replaced the picked card.
  Click(Partition(0));
  page->RefreshBtEvent();
  source->RemoveDisk("sdb2");
  // After the refresh no card looks picked, yet the model still is, so its removal must report
  // null all the same.
  EXPECT_EQ(picked.last()[0].value<NSDiskModelPtr>(), nullptr);
}

TEST_F(DiskPageTest, CollapsingSections) {
  QSignalSpy picked(page.get(), &NSSelectScanDiskView::SelectScanDisk);
  Click(Partition(0));
  QTest::mouseClick(page->DevicePartitionShowBt(), Qt::LeftButton);
  EXPECT_FALSE(page->isShowDevicePartition());
  // A collapsed section leaves just its header: the devices header moves up to 35 + 40 = 75.
  EXPECT_EQ(page->DeviceDiskView()->geometry().y(), 75);
  // isVisibleTo asks whether the card would show if the page did. The card still exists at its
  // index and is merely hidden, which is why it can be looked up here.
  EXPECT_FALSE(Partition(0)->isVisibleTo(page.get()));
  EXPECT_EQ(page->SelectedDiskModel(), Partition(0)->DiskModel());  // the pick stays
  page->DeviceDiskShowBtEvent();
  // With both sections collapsed the page ends at the bottom of the devices header, 75 + 25 = 100.
  EXPECT_EQ(page->height(), 100);
  EXPECT_FALSE(page->DeviceDiskItem()[0]->isVisibleTo(page.get()));
  page->DevicePartitionShowBtEvent();
  page->DeviceDiskShowBtEvent();
  EXPECT_EQ(page->height(), 250);
  EXPECT_TRUE(Partition(0)->isVisibleTo(page.get()));
  // The single report is the click at the start: hiding or showing a section neither repeats nor
  // clears a pick.
  EXPECT_EQ(picked.count(), 1);
}

TEST_F(DiskPageTest, MountsReachTheNewestCard) {
  QTemporaryDir mountPoint;
  ASSERT_TRUE(mountPoint.isValid());
  // Refreshing first is the point of the test: the mount must reach the card made here and not the
  // one it replaced.
  page->RefreshBtEvent();  // the new card follows the model's updates
  source->Mount(mountPoint.path().toStdString(), "sdb1");
  const QString mounted = Partition(0)->DiskType()->text();
  // The free amount between the spaces and the slash is left open; only the kind before it and the
  // total after it are fixed.
  EXPECT_TRUE(mounted.startsWith("NTFS      ") && mounted.endsWith("/32.00GB")) << mounted.toStdString();
  // Unmounting goes by mount point, not by device name. The card then returns to showing the total
  // alone.
  source->Unmount(mountPoint.path().toStdString());
  EXPECT_EQ(Partition(0)->DiskType()->text(), "NTFS      32.00GB");
}

TEST_F(DiskPageTest, RightToLeftMirrorsThePage) {
  ScopedLanguage arabic(7);
  // The page was built in language 0, so it has to be told of the change before its layout is
  // read.
  page->UpdateLanguage();
  const int W = page->width();
  const QRect p = page->DevicePartitionView()->geometry();
  EXPECT_EQ(p.x() + p.width(), W - 10);
  EXPECT_EQ(page->RefreshBt()->geometry().x() + 20, p.x() - 10);
  // W − 270 is a margin of 10 plus the card's 260, and the second card is one step of 270 further
  // left. At width 820 they stand at 550 and 280.
  EXPECT_EQ(Partition(0)->geometry(), QRect(W - 270, 50, 260, 60));
  EXPECT_EQ(Partition(1)->geometry(), QRect(W - 540, 50, 260, 60));
  EXPECT_EQ(page->DeviceDiskItem()[0]->geometry(), QRect(W - 270, 190, 260, 60));
  EXPECT_EQ(Partition(0)->IconImageView()->geometry().x(), 202);
  EXPECT_EQ(Partition(0)->DiskType()->text(), "32.00GB      NTFS");
  // Collapse button at the header's leading (right-to-left: left) end.
  EXPECT_EQ(page->DevicePartitionShowBt()->geometry().x(), 0);
}

TEST_F(DiskPageTest, HeadersInBothDirections) {
  struct Row {
    int64_t language;
    Qt::AlignmentFlag captionSide;
  };
  // Language 0 comes twice so that the way back from right to left is covered as well; anything
  // left mirrored by the second pass would fail the third.
  for (const Row& r : {Row{0, Qt::AlignLeft}, Row{7, Qt::AlignRight}, Row{0, Qt::AlignLeft}}) {
    SCOPED_TRACE(r.language);
    ScopedLanguage language(r.language);
    page->UpdateLanguage();
    const bool rtl = r.language == 7;
    const int W = page->width();
    // Read anew on each pass, because the headers are as wide as their captions need and these
    // change with the language.
    const int pw = page->DevicePartitionView()->width(), dw = page->DeviceDiskView()->width();
    EXPECT_EQ(page->DevicePartitionView()->geometry(), QRect(rtl ? W - 10 - pw : 10, 10, pw, 25));
    // Left to right this is the header's 10 + pw plus a gap of 10. Right to left it is W − 10 −
    // pw, less the gap and the button's own 20.
    EXPECT_EQ(page->RefreshBt()->geometry(), QRect(rtl ? W - 40 - pw : pw + 20, 12, 20, 20));
    EXPECT_EQ(page->DeviceDiskView()->geometry(), QRect(rtl ? W - 10 - dw : 10, 150, dw, 25));
    // Inside a header: the caption 10 from its start, the collapse button at its end.
    EXPECT_EQ(page->DevicePartitionText()->geometry(), QRect(rtl ? 20 : 10, 3, pw - 30, 15));
    EXPECT_EQ(page->DevicePartitionShowBt()->geometry(), QRect(rtl ? 0 : pw - 30, 0, 30, 25));
    EXPECT_EQ(page->DeviceDiskText()->geometry(), QRect(rtl ? 20 : 10, 3, dw - 30, 15));
    EXPECT_EQ(page->DeviceDiskShowBt()->geometry(), QRect(rtl ? 0 : dw - 30, 0, 30, 25));
    EXPECT_TRUE(page->DevicePartitionText()->alignment() & r.captionSide);
    // The devices caption is centred in both directions, unlike the partitions caption, which
    // changes sides.
    EXPECT_TRUE(page->DeviceDiskText()->alignment() & Qt::AlignHCenter);
  }
}

TEST_F(DiskPageTest, LanguageChangeReReadsCaptions) {
  // The Chinese caption is itself the key that gui::Tr looks up, so changing its wording in one
  // place breaks the lookup.
  EXPECT_EQ(page->DevicePartitionText()->text(), gui::Tr("分区与设备"));
  const int englishWidth = page->DevicePartitionView()->width();
  ScopedLanguage chinese(1);
  page->UpdateLanguage();
  EXPECT_EQ(page->DevicePartitionText()->text(), "分区与设备");
  EXPECT_EQ(page->DeviceDiskText()->text(), "设备");
  // Only a difference is required, since the exact widths depend on the fonts of the machine.
  EXPECT_NE(page->DevicePartitionView()->width(), englishWidth);
  EXPECT_EQ(page->DevicePartitionItem().size(), 2u);
}

TEST(DiskScrollView, ForwardsPicksKeepsAPageWideEnoughAndTakesDrops) {
  NSDiskManager manager;
  auto owned = std::make_unique<FakeDiskSource>();
  owned->AddDisk("loop0", "loop0", FakeDiskSource::Volume("loop0", 16000000, "ntfs", "ntfs", "IMG"));
  NSSelectScanDiskScrollView view(&manager, std::move(owned));
  view.resize(900, 400);
  view.show();
  // Waits until the window is really on screen, so that the viewport has its final size before the
  // page is compared with it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  NSSelectScanDiskView* page = view.SelectScanDiskView();
  EXPECT_EQ(page->width(), view.viewport()->width());
  QSignalSpy picked(&view, &NSSelectScanDiskScrollView::SelectScanDisk);
  QSignalSpy cells(&view, &NSSelectScanDiskScrollView::SelectCell);
  NSDiskModelPtr handled;
  // The view tells of a pick in two ways, by signal and by this callback, and one click must serve
  // both.
  view.handlerSelectScanDisk = [&](NSDiskModelPtr m) { handled = m; };
  QTest::mouseClick(page->DevicePartitionItem()[0]->SelectBt(), Qt::LeftButton);
  EXPECT_EQ(picked.count(), 1);
  EXPECT_EQ(cells.count(), 1);
  EXPECT_EQ(handled, page->DevicePartitionItem()[0]->DiskModel());

  view.resize(120, 400);
  QCoreApplication::processEvents();
  // The page stops shrinking at one card and its two margins, 260 + 2 × 10 = 280, although the
  // viewport is at most 120 wide.
  EXPECT_EQ(page->width(), 280);
  EXPECT_EQ(page->DevicePartitionItem()[0]->geometry(), QRect(10, 50, 260, 60));

  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/tmp/disk.img")});
  // The drag offers both copy and link, so the LinkAction expected below is the view's own choice.
  // The event keeps only a pointer to the mime data, which must outlive it.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::LinkAction, &files, Qt::LeftButton, {});
  QCoreApplication::sendEvent(view.viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(enter.dropAction(), Qt::LinkAction);
  QMimeData text;
  text.setText("plain");
  // Same position and actions as the drag before, with text in place of file URLs, so the content
  // alone decides the refusal.
  QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction | Qt::LinkAction, &text, Qt::LeftButton, {});
  QCoreApplication::sendEvent(view.viewport(), &refused);
  EXPECT_FALSE(refused.isAccepted());
}

}  // namespace
}  // namespace tovrel
