// What root decodes of a service's reply is bounded by the reply's own frame: a stand-in
// service answers each protocol's request at the largest picture it asks for, within the
// request's bound, with many small values the reply does not declare, its declared value
// over and over (each admitted, until decoding them would cost more than twice the frame),
// an empty archive ahead of a long text, or a text past its own bound or not declared. Each
// reply ends the service on a value's header, unread, for the reason the client logs, and
// root grows by what it was sent of the frame before that header (of the values it
// admitted), and little besides.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "engine/disk/NSDeepScanFileModel.h"
#include "platform/ipc/Ipc.h"
#include "services/player/PlayerProtocol.h"
#include "services/scan/ScanProtocol.h"
#include "services/snapcellar/SnapcellarProtocol.h"
#include "services/thumbnail/ThumbnailProtocol.h"
#include "tests/fixtures/ProcStatus.h"
#include "tests/fixtures/TempDir.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path ReplyStandInDir() { return fs::path(TOVREL_BIN_DIR).parent_path() / "tests" / "replies"; }

struct Request {
  const char* name;
  const char* service;
  std::function<ipc::Protocol()> protocol;
  const char* message;
  std::function<KeyedArchive()> args;
  uint32_t bound;   // the call's own: every reply's frame body is as large
  const char* key;  // the reply's declared bulk value
  // Why a text under "Text" filling the reply ends the connection: a text this reply does
  // not declare, or one past the bound it declares.
  const char* longText;
};
void PrintTo(const Request& r, std::ostream* os) { *os << r.name; }

// What the client logs as it ends a connection on a reply.
constexpr const char* kUndeclared = "rejected frame from %s: an undeclared reply value";
constexpr const char* kPastBound = "rejected frame from %s: a reply value beyond its bound";
constexpr const char* kTooCostly = "malformed frame from %s: values whose decoding would cost more than twice the frame";

KeyedArchive Preview(uint64_t width, uint64_t height) {
  KeyedArchive args = DeepScanFileRecordArgs(NSDeepScanFileModel());
  AddPreviewArgs(args, {width, height, false});
  return args;
}

const Request kRequests[] = {
    {"PlayerAt1920x1080", kPlayerServiceName, PlayerProtocol, "Events", [] { return KeyedArchive(); },
     PlayerAnswerBound(1920, 1080), player_key::kFrame, kUndeclared},
    {"PlayerAtItsLargest", kPlayerServiceName, PlayerProtocol, "Events", [] { return KeyedArchive(); },
     PlayerAnswerBound(kMaxPlayerFrameSide, kMaxPlayerFrameSide), player_key::kFrame, kUndeclared},
    {"PreviewAt3840x2160", kThumbnailServiceName, ThumbnailProtocol, "DeepScanFilePreview",
     [] { return Preview(3840, 2160); }, PreviewAnswerBound({3840, 2160, false}), thumbnail_key::kImage, kPastBound},
    {"PreviewAtItsLargest", kThumbnailServiceName, ThumbnailProtocol, "DeepScanFilePreview",
     [] { return Preview(kMaxPreviewSide, kMaxPreviewSide); }, kPreviewAnswerBound, thumbnail_key::kImage, kPastBound},
    {"ScanBatch", disk_scan::kServiceName, disk_scan::DiskScanProtocol, disk_scan::kScanDeleteFile,
     [] { return KeyedArchive(); }, disk_scan::kBatchReply, disk_scan::kText, kPastBound},
    {"ThumbnailCache", kSnapcellarServiceName, SnapcellarProtocol, "GetSnapcellar",
     [] {
       KeyedArchive args;
       args.encodeObject(kSnapcellarKey, "a.png");
       return args;
     },
     kSnapcellarAnswerBound, kSnapcellarImage, kPastBound},
};

// How the stand-in fills the reply (reply_standin.cpp).
const char* const kForms[] = {"values", "repeated", "archive-text", "text"};

// Why the client ends the connection on the reply of `form`, as it logs it.
std::string WhyEnded(const Request& request, const std::string& form) {
  const char* why = form == "repeated" ? kTooCostly : form == "text" ? request.longText : kUndeclared;
  char text[256];
  std::snprintf(text, sizeof text, why, request.protocol().name().c_str());
  return "ipc: " + std::string(text) + "\n";
}

// The type the reply declares for `key`.
KeyedValue::Type DeclaredType(const Request& request, const std::string& key) {
  const ipc::Protocol protocol = request.protocol();
  for (const ipc::ArgSpec& value : protocol.find(request.message)->reply)
    if (value.key == key) return value.type;
  ADD_FAILURE() << request.message << " declares no " << key;
  return KeyedValue::Type::Bytes;
}

class ReplyBounds : public ::testing::TestWithParam<std::tuple<Request, const char*>> {};

TEST_P(ReplyBounds, EndTheServiceOnAValuesHeader) {
  const auto& [request, form] = GetParam();
  const fixtures::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string report = dir.file("sent");
  const std::string key = std::string(form) == "repeated" ? request.key : "Text";
  std::mutex mutex;
  std::condition_variable cv;
  bool lost = false;
  ipc::Connection::Options options;
  options.executableDir = ReplyStandInDir();
  options.arguments = {form, std::to_string(request.bound), report, key,
                       std::to_string(int(DeclaredType(request, request.key)))};
  options.interruptionHandler = [&] {
    std::lock_guard lock(mutex);
    lost = true;
    cv.notify_all();
  };
  ASSERT_TRUE(fixtures::ResetOwnPeakMemory());
  const int64_t before = fixtures::OwnMemoryBytes("VmRSS");
  std::string error;
  // What the client logs, from its reader thread, until the connection is lost.
  ::testing::internal::CaptureStderr();
  auto connection = ipc::Connection::Connect(request.service, request.protocol(), options, &error);
  if (!connection) {
    ::testing::internal::GetCapturedStderr();
    FAIL() << error;
  }
  // The time limit only ends a hung test: a refused reply ends the call at once.
  const auto reply = connection->call(request.message, request.args(), 120s, request.bound);
  const int64_t peak = fixtures::OwnMemoryBytes("VmHWM") - before;
  EXPECT_FALSE(reply);
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, 60s, [&] { return lost; }));
  }
  const std::string logged = ::testing::internal::GetCapturedStderr();
  std::fputs(logged.c_str(), stderr);
  // The first line the client logged says why it ended the connection.
  EXPECT_EQ(logged.substr(0, logged.find('\n') + 1), WhyEnded(request, form)) << logged;
  // The stand-in notes what it could send once the connection has ended.
  uint64_t sent = 0;
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    std::ifstream in(report);
    if (in >> sent) break;
    std::this_thread::sleep_for(10ms);
  }
  connection.reset();
  const uint64_t frame = 4 + uint64_t(request.bound);
  RecordProperty("PeakGrowthBytes", std::to_string(peak));
  std::printf("%s, %s: frame %.1f MB, %.1f MB of it sent, root's peak grew %.1f MB\n", request.name, form, frame / 1e6,
              sent / 1e6, peak / 1e6);
  EXPECT_GT(sent, 0u);
  // A frame larger than the socket's buffers is never sent whole.
  if (frame > (uint64_t(8) << 20)) EXPECT_LT(sent, frame);
  // Declared values are each admitted as they come, and held as they arrive, until
  // decoding them would cost more than twice the frame: about a fifth of the way in. The
  // other forms end on their first value's header.
  const bool repeated = std::string(form) == "repeated";
  if (repeated && frame > (uint64_t(8) << 20)) EXPECT_LT(sent, frame / 4);
  const int64_t held = repeated ? int64_t(sent) : 0;
  if (fixtures::kSanitized)
    std::printf("%s\n", fixtures::kSanitizedMemoryNote);
  else
    EXPECT_LT(peak, held + (int64_t(16) << 20));
}

INSTANTIATE_TEST_SUITE_P(EveryProtocol, ReplyBounds,
                         ::testing::Combine(::testing::ValuesIn(kRequests), ::testing::ValuesIn(kForms)),
                         [](const auto& info) {
                           std::string form = std::get<1>(info.param);
                           std::erase(form, '-');
                           return std::string(std::get<0>(info.param).name) + "_" + form;
                         });

}  // namespace
}  // namespace tovrel
