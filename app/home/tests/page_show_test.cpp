// Developer aid, skipped unless TOVREL_SHOW_PAGE is set: shows one wizard page in a
// window of its own for a while (for screenshots under a real display), e.g.
//   QT_QPA_PLATFORM=xcb DISPLAY=:99 TOVREL_SHOW_PAGE=disk TOVREL_SHOW_LANGUAGE=7
//     build/tests/app_home_tests --gtest_filter=PageShow.*
// TOVREL_SHOW_PAGE: disk (the system's disks), fakedisk (made-up disks), mode, filetype;
// TOVREL_SHOW_LANGUAGE: language number (0 English, 1 Simplified Chinese, 7 Arabic);
// TOVREL_SHOW_SECONDS: how long (default 20); TOVREL_SHOW_PICK=1 picks the first card.
#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdio>

#include "app/home/NSSelectScanDiskView.h"
#include "app/home/NSSelectScanFileTypeView.h"
#include "app/home/NSSelectScanModeView.h"
#include "page_support.h"
#include "platform/disks/DiskSource.h"

namespace tovrel {
namespace {

using disks::FakeDiskSource;

TEST(PageShow, Window) {
  const QString which = qEnvironmentVariable("TOVREL_SHOW_PAGE");
  if (which.isEmpty()) GTEST_SKIP() << "TOVREL_SHOW_PAGE not set";
  page_test::ScopedLanguage language(qEnvironmentVariableIntValue("TOVREL_SHOW_LANGUAGE"));
  const int seconds = qEnvironmentVariableIsSet("TOVREL_SHOW_SECONDS") ? qEnvironmentVariableIntValue("TOVREL_SHOW_SECONDS") : 20;
  const bool pick = qEnvironmentVariableIntValue("TOVREL_SHOW_PICK") == 1;

  QWidget window;
  window.setWindowTitle(QStringLiteral("tovrel page ") + which);
  window.resize(1000, 620);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, Qt::white);
  window.setPalette(palette);
  window.setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);

  NSDiskManager fakeManager;
  if (which == u"disk" || which == u"fakedisk") {
    NSSelectScanDiskScrollView* view = nullptr;
    if (which == u"fakedisk") {
      auto source = std::make_unique<FakeDiskSource>();
      source->AddDisk("sda", "sda", FakeDiskSource::WholeDisk("sda", 512110190592ULL, "Samsung SSD 860"));
      source->AddDisk("sda1", "sda", FakeDiskSource::Volume("sda1", 500107862016ULL, "ntfs", "ntfs", "Data", "/"));
      source->AddDisk("sda2", "sda", FakeDiskSource::Volume("sda2", 12000000000ULL, "exfat", "ExFAT", "Exchange"));
      source->AddDisk("sdb1", "sdb", FakeDiskSource::Volume("sdb1", 31000000000ULL, "msdos", "MS-DOS (FAT32)",
                                                            "CAMERA-CARD-WITH-A-VERY-LONG-LABEL"));
      source->AddDisk("sdb", "sdb", FakeDiskSource::WholeDisk("sdb", 31900000000ULL, "Card Reader"));
      view = new NSSelectScanDiskScrollView(&fakeManager, std::move(source));
    } else {
      view = new NSSelectScanDiskScrollView();
    }
    layout->addWidget(view);
    QObject::connect(view, &NSSelectScanDiskScrollView::SelectScanDisk, [](NSDiskModelPtr m) {
      std::printf("picked: %s\n", m ? m->ToolTipName().c_str() : "(none)");
      std::fflush(stdout);
    });
    if (pick) {
      QTimer::singleShot(300, view, [view] {
        const auto& cards = view->SelectScanDiskView()->DevicePartitionItem();
        if (!cards.empty()) cards.front()->SelectBtEvent();
        const auto& devices = view->SelectScanDiskView()->DeviceDiskItem();
        if (devices.size() > 1) devices.back()->SelectBtEvent();
      });
    }
  } else if (which == u"mode") {
    auto* page = new NSSelectScanModeView();
    layout->addWidget(page);
    page->ScanDiskModel(NSDiskModel::Create(FakeDiskSource::Volume("sdz1", 1000000000, "ntfs", "ntfs", "V")));
    if (pick) page->setSelectMode(1);
  } else {
    auto* page = new NSSelectScanFileTypeView();
    layout->addWidget(page);
    page->ShowScanModelSteps(qEnvironmentVariableIntValue("TOVREL_SHOW_TWO_STEPS") != 1);
    if (pick) {
      page->card(NSSelectScanFileTypeView::Image)->SelectBtEvent();
      page->card(NSSelectScanFileTypeView::Video)->SelectBtEvent();
    }
  }
  window.show();
  std::printf("window id: 0x%llx\n", static_cast<unsigned long long>(window.winId()));
  std::fflush(stdout);
  QTimer::singleShot(seconds * 1000, qApp, [] { QCoreApplication::exit(0); });
  QApplication::exec();
}

}  // namespace
}  // namespace tovrel
