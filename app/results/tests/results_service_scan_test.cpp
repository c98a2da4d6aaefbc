// The scan-result view's scans run in the disk-scan service while the setting isXPCScan
// is on, and in process while it is off.
#include <QMessageBox>
#include <gtest/gtest.h>

#include <signal.h>

#include "ProcessGone.h"
#include "QtTestApplication.h"

#include "Fixtures.h"
#include "app/core/Configuration.h"
#include "app/core/NSScanDataManager.h"
#include "app/core/NSXpcScanData.h"
#include "app/core/tests/unread_standin.h"
#include "app/results/NSScanFileView.h"
#include "app/results/ResultTexts.h"
#include "app/results/tests/recovery_gui_support.h"

namespace tovrel {
namespace {

// The view with the program's own settings and engines, its scans through the service
// started with `options`, and a deleted-file scan of the FAT32 fixture started.
struct ServiceScanView {
  explicit ServiceScanView(XpcScanOptions options)
      : view(nullptr, [options] {
          ScanEnvironment env = ScanEnvironment::Program();
          env.makeXpcBackend = [inner = env, options]() -> std::unique_ptr<ScanSession> {
            return std::make_unique<NSXpcScanData>(inner, options);
          };
          return std::make_unique<NSScanDataManager>(env);
        }) {
    view.resize(1100, 640);
    view.show();
    view.setHandlerScanEnd([this] { ++ends; });
    view.DeleteScanFile(recovery_test::ImageDisk(FixtureImage("fat32"), "msdos", "MS-DOS (FAT32)"),
                        {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"});
  }
  NSScanDataManager* session() { return dynamic_cast<NSScanDataManager*>(view.CurrentSession()); }

  NSScanFileView view;
  int ends = 0;
};

class ScanFileViewBackend : public ::testing::TestWithParam<bool> {};

TEST_P(ScanFileViewBackend, SettingChoosesTheService) {
  const bool xpc = GetParam();
  Configuration* config = Configuration::shareInstance();
  const bool before = config->isXPCScan();
  config->setIsXPCScan(xpc);
  XpcScanOptions options;
  options.executableDir = TOVREL_BIN_DIR;  // the service of this build
  options.pollSeconds = 0.05;
  ServiceScanView scan(options);
  NSScanFileView& view = scan.view;
  TOVREL_TRY_COMPARE_WITH_TIMEOUT(scan.ends, 1, 120000);
  NSScanDataManager* session = scan.session();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->XpcScanData() != nullptr, xpc);
  EXPECT_GT(session->AllFileNum(), 5);
  EXPECT_DOUBLE_EQ(results::CaptionPercent(view.fProgress(), view.fProgressMax()), 100.0);
  config->setIsXPCScan(before);
}

INSTANTIATE_TEST_SUITE_P(Setting, ScanFileViewBackend, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Service" : "InProcess"); });

// A scan whose service lists a few files and then stops answering (and outlives the end of
// its channel) ends saying so, with the files found before it stopped, which stay listed.
TEST(ScanFileViewLostService, SaysTheScanStoppedWithWhatItFound) {
  Configuration* config = Configuration::shareInstance();
  const bool before = config->isXPCScan();
  config->setIsXPCScan(true);
  ASSERT_EQ(::setenv("TOVREL_UNREAD", "deaf", 1), 0);
  ASSERT_EQ(::setenv("TOVREL_UNREAD_LINGER", "1", 1), 0);
  XpcScanOptions options;
  options.executableDir = TOVREL_UNREAD_DIR;
  options.pollSeconds = 0.05;
  options.answerTimeout = std::chrono::seconds(2);
  ServiceScanView scan(options);
  NSScanFileView& view = scan.view;
  ::unsetenv("TOVREL_UNREAD");
  ::unsetenv("TOVREL_UNREAD_LINGER");
  NSScanDataManager* session = scan.session();
  ASSERT_NE(session, nullptr);
  auto* client = dynamic_cast<NSXpcScanData*>(session->XpcScanData());
  ASSERT_NE(client, nullptr);
  const int service = client->ServicePid();
  ASSERT_GT(service, 0);
  TOVREL_TRY_COMPARE_WITH_TIMEOUT(scan.ends, 1, 120000);
  QMessageBox* box = nullptr;
  TOVREL_TRY_VERIFY((box = view.findChild<QMessageBox*>()) != nullptr);
  EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("The scan has stopped: the separate scan process")))
      << box->informativeText().toStdString();
  EXPECT_TRUE(box->informativeText().contains(QStringLiteral(" %1 ").arg(test::kUnreadFiles)))
      << box->informativeText().toStdString();
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(session->AllFileNum(), test::kUnreadFiles);
  EXPECT_LT(results::CaptionPercent(view.fProgress(), view.fProgressMax()), 100.0);
  const bool gone = fixtures::WaitProcessAndGroupGone(service);
  EXPECT_TRUE(gone) << "the scan service or its group is still there";
  if (!gone) ::kill(-service, SIGKILL);
  config->setIsXPCScan(before);
}

}  // namespace
}  // namespace tovrel
