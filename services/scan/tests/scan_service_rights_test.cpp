// The disk-scan service reads a stranger's disk without root: once it holds its source
// its status shows ordinary ids, no new privileges and its system-call filter, and the
// scan still runs to its end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "Fixtures.h"
#include "ProcStatus.h"
#include "services/scan/ScanProtocol.h"

namespace tovrel {
namespace {

using namespace std::chrono_literals;

using fixtures::RightsKept;
using fixtures::StatusField;

TEST(ScanServiceRights, DeepScanRunsToItsEndWithoutRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  using namespace disk_scan;
  const std::string image = FixtureImage("fat32");
  ipc::Connection::Options options;
  options.executableDir = TOVREL_BIN_DIR;
  std::string error;
  auto connection = ipc::Connection::Connect(kServiceName, DiskScanProtocol(), options, &error);
  ASSERT_TRUE(connection) << error;
  const pid_t pid = connection->pid();
  // Nothing read yet: the service waits for its source as root.
  EXPECT_EQ(StatusField(pid, "Seccomp"), "0");

  KeyedArchive deep;
  deep.encodeObject(kBSDName, image);
  deep.encodeInt64(kReadBlockSize, 512);
  deep.encodeInt64(kScanBlockSize, 512);
  deep.encodeObject(kScanFileType, std::string("FILE_TYPE_JPG,FILE_TYPE_PNG,FILE_TYPE_BMP,FILE_TYPE_TEXT"));
  deep.encodeNumber(kStartPoint, uint64_t(0));
  deep.encodeNumber(kOffsetPoint, uint64_t(0));
  deep.encodeNumber(kEndPoint, uint64_t(std::filesystem::file_size(image)));
  deep.encodeBool(kScanNoDelete, true);
  ASSERT_TRUE(connection->send(kDeepScan, deep));

  size_t batches = 0;
  bool ended = false;
  for (int i = 0; i < 100000 && !ended; ++i) {
    ASSERT_TRUE(connection->call(kScanProgress, {}, 30s));
    auto batch = connection->call(kScanDeepFile, {}, 30s);
    ASSERT_TRUE(batch);
    if (!batch->decodeText(kText).value_or("").empty()) ++batches;
    auto state = connection->call(kScanState, {}, 30s);
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->decodeText(kErrInfo)) << *state->decodeText(kErrInfo);
    ended = state->decodeBool(kEnd).value_or(false);
  }
  EXPECT_TRUE(ended);
  EXPECT_GE(batches, 1u);
  EXPECT_EQ(RightsKept(pid), "");
  connection->exitService();
}

}  // namespace
}  // namespace tovrel
