// The disk-scan and thumbnail services in their own protocols: one that stops reading after
// its first answer, or only peeks at what it is sent, never holds the program's sends, and
// its connection soon ends as lost, as if it had died.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <string>

#include "engine/disk/NSDeepScanFileModel.h"
#include "platform/ipc/Ipc.h"
#include "services/scan/ScanProtocol.h"
#include "services/thumbnail/ThumbnailProtocol.h"

namespace tovrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace ds = disk_scan;

struct Lost {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  Clock::time_point at;
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return count > 0; });
  }
  int value() {
    std::lock_guard lock(mutex);
    return count;
  }
};

struct Case {
  const char* name;
  const char* service;
  bool peek;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class UnreadService : public ::testing::TestWithParam<Case> {};

KeyedArchive ThumbnailArgs(int i) {
  NSDeepScanFileModel record;
  record.setVolumeName("/dev/standin");
  record.setOffset(uint64_t(i) * 4096);
  record.setFileSize(4096);
  record.setReadBlockSize(512);
  record.setScanBlockSize(512);
  record.setExtname("jpg");
  return DeepScanFileThumbnaiArgs(record, "found-" + std::to_string(i) + ".jpg");
}

TEST_P(UnreadService, SendsNeverWaitAndTheConnectionIsLost) {
  const Case& c = GetParam();
  const bool scan = std::string(c.service) == ds::kServiceName;
  ASSERT_EQ(::setenv("TOVREL_UNREAD", c.peek ? "peek" : "deaf", 1), 0);
  Lost lost;
  ipc::Connection::Options options;
  options.executableDir = TOVREL_UNREAD_DIR;
  options.interruptionHandler = [&lost] {
    std::lock_guard lock(lost.mutex);
    if (++lost.count == 1) lost.at = Clock::now();
    lost.cv.notify_all();
  };
  std::string error;
  auto connection = ipc::Connection::Connect(c.service, scan ? ds::DiskScanProtocol() : ThumbnailProtocol(), options, &error);
  ::unsetenv("TOVREL_UNREAD");
  ASSERT_TRUE(connection) << error;
  // Its first answer, as a working service gives it.
  ASSERT_TRUE(scan ? connection->call(ds::kScanProgress, {}, 30s) : connection->call("DeepScanFileThumbnai", ThumbnailArgs(0), 30s));
  const pid_t pid = connection->pid();

  // As the clients send them: polls of four questions and the user's commands between them
  // (a pause pressed again and again), or a thumbnail asked for every file of a long list.
  std::atomic<int> answers{0};
  auto answered = [&answers](const KeyedArchive&) { ++answers; };
  auto send = [&](int i) {
    if (!scan) return connection->send("DeepScanFileThumbnai", ThumbnailArgs(i), answered);
    switch (i % 6) {
      case 0: return connection->send(ds::kScanProgress, {}, answered);
      case 1: return connection->send(ds::kScanDeepFile, {}, answered);
      case 2: return connection->send(ds::kScanDeleteFile, {}, answered);
      case 3: return connection->send(ds::kScanState, {}, answered);
      case 4: return connection->send(ds::kScanPause);
      default: return connection->send(ds::kResumeScan);
    }
  };
  testing::internal::CaptureStderr();
  // On a thread of its own, so that a send that waits on the service fails the test rather
  // than hanging it (the service is then killed, which ends the wait).
  auto sending = std::async(std::launch::async, [&] {
    std::chrono::milliseconds longest{0};
    for (int i = 1; i <= 3000; ++i) {
      const auto start = Clock::now();
      send(i);
      longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
    }
    return std::pair(longest, Clock::now());
  });
  const bool returned = sending.wait_for(30s) == std::future_status::ready;
  if (!returned) ::kill(pid, SIGKILL);
  const auto [longest, end] = sending.get();
  const bool ended = lost.wait(60s);
  std::this_thread::sleep_for(200ms);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(returned) << "a send waited on the service";
  EXPECT_LT(longest, 2s);
  ASSERT_TRUE(ended);
  EXPECT_LT(lost.at - end, 20s);
  EXPECT_EQ(lost.value(), 1);
  EXPECT_NE(log.find("stopped reading"), std::string::npos) << log;
  if (c.peek) {
    EXPECT_GT(answers.load(), 0);  // it looked alive all along
  }
  connection.reset();
  EXPECT_NE(::kill(pid, 0), 0) << "the service was not ended and reaped";
}

INSTANTIATE_TEST_SUITE_P(Services, UnreadService,
                         ::testing::Values(Case{"DeafScan", ds::kServiceName, false},
                                           Case{"PeekingScan", ds::kServiceName, true},
                                           Case{"DeafThumbnails", kThumbnailServiceName, false},
                                           Case{"PeekingThumbnails", kThumbnailServiceName, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrel
