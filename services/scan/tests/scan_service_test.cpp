// The disk-scan service: record batches that survive any name, a scan held by a slow
// client and by its pause, and a channel from a process other than the one that started
// the service.
#include <gtest/gtest.h>

#include <json/reader.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "services/scan/ScanProtocol.h"
#include "services/scan/TovrelDiskScan.h"

namespace tovrel {
namespace {

Json::Value Parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors << "\n" << text;
  return root[disk_scan::kFileList];
}

TEST(ScanService, BatchesCarryEveryNameAndValue) {
  std::vector<NSDeletedFileModelPtr> deleted;
  for (const char* name : {"quote\"d.txt", "back\\slash.doc", "tab\there\nline\x01.bin", "\xC3\xA9t\xC3\xA9.jpg",
                           ".DS_Store", "bad\xFF\xFEutf8\x7F\x1F/\b\f\r.txt"}) {
    auto r = std::make_shared<NSDeletedFileModel>();
    r->setFileName(std::string(name));
    r->setPath(std::string("/a \"b\"\\c/"));
    r->setWriteTime(std::string("2024-03-16 10:20:30"));
    r->setFileSize(18446744073709551615ull >> 2);
    r->setStartCluster(7);
    r->setPerRecoverSuccess(-1);
    r->setFileRecord(123456789);
    r->setDeleteMark(true);
    deleted.push_back(r);
  }
  // Nil fields stay nil.
  deleted.push_back(std::make_shared<NSDeletedFileModel>());
  const Json::Value list = Parse(TovrelDiskScan::DeleteBatchJson(deleted));
  ASSERT_EQ(list.size(), deleted.size());
  for (Json::ArrayIndex i = 0; i < list.size(); ++i)
    EXPECT_EQ(*NSDeletedFileModel::JsonToObj(list[i]), *deleted[i]) << deleted[i]->FileName();

  auto deep = std::make_shared<NSDeepScanFileModel>();
  deep->setBase(52428800);
  deep->setOffset(4096);
  deep->setFileSize(59687);
  deep->setReadBlockSize(512);
  deep->setScanBlockSize(512);
  deep->setExtname(std::string("jpg"));
  const Json::Value deepList = Parse(TovrelDiskScan::DeepBatchJson({deep, std::make_shared<NSDeepScanFileModel>()}));
  ASSERT_EQ(deepList.size(), 2u);
  EXPECT_EQ(*NSDeepScanFileModel::JsonToObj(deepList[0]), *deep);
  EXPECT_EQ(*NSDeepScanFileModel::JsonToObj(deepList[1]), NSDeepScanFileModel());
}

// The client's thumbnails are its own work: the scan goes on at its pace meanwhile, as
// the scan in the program's own process does.
TEST(ScanService, ThumbnailsBeingMadeDoNotHoldTheScan) {
  const std::filesystem::path image =
      std::filesystem::temp_directory_path() / ("tovrel-scan-thumbs-" + std::to_string(::getpid()) + ".img");
  { std::ofstream make(image); }
  std::filesystem::resize_file(image, 4u << 20);
  TovrelDiskScan scan;
  // Already being made when the scan starts, and again while it runs.
  scan.GenerateThumbnail(true);
  ASSERT_TRUE(scan.StartDeepScan(image.string(), 512, 512, "FILE_TYPE_JPG", 0, 0, 4u << 20, true));
  EXPECT_FALSE(scan.EngineHoldsForThumbnails());
  scan.GenerateThumbnail(false);
  scan.GenerateThumbnail(true);
  EXPECT_FALSE(scan.EngineHoldsForThumbnails());
  scan.Stop();
  std::filesystem::remove(image);
}

// A paused scan's position is answered as it stands, not as of the scan's last hand-over:
// what a poll answers while the scan waits is where the scan, stopped then, ends.
TEST(ScanService, PausedScanAnswersWhereItStands) {
  const std::filesystem::path image =
      std::filesystem::temp_directory_path() / ("tovrel-scan-paused-" + std::to_string(::getpid()) + ".img");
  constexpr uint64_t kSize = uint64_t(8) << 30;  // sparse: long enough to pause in its middle
  { std::ofstream make(image); }
  std::filesystem::resize_file(image, kSize);
  TovrelDiskScan scan;
  ASSERT_TRUE(scan.StartDeepScan(image.string(), 512, 512, "FILE_TYPE_JPG", 0, 0, kSize, true));
  const auto waitFor = [](auto done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::yield();
    }
    return true;
  };
  ASSERT_TRUE(waitFor([&] { return scan.ScanProgress().current > 0; }));
  scan.Pause(true);
  ASSERT_TRUE(waitFor([&] { return scan.EngineHeld(); }));
  const int64_t paused = scan.ScanProgress().current;
  scan.Stop();
  int64_t last = 0;
  ASSERT_TRUE(waitFor([&] {
    last = scan.ScanProgress().current;
    scan.TakeDeepBatch();
    return scan.Ended();
  }));
  std::filesystem::remove(image);
  ASSERT_LT(uint64_t(last), kSize) << "the scan ended before it was paused";
  EXPECT_EQ(paused, last) << "the position answered while paused lagged behind the scan";
}

// A client slower than the scan holds it: the scan never runs more than
// kMaxWaitingRecords records ahead of what the client took, so a pause stops the reading
// near the position the client shows. Many small pictures, made by ImageMagick, 1 KiB
// apart; every one is handed out once, the scan held, paused and let go.
TEST(ScanService, ScanWaitsForASlowClientAndHoldsItsPause) {
  constexpr int kPictures = 20000;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tovrel-scan-many-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string picture = (dir / "one.png").string(), image = (dir / "many.img").string();
  // 758 bytes: a picture as small as the deep scan lists.
  ASSERT_EQ(std::system(("/usr/bin/convert-im6.q16 -seed 7 -size 9x9 plasma:fractal " + picture).c_str()), 0);
  std::string bytes;
  {
    std::ifstream in(picture, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 512u);
    ASSERT_LE(bytes.size(), 1024u);
    std::string disk(size_t(kPictures) * 1024, '\0');
    for (size_t i = 0; i < size_t(kPictures); ++i) disk.replace(i * 1024, bytes.size(), bytes);
    std::ofstream(image, std::ios::binary).write(disk.data(), std::streamsize(disk.size()));
  }
  const uint64_t size = uint64_t(kPictures) * 1024;
  const auto waitFor = [](auto done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::yield();
    }
    return true;
  };
  std::set<uint64_t> offsets;
  size_t taken = 0;
  TovrelDiskScan scan;
  // One batch, or (`all`) every batch there is.
  const auto take = [&](bool all) {
    size_t n = 0;
    do {
      const std::string batch = scan.TakeDeepBatch();
      if (batch.empty()) break;
      const Json::Value list = Parse(batch);
      for (const auto& record : list)
        offsets.insert(std::stoull(record["Base"].asString()) + std::stoull(record["Offset"].asString()));
      n += list.size();
    } while (all);
    return n;
  };
  ASSERT_TRUE(scan.StartDeepScan(image, 512, 512, "FILE_TYPE_PNG", 0, 0, size, true));

  // Nothing taken: the scan waits with a full queue, short of the disk's end.
  ASSERT_TRUE(waitFor([&] { return scan.WaitsForClient(); }));
  EXPECT_LT(uint64_t(scan.ScanProgress().current), size);
  scan.Pause(true);
  taken = take(false);
  EXPECT_EQ(taken, TovrelDiskScan::kMaxWaitingRecords);

  // Paused: the room taken lets the scan go on to its pause, where nothing more comes
  // and the position stands.
  ASSERT_TRUE(waitFor([&] { return scan.EngineHeld(); }));
  taken += take(true);
  const int64_t held = scan.ScanProgress().current;
  EXPECT_LT(taken, size_t(kPictures));
  EXPECT_EQ(take(true), 0u);
  EXPECT_EQ(scan.ScanProgress().current, held);
  EXPECT_TRUE(scan.EngineHeld());

  // Let go and taken along: every picture once, and the end.
  scan.Pause(false);
  ASSERT_TRUE(waitFor([&] {
    scan.ScanProgress();
    taken += take(true);
    return scan.Ended();
  }));
  EXPECT_EQ(taken, size_t(kPictures));
  EXPECT_EQ(offsets.size(), size_t(kPictures));
  EXPECT_EQ(scan.ScanProgress().current, int64_t(size));
  std::filesystem::remove_all(dir);
}

TEST(ScanService, RefusesAChannelItsParentDidNotMake) {
  const std::string service = std::string(TOVREL_BIN_DIR) + "/" + disk_scan::kServiceName;
  ASSERT_TRUE(std::filesystem::exists(service));
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // This process made the pair; a child of this process's child runs the service on it.
  const pid_t middle = ::fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    const pid_t inner = ::fork();
    if (inner == 0) {
      ::dup2(sv[1], 3);
      ::execl(service.c_str(), service.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(inner, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
  }
  ::close(sv[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(middle, &status, 0), middle);
  ::close(sv[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
}

}  // namespace
}  // namespace tovrel
