// The disk-scan and thumbnail clients against services that answer at first and then take
// no more of the program's bytes (reading nothing, or only peeking and answering what they
// find), and outlive the end of their channel: the window's thread never waits on them,
// whatever is pressed or asked meanwhile; the scan ends saying its service stopped, with
// the files found before; the thumbnail worker starts a new service; and each service that
// stopped is ended and reaped with its group.
#include <QTimer>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "Heartbeat.h"
#include "OwnClock.h"
#include "ProcessGone.h"
#include "QtTestApplication.h"
#include "app/core/NSXPCThumbnails.h"
#include "app/core/NSXpcScanData.h"
#include "app/core/tests/session_fakes.h"
#include "app/core/tests/unread_standin.h"
#include "engine/disk/NSDeepScanFileModel.h"

namespace tovrel {
namespace {

using namespace std::chrono_literals;
using fixtures::Heartbeat;
using fixtures::OwnTimeOf;
using fixtures::WaitProcessAndGroupGone;

struct Unread {
  const char* name;
  const char* mode;  // of the stand-in: "deaf" or "peek"
};

void PrintTo(const Unread& c, std::ostream* out) { *out << c.name; }

// Starts the stand-ins in `mode`, lingering past the end of their channel; ends whatever a
// failed test left of them.
class UnreadServices : public ::testing::TestWithParam<Unread> {
 protected:
  void SetUp() override {
    ASSERT_EQ(::setenv("TOVREL_UNREAD", GetParam().mode, 1), 0);
    ASSERT_EQ(::setenv("TOVREL_UNREAD_LINGER", "1", 1), 0);
  }
  void TearDown() override {
    ::unsetenv("TOVREL_UNREAD");
    ::unsetenv("TOVREL_UNREAD_LINGER");
    for (const pid_t pid : m_services)
      if (!fixtures::ProcessAndGroupGone(pid)) ::kill(-pid, SIGKILL);
  }
  void ExpectGone(pid_t pid) {
    m_services.push_back(pid);
    EXPECT_TRUE(WaitProcessAndGroupGone(pid)) << "service " << pid << " or its group is still there";
  }
  std::vector<pid_t> m_services;
};

// Runs `step` every 5 ms from the event loop, as fast input would, while it lives.
class Presses {
 public:
  explicit Presses(std::function<void(int)> step) : m_step(std::move(step)) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { m_step(m_count++); });
    m_timer.start(5);
  }
  int count() const { return m_count; }

 private:
  std::function<void(int)> m_step;
  QTimer m_timer;
  int m_count = 0;
};

using UnreadScan = UnreadServices;

TEST_P(UnreadScan, TheScanSaysItStoppedWithWhatItFound) {
  XpcScanOptions options;
  options.executableDir = TOVREL_UNREAD_DIR;
  options.pollSeconds = 0.02;
  options.answerTimeout = 2s;
  ScanEnvironment env = ScanEnvironment::Engines();
  env.isScanNoDeleteFile = [] { return true; };
  auto scan = std::make_unique<NSXpcScanData>(env, options);
  test::CompletionLog log;
  log.attach(*scan);
  Heartbeat heartbeat;
  ASSERT_TRUE(scan->DeleteScanFile(QStringLiteral("standin"), QStringLiteral("/"), QStringLiteral("msdos"),
                                   QStringLiteral("MS-DOS (FAT32)"), {"IMAGE", "DOCUMENT", "OTHER"}));
  const pid_t service = scan->ServicePid();
  ASSERT_GT(service, 0);
  m_services.push_back(service);
  heartbeat.watch(service);
  {
    // Pause and resume pressed again and again, thumbnails coming and going, until the end.
    std::chrono::milliseconds longest{0};
    Presses presses([&](int i) {
      longest = std::max(longest, OwnTimeOf([&] {
                           scan->setIsPause(i % 2 == 0);
                           scan->setIsGenerateThumbnail(i % 3 == 0);
                         }));
    });
    ASSERT_TRUE(log.waitFor(1, 120000)) << "the scan never ended";
    EXPECT_GT(presses.count(), 0);
    EXPECT_LT(longest, 100ms) << "a command waited on the service";
  }
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(log.errors[0].toStdString(), kScanStoppedServiceLost);
  EXPECT_EQ(scan->ScanErrInfo().toStdString(), kScanStoppedServiceLost);
  EXPECT_EQ(scan->AllFileNum(), test::kUnreadFiles);
  EXPECT_EQ(scan->AllScanFileList().size(), size_t(test::kUnreadFiles));
  EXPECT_TRUE(scan->isComplete());
  EXPECT_FALSE(scan->isRunning());
  EXPECT_EQ(scan->ServicePid(), 0);
  EXPECT_LT(OwnTimeOf([&] { scan.reset(); }), 100ms);
  QTest::qWait(300);
  std::printf("heartbeat at most %lld ms late\n", static_cast<long long>(heartbeat.lateness().count()));
  EXPECT_LE(heartbeat.lateness(), 100ms) << "the window's thread waited on the service";
  ExpectGone(service);
}

INSTANTIATE_TEST_SUITE_P(Services, UnreadScan,
                         ::testing::Values(Unread{"Deaf", "deaf"}, Unread{"Peeking", "peek"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A carved file whose thumbnail is asked for, its name `padding` characters longer than
// plain (a long list of such requests fills a socket soon).
NSFileDataPtr UnreadCarved(int i, int padding) {
  auto record = std::make_shared<NSDeepScanFileModel>();
  record->setVolumeName("/dev/standin");
  record->setOffset(uint64_t(i) * 4096);
  record->setFileSize(4096);
  record->setReadBlockSize(512);
  record->setScanBlockSize(512);
  record->setExtname("jpg");
  auto file = NSFileData::CreateDeep(record, QStringLiteral("/All Files/jpg"));
  file->setFileName(QString::number(i) + QString(padding, QLatin1Char('x')) + QStringLiteral(".jpg"));
  return file;
}

using UnreadThumbnails = UnreadServices;

TEST_P(UnreadThumbnails, TheWorkerGoesOnInANewServiceAndTheOldOneGoes) {
  std::mutex mutex;
  std::condition_variable changed;
  int idle = 0, answered = 0;
  NSXPCThumbnails::Options options;
  options.executableDir = TOVREL_UNREAD_DIR;
  options.useService = [] { return true; };
  options.requestTimeout = 2s;
  options.handlerIdle = [&] {
    std::lock_guard lock(mutex);
    ++idle;
    changed.notify_all();
  };
  Heartbeat heartbeat;
  auto worker = std::make_unique<NSXPCThumbnails>(options);
  const pid_t first = [&] {
    const auto connection = worker->XPC_ConnectionToService();
    return connection ? connection->pid() : -1;
  }();
  ASSERT_GT(first, 0);
  m_services.push_back(first);
  heartbeat.watch(first);
  // One file after another, as the grid asks for the rows it shows, until the first service
  // was given up.
  std::chrono::milliseconds longest{0};
  pid_t now = first;
  int asked = 0;
  for (; asked < 2000 && now == first; ++asked) {
    longest = std::max(longest, OwnTimeOf([&] {
                         worker->ThumbnailPreview(UnreadCarved(asked, 16 * 1024), "", "", "", "",
                                                  [&](const QString&, const QImage&) {
                                                    std::lock_guard lock(mutex);
                                                    ++answered;
                                                  });
                       }));
    const bool done = QTest::qWaitFor(
        [&] {
          std::lock_guard lock(mutex);
          return idle > asked;
        },
        120000);
    ASSERT_TRUE(done) << "request " << asked << " never ended";
    const auto current = worker->XPC_ConnectionToService();
    now = current ? current->pid() : -1;
  }
  ASSERT_NE(now, first) << "the first service was never given up";
  EXPECT_LT(longest, 100ms) << "a request waited on the service";
  {
    std::lock_guard lock(mutex);
    EXPECT_GE(answered, 1);
    EXPECT_LT(answered, asked);
  }
  // The next request is answered by a new service.
  const int answeredBefore = [&] {
    std::lock_guard lock(mutex);
    return answered;
  }();
  worker->ThumbnailPreview(UnreadCarved(asked, 0), "", "", "", "", [&](const QString&, const QImage&) {
    std::lock_guard lock(mutex);
    ++answered;
  });
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(
      [&] {
        std::lock_guard lock(mutex);
        return answered > answeredBefore;
      }(),
      120000);
  const pid_t secondPid = [&] {
    const auto connection = worker->XPC_ConnectionToService();
    return connection ? connection->pid() : -1;
  }();
  ASSERT_GT(secondPid, 0);
  EXPECT_NE(secondPid, first);
  m_services.push_back(secondPid);
  heartbeat.watch(secondPid);
  EXPECT_LT(OwnTimeOf([&] { worker.reset(); }), 100ms);
  QTest::qWait(300);
  std::printf("%d requests; heartbeat at most %lld ms late\n", asked, static_cast<long long>(heartbeat.lateness().count()));
  EXPECT_LE(heartbeat.lateness(), 100ms) << "the window's thread waited on a service";
  ExpectGone(first);
  ExpectGone(secondPid);
}

INSTANTIATE_TEST_SUITE_P(Services, UnreadThumbnails,
                         ::testing::Values(Unread{"Deaf", "deaf"}, Unread{"Peeking", "peek"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrel
