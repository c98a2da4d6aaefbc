// Scans run in the disk-scan service (com.tovrel.data.Scan of the build) against the same
// scans in process: the same items over the fixture images, every record once, a paused
// service killed or hung in the middle of a deep scan (the new one stays paused), a
// client busy longer than the answer timeout, a stop, and a missing service.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "Fixtures.h"
#include "Programs.h"
#include "ProcStatus.h"
#include "QtTestApplication.h"
#include "SlowFile.h"
#include "Steps.h"
#include "app/core/NSScanDataManager.h"
#include "app/core/NSXpcScanData.h"
#include "app/core/tests/session_fakes.h"
#include "engine/disk/CDiskMappingPointer.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

const QString kRoot = QStringLiteral("/mnt/x/");
const QStringList kAllWords = {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"};
// Only a scan that hangs waits this long: a sanitizer's build on a busy machine files a
// quarter gigabyte of results in minutes.
constexpr int kWaitMs = fixtures::kSanitized ? 360000 : 120000;
// AddressSanitizer's allocator files hundreds of thousands of found files slowly: a flood
// of a quarter gigabyte of results is waited for twice as long there, and so is each of
// the service's answers.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kFloodWaitMs = 2 * kWaitMs;
#else
constexpr int kFloodWaitMs = kWaitMs;
#endif

XpcScanOptions ServiceOptions(fs::path dir = TOVREL_BIN_DIR) {
  XpcScanOptions o;
  o.executableDir = std::move(dir);
  o.pollSeconds = 0.02;
  return o;
}

ScanEnvironment Env(bool viaService, XpcScanOptions options = ServiceOptions()) {
  ScanEnvironment env = ScanEnvironment::Engines();
  env.isScanNoDeleteFile = [] { return true; };
  if (viaService) {
    env.isXPCScan = [] { return true; };
    env.makeXpcBackend = [inner = env, options]() -> std::unique_ptr<ScanSession> {
      return std::make_unique<NSXpcScanData>(inner, options);
    };
  }
  return env;
}

// What a user sees of an item; a deep item without its arrival-numbered name when asked.
std::string Describe(const NSFileDataPtr& f, bool dotted = false, bool withName = true) {
  std::string name = f->FileName().toStdString();
  if (dotted && !name.empty() && name[0] == '.') name = "\xC2\xB7" + name.substr(1);
  if (const auto& d = f->DeepScanFile())
    return std::to_string(d->Base() + d->Offset()) + " " + d->Extname() + " " + std::to_string(d->FileSize()) +
           (withName ? " " + name + " " + f->FilePath().toStdString() : "");
  const auto& r = f->DeletedFile();
  return name + "|" + f->FilePath().toStdString() + "|" + std::to_string(f->FileSize()) + "|" +
         std::to_string(r->StartCluster()) + "|" + std::to_string(r->FileRecord()) + "|" + r->WriteTime() + "|" +
         std::to_string(r->DeleteMark()) + "|" + std::to_string(r->PerRecoverSuccess());
}

std::multiset<std::string> Items(const std::vector<NSFileDataPtr>& files, bool dotted = false, bool withName = true) {
  std::multiset<std::string> out;
  for (const auto& f : files) out.insert(Describe(f, dotted, withName));
  return out;
}

size_t Distinct(const std::multiset<std::string>& items) { return std::set<std::string>(items.begin(), items.end()).size(); }

struct Result {
  std::vector<NSFileDataPtr> files;
  std::vector<QString> completions;
  bool viaService = false;
  int64_t allFileNum = 0;
};

enum class Mode { Deleted, Formatted, Deep };

Result RunScan(bool viaService, Mode mode, const QString& image, const char* kind, const char* type,
               XpcScanOptions options = ServiceOptions()) {
  NSScanDataManager session(Env(viaService, std::move(options)));
  test::CompletionLog log;
  log.attach(session);
  bool started = false;
  switch (mode) {
    case Mode::Deleted: started = session.DeleteScanFile(image, kRoot, kind, type, kAllWords); break;
    case Mode::Formatted: started = session.FormattedScanDisk(image, kRoot, kind, type, kAllWords); break;
    case Mode::Deep:
      started = session.DeepScan(image, kRoot, 512, 512, kAllWords, 0, fs::file_size(image.toStdString()));
      break;
  }
  Result r;
  if (!started) return r;
  log.waitFor(1, kWaitMs);
  // Anything queued after the completion would show up here.
  QTest::qWait(0);
  r.files = session.AllScanFileList();
  r.completions = log.errors;
  r.viaService = session.XpcScanData() != nullptr;
  r.allFileNum = session.AllFileNum();
  return r;
}

// ---- The same items through the service ----------------------------------------------

struct VolumeCase {
  const char* name;
  const char* image;
  const char* kind;
  const char* type;
  Mode mode;
};
void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

class XpcSameItems : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(XpcSameItems, AsInProcessEveryRecordOnce) {
  const VolumeCase& c = GetParam();
  const QString image = QString::fromStdString(FixtureImage(c.image));
  const Result local = RunScan(false, c.mode, image, c.kind, c.type);
  const Result remote = RunScan(true, c.mode, image, c.kind, c.type);
  ASSERT_TRUE(remote.viaService);
  EXPECT_FALSE(local.viaService);
  EXPECT_EQ(local.completions, std::vector<QString>{QString()});
  EXPECT_EQ(remote.completions, std::vector<QString>{QString()});
  const auto want = Items(local.files, true), got = Items(remote.files);
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(got, want);
  EXPECT_EQ(Distinct(got), got.size());
  EXPECT_EQ(remote.allFileNum, static_cast<int64_t>(remote.files.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, XpcSameItems,
    ::testing::Values(VolumeCase{"Fat32Deleted", "fat32", "msdos", "MS-DOS (FAT32)", Mode::Deleted},
                      VolumeCase{"NtfsDeleted", "ntfs", "ntfs", "", Mode::Deleted},
                      VolumeCase{"ExfatDeleted", "exfat", "exfat", "", Mode::Deleted},
                      VolumeCase{"Fat32Formatted", "fat32-formatted", "msdos", "MS-DOS (FAT32)", Mode::Formatted},
                      VolumeCase{"NtfsFormatted", "ntfs-formatted", "ntfs", "", Mode::Formatted},
                      VolumeCase{"ExfatFormatted", "exfat-formatted", "exfat", "", Mode::Formatted},
                      VolumeCase{"Fat32Deep", "fat32", "msdos", "", Mode::Deep},
                      VolumeCase{"NtfsDeep", "ntfs", "ntfs", "", Mode::Deep},
                      VolumeCase{"ExfatDeep", "exfat", "exfat", "", Mode::Deep}),
    [](const auto& info) { return std::string(info.param.name); });

// A file whose name begins with a point is listed with a middle dot in its place.
TEST(XpcScan, DottedNameIsListedWithAMiddleDot) {
  const fs::path dir = fs::temp_directory_path() / ("tovrel-xpc-dot-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string img = (dir / "dot.img").string(), local = (dir / "payload.txt").string();
  std::ofstream(local) << "hidden settings\n";
  if (!fixtures::Step({"/usr/sbin/mkfs.vfat", "-F", "16", "-C", img, "16384"}) ||
      !fixtures::Step({"/usr/bin/mcopy", "-i", img, local, "::/.hidden.txt"}) ||
      !fixtures::Step({"/usr/bin/mcopy", "-i", img, local, "::/plain.txt"}))
    return;
  const QString image = QString::fromStdString(img);
  const Result before = RunScan(false, Mode::Deleted, image, "msdos", "MS-DOS (FAT16)");
  const Result after = RunScan(true, Mode::Deleted, image, "msdos", "MS-DOS (FAT16)");
  fs::remove_all(dir);
  ASSERT_TRUE(after.viaService);
  std::set<QString> names;
  for (const auto& f : after.files) names.insert(f->FileName());
  EXPECT_TRUE(names.count(QString::fromUtf8("\xC2\xB7hidden.txt"))) << "names: " << names.size();
  EXPECT_EQ(after.files.size(), 2u);
  EXPECT_EQ(Items(after.files), Items(before.files, true));
}

// ---- A service lost in the middle of a deep scan --------------------------------------

// How the pictures of the images below were made: what was missing or failed when an
// image is empty.
fixtures::Outcome& PicturesMade() {
  static fixtures::Outcome made;
  return made;
}

// 64 MiB of noise holding copies of three pictures made by ImageMagick, 1.5 MiB apart.
const std::string& DeepImage() {
  static const std::string path = [] {
    const fs::path dir = fs::temp_directory_path() / ("tovrel-xpc-deep-" + std::to_string(::getuid()));
    fs::create_directories(dir);
    const fs::path img = dir / "deep64.img";
    // Test processes running side by side make the same bytes (the fractal has a seed),
    // each under names of its own, and the image is renamed into place whole: none reads
    // another's half-written file.
    const std::string own = std::to_string(::getpid()) + "-";
    const std::string convert = "/usr/bin/convert-im6.q16";
    std::vector<std::string> pictures;
    for (auto [name, pattern] : {std::pair{"a.jpg", "plasma:fractal"}, {"b.png", "gradient:red-blue"},
                              {"c.gif", "pattern:checkerboard"}}) {
      const std::string out = (dir / (own + name)).string();
      PicturesMade() = fixtures::RunStep({convert, "-seed", "7", "-size", "320x240", pattern, out});
      if (!PicturesMade().ok()) return std::string();
      std::ifstream in(out, std::ios::binary);
      pictures.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      fs::remove(out);
    }
    std::string buf(64u << 20, '\0');
    std::mt19937_64 noise(31);
    for (size_t i = 0; i + 8 <= buf.size(); i += 8) {
      const uint64_t v = noise();
      std::memcpy(&buf[i], &v, 8);
    }
    size_t i = 0;
    for (size_t off = 4096; off + 200000 < buf.size(); off += 1536 * 1024, ++i)
      std::memcpy(&buf[off], pictures[i % 3].data(), pictures[i % 3].size());
    const fs::path part = dir / (own + "deep64.img");
    std::ofstream(part, std::ios::binary).write(buf.data(), std::streamsize(buf.size()));
    fs::rename(part, img);
    return img.string();
  }();
  return path;
}

enum class Loss { Killed, KilledInResumed, Hung };
struct ScanLoss {
  const char* name;
  Loss loss;
};
void PrintTo(const ScanLoss& c, std::ostream* os) { *os << c.name; }

class XpcLostService : public ::testing::TestWithParam<ScanLoss> {};

TEST_P(XpcLostService, DeepScanGoesOnFromTheLastPositionWithoutDuplicates) {
  const std::string& img = DeepImage();
  TOVREL_NEEDS_KEPT_FIXTURE(!img.empty(), PicturesMade(), "the image");
  const QString image = QString::fromStdString(img);
  const uint64_t size = fs::file_size(img);
  const Result local = RunScan(false, Mode::Deep, image, "", "");
  const auto want = Items(local.files, false, false);
  ASSERT_GE(want.size(), 30u);

  XpcScanOptions options = ServiceOptions();
  if (GetParam().loss == Loss::Hung) options.answerTimeout = std::chrono::milliseconds(300);
  NSXpcScanData scan(Env(false), options);
  test::CompletionLog log;
  log.attach(scan);
  std::mutex mutex;
  std::vector<uint64_t> positions;  // progress answers, in order
  std::atomic<int> progressAnswers{0};
  scan.setHandlerScanProgress([&](float, float, uint64_t current, uint64_t) {
    std::lock_guard lock(mutex);
    positions.push_back(current);
    ++progressAnswers;
  });

  // A resumed scan holds the files before a position past the first reader window.
  const uint64_t window = uint64_t(CDiskMappingPointer::WindowBytesFor(512));
  const uint64_t resumeAt = window + (2u << 20);
  if (GetParam().loss == Loss::KilledInResumed) {
    std::vector<NSFileDataPtr> before;
    for (const auto& f : local.files)
      if (f->DeepScanFile()->Base() + f->DeepScanFile()->Offset() < resumeAt) before.push_back(f);
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(scan.InputScanFile(image, kRoot, 512, 512, kAllWords, resumeAt, 0, size, before, {}, {}, {}));
  } else {
    ASSERT_TRUE(scan.DeepScan(image, kRoot, 512, 512, kAllWords, 0, size));
  }
  const int pid = scan.ServicePid();
  ASSERT_GT(pid, 0);
  // Paused in its first steps, it has answered a poll when it is lost.
  scan.setIsPause(true);
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(progressAnswers.load() > 0, kWaitMs);
  // Killed, or answering nothing more: the client gives up on it and starts another.
  ::kill(pid, GetParam().loss == Loss::Hung ? SIGSTOP : SIGKILL);
  size_t beforeLoss = 0;
  uint64_t lastPosition = 0;
  {
    std::lock_guard lock(mutex);
    beforeLoss = positions.size();
    lastPosition = positions.empty() ? 0 : positions.back();
  }
  // The new service is paused as the scan was: over many of its answers the position
  // stands where the last one left it, nothing new is listed and the scan does not end.
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(scan.Reconnections() == 1, kWaitMs);
  const int64_t filesAtLoss = scan.AllFileNum();
  const int answersAtReconnection = progressAnswers.load();
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(progressAnswers.load() >= answersAtReconnection + 50 || !log.errors.empty(),
                                 kWaitMs);
  EXPECT_TRUE(log.errors.empty()) << "the paused scan went on to its end in the new service";
  EXPECT_TRUE(scan.isPause());
  EXPECT_EQ(scan.AllFileNum(), filesAtLoss);
  {
    std::lock_guard lock(mutex);
    for (size_t i = beforeLoss; i < positions.size(); ++i) EXPECT_EQ(positions[i], lastPosition);
  }
  scan.setIsPause(false);
  ASSERT_TRUE(log.waitFor(1, kWaitMs));
  QTest::qWait(0);
  EXPECT_EQ(log.errors, std::vector<QString>{QString()});
  EXPECT_EQ(scan.Reconnections(), 1);
  EXPECT_NE(scan.ServicePid(), pid);
  {
    // The new service goes on from where the last answer stood: its answers, prompt
    // from its first poll on, never go back behind it, though it scans that position's
    // window again.
    std::lock_guard lock(mutex);
    ASSERT_GT(positions.size(), beforeLoss);
    for (size_t i = beforeLoss; i < positions.size(); ++i) EXPECT_GE(positions[i], lastPosition);
    EXPECT_TRUE(std::is_sorted(positions.begin() + std::ptrdiff_t(beforeLoss), positions.end()));
    if (GetParam().loss == Loss::KilledInResumed) {
      EXPECT_EQ(lastPosition, resumeAt);
    }
    EXPECT_EQ(positions.back(), size);
  }
  const auto got = Items(scan.AllScanFileList(), false, false);
  EXPECT_EQ(Distinct(got), got.size());
  EXPECT_EQ(got, want);
  EXPECT_EQ(scan.AllFileNum(), static_cast<int64_t>(got.size()));
}

INSTANTIATE_TEST_SUITE_P(Losses, XpcLostService,
                         ::testing::Values(ScanLoss{"Killed", Loss::Killed},
                                           ScanLoss{"KilledInResumedScan", Loss::KilledInResumed},
                                           ScanLoss{"Hung", Loss::Hung}),
                         [](const auto& info) { return std::string(info.param.name); });

// A client filing an answer for longer than the answer timeout (a window busy with tens of
// thousands of files) has not lost its service: the scan goes on in it, paused or not,
// and ends with the files of the scan in process.
TEST(XpcScan, ClientBusyLongerThanTheAnswerTimeoutKeepsItsService) {
  const std::string& img = DeepImage();
  TOVREL_NEEDS_KEPT_FIXTURE(!img.empty(), PicturesMade(), "the image");
  const QString image = QString::fromStdString(img);
  const Result local = RunScan(false, Mode::Deep, image, "", "");
  XpcScanOptions options = ServiceOptions();
  // Short, but long enough for a service under a sanitizer on a loaded machine to answer
  // the polls before the client's work begins.
  options.answerTimeout = std::chrono::milliseconds(1000);
  NSXpcScanData scan(Env(false), options);
  test::CompletionLog log;
  log.attach(scan);
  std::atomic<bool> busy{false}, done{false};
  scan.setHandlerScanFileInfo([&](const NSFileDataPtr&) {
    if (busy.exchange(true)) return;
    // Held until the test lets go; a limit only ends a client that is never let go.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done.load() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  });
  ASSERT_TRUE(scan.DeepScan(image, kRoot, 512, 512, kAllWords, 0, fs::file_size(img)));
  const int pid = scan.ServicePid();
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(busy.load(), kWaitMs);
  // Five answer timeouts of the client's own work, the poll running meanwhile.
  QTest::qWait(int(options.answerTimeout.count()) * 5);
  EXPECT_EQ(scan.Reconnections(), 0);
  EXPECT_EQ(scan.ServicePid(), pid);
  done.store(true);
  ASSERT_TRUE(log.waitFor(1, kWaitMs));
  EXPECT_EQ(log.errors, std::vector<QString>{QString()});
  EXPECT_EQ(scan.Reconnections(), 0);
  EXPECT_EQ(Items(scan.AllScanFileList(), false, false), Items(local.files, false, false));
}

// ---- Progress through the service ------------------------------------------------------

// 256 MiB, sparse, holding copies of the three pictures every 6 MiB: long enough that a
// scan spans several polls at the client's own interval.
const std::string& LongImage() {
  static const std::string path = [] {
    const std::string& small = DeepImage();
    if (small.empty()) return std::string();
    const fs::path img = fs::path(small).parent_path() / "long256.img";
    const fs::path part = fs::path(small).parent_path() / (std::to_string(::getpid()) + "-long256.img");
    std::ifstream in(small, std::ios::binary);
    std::string pictures(3 * 1536 * 1024, '\0');
    in.seekg(4096);
    in.read(pictures.data(), std::streamsize(pictures.size()));
    {
      std::ofstream out(part, std::ios::binary);
      for (uint64_t off = 4096; off + pictures.size() < (256u << 20); off += 6u << 20) {
        out.seekp(std::streamoff(off));
        out.write(pictures.data(), std::streamsize(pictures.size()));
      }
    }
    fs::resize_file(part, 256u << 20);
    fs::rename(part, img);
    return img.string();
  }();
  return path;
}

// The type, time and path trees as text: each node's name, file count and bytes.
template <class Node, class Key>
void DumpTree(std::string& out, const std::vector<std::shared_ptr<Node>>& nodes, Key key, int depth = 0) {
  for (const auto& n : nodes) {
    out += std::string(size_t(depth) * 2, ' ') + key(*n).toStdString() + " " + std::to_string(n->ScanFileListNum()) +
           " " + std::to_string(n->NodeFileSize()) + "\n";
    DumpTree(out, n->Children(), key, depth + 1);
  }
}

std::string Trees(const ScanSession& s) {
  std::string out;
  DumpTree(out, s.TypeList(), [](const NSFileTypeNode& n) { return n.Type(); });
  DumpTree(out, s.TimeList(), [](const NSFileTimeNode& n) { return n.Time(); });
  DumpTree(out, s.PathList(), [](const NSFilePathNode& n) { return n.Path(); });
  return out;
}

// At the client's own poll interval the position rises as the scan goes, never back,
// and the files and trees are those of the same scan in process.
TEST(XpcScan, DeepProgressRisesWhileTheScanRunsAndEndsWithTheSameTrees) {
  const std::string& img = LongImage();
  TOVREL_NEEDS_KEPT_FIXTURE(!img.empty(), PicturesMade(), "the image");
  const QString image = QString::fromStdString(img);
  const uint64_t size = fs::file_size(img);

  NSScanDataManager local(Env(false));
  test::CompletionLog localLog;
  localLog.attach(local);
  ASSERT_TRUE(local.DeepScan(image, kRoot, 512, 512, kAllWords, 0, size));
  ASSERT_TRUE(localLog.waitFor(1, kWaitMs));

  XpcScanOptions options;
  options.executableDir = TOVREL_BIN_DIR;
  NSXpcScanData scan(Env(false), options);
  std::mutex mutex;
  std::vector<uint64_t> positions;
  std::vector<uint64_t> totals;
  size_t answersBeforeEnd = 0;
  scan.setHandlerScanProgress([&](float, float, uint64_t current, uint64_t total) {
    std::lock_guard lock(mutex);
    positions.push_back(current);
    totals.push_back(total);
  });
  std::vector<QString> completions;
  scan.setHandlerScanComplete([&](const QString& e) {
    completions.push_back(e);
    std::lock_guard lock(mutex);
    answersBeforeEnd = positions.size();
  });
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(scan.DeepScan(image, kRoot, 512, 512, kAllWords, 0, size));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !completions.empty(); }, kWaitMs));
  const auto took = std::chrono::steady_clock::now() - started;
  QTest::qWait(0);
  EXPECT_EQ(completions, std::vector<QString>{QString()});

  std::lock_guard lock(mutex);
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(answersBeforeEnd, positions.size());
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  // A scan that outlasts a few polls is seen under way; a fast machine may end it within one.
  const auto between = std::count_if(positions.begin(), positions.end(), [&](uint64_t p) { return p > 0 && p < size; });
  if (took > std::chrono::milliseconds(1000)) {
    EXPECT_GE(between, 1) << "answers: " << positions.size();
  }
  EXPECT_EQ(positions.back(), size);
  for (uint64_t t : totals) EXPECT_EQ(t, size);

  const auto want = Items(local.AllScanFileList());
  EXPECT_GE(want.size(), 100u);
  EXPECT_EQ(Items(scan.AllScanFileList()), want);
  EXPECT_EQ(Trees(scan), Trees(local));
  EXPECT_EQ(scan.AllFileNum(), local.AllFileNum());
}

// Every position the client reports through the service stands for files it already
// holds: at each report, every file the same scan in process finds before the reader
// window of that position has been delivered, so a record written at any moment
// continues without losing a file. A poll spans windows of the scan.
TEST(XpcScan, APositionNeverRunsAheadOfTheFilesDelivered) {
  const std::string& img = LongImage();
  TOVREL_NEEDS_KEPT_FIXTURE(!img.empty(), PicturesMade(), "the image");
  const QString image = QString::fromStdString(img);
  const uint64_t size = fs::file_size(img);
  NSScanDataManager local(Env(false));
  test::CompletionLog localLog;
  localLog.attach(local);
  ASSERT_TRUE(local.DeepScan(image, kRoot, 512, 512, kAllWords, 0, size));
  ASSERT_TRUE(localLog.waitFor(1, kWaitMs));
  std::vector<uint64_t> starts;
  for (const auto& f : local.AllScanFileList()) starts.push_back(f->DeepScanFile()->Base() + f->DeepScanFile()->Offset());
  std::sort(starts.begin(), starts.end());
  ASSERT_GE(starts.size(), 100u);

  XpcScanOptions options;
  options.executableDir = TOVREL_BIN_DIR;
  options.pollSeconds = 0.3;
  NSXpcScanData scan(Env(false), options);
  const uint64_t window = uint64_t(CDiskMappingPointer::WindowBytesFor(512));
  std::mutex mutex;
  size_t delivered = 0, reports = 0;
  std::vector<std::string> ahead;
  scan.setHandlerScanFileInfo([&](const NSFileDataPtr&) {
    std::lock_guard lock(mutex);
    ++delivered;
  });
  scan.setHandlerScanProgress([&](float, float, uint64_t current, uint64_t) {
    std::lock_guard lock(mutex);
    ++reports;
    const uint64_t covered = current / window * window;
    const size_t due = size_t(std::lower_bound(starts.begin(), starts.end(), covered) - starts.begin());
    if (delivered < due)
      ahead.push_back(std::to_string(current) + ": " + std::to_string(delivered) + " of " + std::to_string(due));
  });
  test::CompletionLog log;
  log.attach(scan);
  ASSERT_TRUE(scan.DeepScan(image, kRoot, 512, 512, kAllWords, 0, size));
  ASSERT_TRUE(log.waitFor(1, kWaitMs));
  std::lock_guard lock(mutex);
  EXPECT_GE(reports, 1u);
  EXPECT_TRUE(ahead.empty()) << ahead.front();
  EXPECT_EQ(delivered, starts.size());
}

// ---- Pause -----------------------------------------------------------------------------

// Pause and resume take effect at once, in process as through the service: after a pause
// the position stands still within a fraction of a second, and after a resume it moves
// on within a fraction of a second, pause after pause. The image is served through FUSE
// with its reads held from a mark on, which moves on only once the scan stands paused:
// however fast the machine, the scan cannot end before the last resume.
class ScanPause : public ::testing::TestWithParam<bool> {};

TEST_P(ScanPause, PauseAndResumeActAtOnce) {
  const std::string& img = LongImage();
  TOVREL_NEEDS_KEPT_FIXTURE(!img.empty(), PicturesMade(), "the image");
  constexpr uint64_t kAhead = 64u << 20;  // the mark's lead: far more than a read-ahead chunk
  const uint64_t size = fs::file_size(img);
  fixtures::SlowFile source(img, uint64_t(1) << 40);
  if (!fixtures::Report(source.outcome())) return;
  source.HoldFrom(kAhead);
  const bool viaService = GetParam();
  using Clock = std::chrono::steady_clock;
  NSScanDataManager session(Env(viaService));
  // Let go of a held read before the session ends, however the test ends: the scan may
  // wait in it.
  struct ReleaseFirst {
    fixtures::SlowFile& source;
    ~ReleaseFirst() { source.Release(); }
  } releaseFirst{source};
  test::CompletionLog log;
  log.attach(session);
  struct Report {
    Clock::time_point at;
    uint64_t position;
  };
  std::mutex mutex;
  std::vector<Report> reports;
  session.setHandlerScanProgress([&](float, float, uint64_t current, uint64_t) {
    std::lock_guard lock(mutex);
    reports.push_back({Clock::now(), current});
  });
  const auto last = [&] {
    std::lock_guard lock(mutex);
    return reports.empty() ? Report{} : reports.back();
  };
  ASSERT_TRUE(session.DeepScan(QString::fromStdString(source.path()), kRoot, 512, 512, kAllWords, 0, size));
  ASSERT_TRUE(QTest::qWaitFor([&] { return last().position > 0; }, kWaitMs));
  ASSERT_EQ(session.XpcScanData() != nullptr, viaService);
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    const Clock::time_point paused = Clock::now();
    session.setPause(true);
    // Held: in process the scan reports nothing more; through the service each poll
    // answers the same position.
    uint64_t held = 0;
    Clock::time_point stood{};
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          std::lock_guard lock(mutex);
          if (Clock::now() - reports.back().at > std::chrono::milliseconds(150)) {
            held = reports.back().position;
            stood = std::max(paused, reports.back().at);
            return true;
          }
          const size_t n = reports.size();
          if (n < 3 || reports[n - 3].at < paused || reports[n - 3].position != reports[n - 1].position) return false;
          held = reports[n - 1].position;
          stood = reports[n - 3].at;
          for (size_t i = n - 3; i > 0 && reports[i - 1].at >= paused && reports[i - 1].position == held; --i)
            stood = reports[i - 1].at;
          return true;
        },
        5000));
    EXPECT_LT(seconds(stood - paused), 0.5) << "the scan went on after its pause";
    // The scan's way on, never to the end.
    source.HoldFrom(std::min(held + kAhead, size - (4u << 20)));
    const Clock::time_point resumed = Clock::now();
    session.setPause(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return last().position > held; }, 5000));
    Clock::time_point movedOn{};
    {
      std::lock_guard lock(mutex);
      for (const Report& r : reports)
        if (r.at >= resumed && r.position > held) {
          movedOn = r.at;
          break;
        }
    }
    EXPECT_LT(seconds(movedOn - resumed), 0.5) << "the scan went on late after its resume";
  }
  session.setStop(true);
  source.Release();  // a read held at the mark returns, and the scan sees its stop
  ASSERT_TRUE(log.waitFor(1, kWaitMs));
}

INSTANTIATE_TEST_SUITE_P(InProcessAndThroughTheService, ScanPause, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "ThroughTheService" : "InProcess"); });

// 40,000 PNG pictures of 758 bytes made by ImageMagick, 1 KiB apart: a scan with many results.
const std::string& ManyPicturesImage() {
  static const std::string path = [] {
    const fs::path dir = fs::temp_directory_path() / ("tovrel-xpc-many-" + std::to_string(::getuid()));
    fs::create_directories(dir);
    const fs::path img = dir / "many40k.img";
    const std::string own = std::to_string(::getpid()) + "-";
    const std::string picture = (dir / (own + "one.png")).string();
    PicturesMade() =
        fixtures::RunStep({"/usr/bin/convert-im6.q16", "-seed", "7", "-size", "9x9", "plasma:fractal", picture});
    if (!PicturesMade().ok()) return std::string();
    std::ifstream in(picture, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(picture);
    std::string disk(size_t(40000) * 1024, '\0');
    for (size_t at = 0; at < disk.size(); at += 1024) disk.replace(at, bytes.size(), bytes);
    const fs::path part = dir / (own + "many40k.img");
    std::ofstream(part, std::ios::binary).write(disk.data(), std::streamsize(disk.size()));
    fs::rename(part, img);
    return img.string();
  }();
  return path;
}

// Bytes a process has read from storage (its page cache misses).
int64_t StorageBytesRead(int pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "read_bytes:") return value;
  return -1;
}

// The image's pages leave the page cache, so that what a scan reads of it shows in
// read_bytes.
void DropFromCache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// A deep scan with many results, through the service filed by a client slower than the
// scan (as a window showing them is), paused at about a tenth: while paused, the position, the file
// count and the bytes the scanning process reads stand still and the scan does not end;
// resumed, it ends with the files of the scan never paused.
class ManyResultsPause : public ::testing::TestWithParam<bool> {};

TEST_P(ManyResultsPause, NothingMovesWhilePausedAndTheResumeEndsWithEveryFile) {
  const std::string& img = ManyPicturesImage();
  TOVREL_NEEDS_KEPT_FIXTURE(!img.empty(), PicturesMade(), "the image");
  const bool viaService = GetParam();
  const QString image = QString::fromStdString(img);
  const uint64_t size = fs::file_size(img);
  const Result never = RunScan(false, Mode::Deep, image, "", "");
  ASSERT_EQ(never.files.size(), 40000u);

  DropFromCache(img);
  NSScanDataManager session(Env(viaService));
  test::CompletionLog log;
  log.attach(session);
  std::atomic<bool> paused{false};
  // Answers that found the position and the file count as the one before.
  std::atomic<int> answers{0}, unchanged{0};
  std::atomic<uint64_t> lastPosition{0};
  std::atomic<int64_t> lastFiles{0};
  session.setHandlerScanProgress([&](float, float, uint64_t current, uint64_t) {
    const int64_t files = session.AllFileNum();
    if (lastPosition.exchange(current) == current && lastFiles.exchange(files) == files) ++unchanged;
    else unchanged = 0;
    ++answers;
  });
  session.setHandlerScanFileInfo([&](const NSFileDataPtr& file) {
    // In process the scan thread files its own files.
    if (viaService) std::this_thread::sleep_for(std::chrono::microseconds(50));
    const auto& deep = file->DeepScanFile();
    if (!paused.load() && deep && deep->Base() + deep->Offset() >= size / 10) {
      session.setPause(true);
      paused.store(true);
    }
  });
  ASSERT_TRUE(session.DeepScan(image, kRoot, 512, 512, kAllWords, 0, size));
  TOVREL_TRY_VERIFY_WITH_TIMEOUT(paused.load() || !log.errors.empty(), kWaitMs);
  ASSERT_TRUE(log.errors.empty()) << "the scan ended before its pause";
  const auto* xpc = dynamic_cast<const NSXpcScanData*>(session.XpcScanData());
  ASSERT_EQ(xpc != nullptr, viaService);
  const int pid = xpc ? xpc->ServicePid() : int(::getpid());
  struct Still {
    uint64_t position;
    int64_t files, read;
    bool operator==(const Still&) const = default;
  };
  const auto now = [&] { return Still{session.OffsetPoint(), session.AllFileNum(), StorageBytesRead(pid)}; };
  // Through the service, what it found before the pause reached it comes in first; the
  // pause has settled when several answers found nothing new. In process the scan thread
  // holds at its pause as soon as the file's report returns.
  if (viaService) {
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(unchanged.load() >= 5 || !log.errors.empty(), kWaitMs);
  } else {
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(session.ScanData()->DeepScanHeld() || !log.errors.empty(), kWaitMs);
  }
  const Still settled = now();
  // Many more answers of the service, paused all the while. In process nothing answers:
  // the held scan stands until its flags change, with the main loop running meanwhile.
  if (viaService) {
    const int until = answers.load() + 50;
    TOVREL_TRY_VERIFY_WITH_TIMEOUT(answers.load() >= until || !log.errors.empty(), kWaitMs);
  } else {
    QCoreApplication::processEvents();
    EXPECT_TRUE(session.ScanData()->DeepScanHeld());
  }
  EXPECT_TRUE(log.errors.empty()) << "the paused scan went on to its end";
  EXPECT_LT(settled.files, 40000);
  EXPECT_LT(settled.position, size);
  EXPECT_EQ(now(), settled) << "position " << now().position << " / " << settled.position << ", files "
                            << now().files << " / " << settled.files << ", read " << now().read << " / "
                            << settled.read;

  session.setPause(false);
  ASSERT_TRUE(log.waitFor(1, kWaitMs));
  EXPECT_EQ(log.errors, std::vector<QString>{QString()});
  EXPECT_EQ(Items(session.AllScanFileList(), false, false), Items(never.files, false, false));
}

INSTANTIATE_TEST_SUITE_P(InProcessAndThroughTheService, ManyResultsPause, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "ThroughTheService" : "InProcess"); });

// ---- Ends ----------------------------------------------------------------------------

TEST(XpcScan, StopEndsTheScanOnceClearingNever) {
  const std::string& img = DeepImage();
  TOVREL_NEEDS_KEPT_FIXTURE(!img.empty(), PicturesMade(), "the image");
  NSXpcScanData scan(Env(false), ServiceOptions());
  test::CompletionLog log;
  log.attach(scan);
  ASSERT_TRUE(scan.DeepScan(QString::fromStdString(img), kRoot, 512, 512, kAllWords, 0, fs::file_size(img)));
  scan.setIsPause(true);
  scan.setIsStop(true);
  EXPECT_EQ(scan.ServicePid(), 0);
  ASSERT_TRUE(log.waitFor(1, kWaitMs));
  EXPECT_FALSE(scan.isRunning());
  scan.setIsStop(false);
  scan.ClearData();
  scan.setIsStop(true);
  bool drained = false;
  QTimer::singleShot(0, [&] { drained = true; });
  TOVREL_TRY_VERIFY(drained);
  EXPECT_EQ(log.errors, std::vector<QString>{QString()});
}

TEST(XpcScan, ResumeWithNothingLeftStartsNoServiceAndEndsOnce) {
  NSXpcScanData scan(Env(false), ServiceOptions());
  test::CompletionLog log;
  log.attach(scan);
  const uint64_t end = 64u << 20;
  ASSERT_TRUE(scan.InputScanFile("/nonexistent.img", kRoot, 512, 512, kAllWords, end - 512, 0, end, {}, {}, {}, {}));
  EXPECT_EQ(scan.ServicePid(), 0);
  ASSERT_TRUE(log.waitFor(1, 5000));
  EXPECT_EQ(log.errors, std::vector<QString>{QString()});
  EXPECT_FALSE(scan.isComplete());
  EXPECT_EQ(scan.OffsetPoint(), end - 512);
}

TEST(XpcScan, MissingServiceScansInProcess) {
  const fs::path empty = fs::temp_directory_path() / ("tovrel-xpc-none-" + std::to_string(::getpid()));
  fs::create_directories(empty);
  const QString image = QString::fromStdString(FixtureImage("fat32"));
  NSXpcScanData alone(Env(false), ServiceOptions(empty));
  EXPECT_FALSE(alone.DeleteScanFile(image, kRoot, "msdos", "MS-DOS (FAT32)", kAllWords));
  EXPECT_FALSE(alone.isRunning());
  const Result r = RunScan(true, Mode::Deleted, image, "msdos", "MS-DOS (FAT32)", ServiceOptions(empty));
  fs::remove_all(empty);
  EXPECT_FALSE(r.viaService);
  EXPECT_EQ(r.completions, std::vector<QString>{QString()});
  EXPECT_FALSE(r.files.empty());
}

// A batch is read whole or not at all, whether written as the service writes it (read one
// record at a time) or in any other JSON form (read as one document, as leniently as ever).
TEST(XpcScan, BatchThatDoesNotParseIsSkipped) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::string> names;
  };
  for (const Case& c : std::vector<Case>{
           {"", true, {}},
           {R"({"FileList":[]})", true, {}},
           {R"({"FileList":[ ]})", true, {}},
           {R"({"FileList":[{"FileName":"a\"b\\c"},{"FileName":"x"}]})", true, {"a\"b\\c", "x"}},
           {R"({"FileList":[{"FileName":"a,b]}"},{"FileName":"[{,\\"}]})", true, {"a,b]}", "[{,\\"}},
           {R"({"FileList":[{"FileName":"n","Path":"/p/"} , {"FileName":"m"}]})", true, {"n", "m"}},
           // Other forms of the same object, read as one document.
           {R"( {"FileList" : [{"FileName":"w"}]} )", true, {"w"}},
           {R"({"FileList":[{"FileName":"c"}],"Other":1})", true, {"c"}},
           {R"({"FileList":[{"FileName":"k"} /* , {"FileName":"j"} */]})", true, {"k"}},
           {R"({"FileList":[{"FileName":"a"},]})", true, {"a"}},
           {R"({"FileList":[{"FileName":"a"}]}})", true, {"a"}},
           // Broken texts give no record at all, also when the first ones read well.
           {R"({"FileList":[{"FileName":"cut)", false, {}},
           {R"({"FileList":[{"FileName":"a"},{"FileName":"b"]})", false, {}},
           {R"({"FileList":[{"FileName":"a"},,{"FileName":"b"}]})", false, {}},
           {R"({"FileList":[{"FileName":"a"},{"FileName":"b"} x]})", false, {}},
           {R"({"FileList":[{"FileName":"a"},{"FileName":"b"}, x]})", false, {}},
           {R"({"FileList":[{"FileName":"a\)", false, {}},
           {R"({"Other":[]})", false, {}},
           {R"([1,2])", false, {}}}) {
    const auto files = NSXpcScanData::ReadDeleteBatch(c.text);
    EXPECT_EQ(files.has_value(), c.ok) << c.text;
    std::vector<std::string> names;
    if (files)
      for (const auto& f : *files) names.push_back(f->FileName());
    EXPECT_EQ(names, c.names) << c.text;
  }
  // A large batch of another form is not built as one document.
  std::string large = R"( {"FileList":[)";
  size_t records = 1;
  for (; large.size() <= NSXpcScanData::kMaxDocumentBatch; ++records) large += R"({"FileName":"a"},)";
  large += R"({"FileName":"b"}]})";
  EXPECT_FALSE(NSXpcScanData::ReadDeleteBatch(large));
  // The same in the service's form is read whole.
  large.erase(0, 1);
  const auto read = NSXpcScanData::ReadDeleteBatch(large);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), records);
  // Deep records read back as the service wrote them.
  const auto deep = NSXpcScanData::ReadDeepBatch(
      R"({"FileList":[{"Base":"52428800","Offset":"4096","FileSize":"59687","ReadBlockSize":"512",)"
      R"("ScanBlockSize":"512","Extname":"jpg","VolumeName":"/dev/sdz"},{}]})");
  ASSERT_TRUE(deep);
  ASSERT_EQ(deep->size(), 2u);
  EXPECT_EQ((*deep)[0]->Base() + (*deep)[0]->Offset(), 52428800u + 4096u);
  EXPECT_EQ((*deep)[0]->Extname(), "jpg");
  EXPECT_EQ(*(*deep)[1], NSDeepScanFileModel());
}

// ---- A service that cannot be trusted ----------------------------------------------------

// The stand-in's settings for one test, read by the stand-in when a scan starts it: set
// before the scan (and any thread of it) starts, and cleared when the test ends, however
// it ends, once the scan is gone.
struct StandIn {
  struct Settings {
    uint64_t perBatch = 0;
    bool deep = false;
    uint64_t batchBytes = 0;  // 0: per batch
    bool ownFolders = false;
    const char* form = nullptr;  // "commas", "empty-records"
    const char* error = nullptr;  // the scan has failed in these words
  };
  explicit StandIn(const Settings& s) {
    ::setenv("TOVREL_STANDIN_BATCH_RECORDS", std::to_string(s.perBatch).c_str(), 1);
    if (s.deep) ::setenv("TOVREL_STANDIN_DEEP", "1", 1);
    if (s.batchBytes) ::setenv("TOVREL_STANDIN_BATCH_BYTES", std::to_string(s.batchBytes).c_str(), 1);
    if (s.ownFolders) ::setenv("TOVREL_STANDIN_OWN_FOLDERS", "1", 1);
    if (s.form) ::setenv("TOVREL_STANDIN_BATCH_FORM", s.form, 1);
    if (s.error) ::setenv("TOVREL_STANDIN_ERROR", s.error, 1);
  }
  StandIn(uint64_t perBatch, bool deep) : StandIn(Settings{perBatch, deep}) {}
  ~StandIn() {
    for (const char* name : {"TOVREL_STANDIN_BATCH_RECORDS", "TOVREL_STANDIN_DEEP", "TOVREL_STANDIN_BATCH_BYTES",
                             "TOVREL_STANDIN_OWN_FOLDERS", "TOVREL_STANDIN_BATCH_FORM", "TOVREL_STANDIN_ERROR"})
      ::unsetenv(name);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
};

// The service's words for a failed scan come without the characters that would turn the
// text around them or steer what shows them; markup stays, for the views to show as
// written.
TEST(XpcScan, AFailuresWordsLoseControlAndDirectionCharacters) {
  const StandIn standIn({.error = "<b>disk</b>\u202E gone\u2066\x1b[2J\n!\u0085"});
  NSXpcScanData scan(Env(false), ServiceOptions(fs::path(TOVREL_STANDIN_DIR)));
  test::CompletionLog log;
  log.attach(scan);
  ASSERT_TRUE(scan.DeleteScanFile(QStringLiteral("standin"), kRoot, "msdos", "MS-DOS (FAT32)", kAllWords));
  ASSERT_TRUE(log.waitFor(1, kWaitMs));
  EXPECT_EQ(log.errors, std::vector<QString>{QStringLiteral("<b>disk</b> gone[2J !")});
}

// A service that never ends and hands out a batch at every poll: the scan keeps its
// results within the memory budget, and when the next file would pass it, stops with the
// notice, keeping every file it holds; a deep scan's position is that of the last batch
// filed whole, so a resume from it misses nothing.
struct Flood {
  const char* name;
  bool deep;
  uint64_t perBatch;
  int64_t budget;
};
void PrintTo(const Flood& c, std::ostream* os) { *os << c.name; }

class XpcFlood : public ::testing::TestWithParam<Flood> {};

TEST_P(XpcFlood, StopsAtTheMemoryBudgetKeepingWhatItFound) {
  const Flood& c = GetParam();
  const StandIn standIn(c.perBatch, c.deep);
  XpcScanOptions options = ServiceOptions(fs::path(TOVREL_STANDIN_DIR));
  options.memoryBudget = c.budget;
  if (kFloodWaitMs > kWaitMs && c.budget > (int64_t(16) << 20))
    options.answerTimeout = std::max(options.answerTimeout, std::chrono::milliseconds(kFloodWaitMs));
  ASSERT_TRUE(fixtures::ResetOwnPeakMemory());
  const int64_t before = fixtures::OwnMemoryBytes("VmRSS");
  NSXpcScanData scan(Env(false), options);
  test::CompletionLog log;
  log.attach(scan);
  const QString device = QStringLiteral("standin");
  ASSERT_TRUE(c.deep ? scan.DeepScan(device, kRoot, 512, 512, kAllWords, 0, uint64_t(1) << 50)
                     : scan.DeleteScanFile(device, kRoot, "msdos", "MS-DOS (FAT32)", kAllWords));
  // A scan that keeps everything is cut off once it holds twice what the budget can.
  const int64_t most = 2 * c.budget / scan_record::MemoryEstimate::kEntryCost;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !log.errors.empty() || scan.AllFileNum() > most; }, kFloodWaitMs));
  QTest::qWait(0);
  const int64_t peak = fixtures::OwnMemoryBytes("VmHWM");
  const auto files = scan.AllScanFileList();
  RecordProperty("Files", std::to_string(files.size()));
  RecordProperty("PeakGrowthBytes", std::to_string(peak - before));
  std::printf("%zu files kept, peak %.1f MB (%.1f MB before), budget %.1f MB\n", files.size(), peak / 1e6,
              before / 1e6, c.budget / 1e6);
  ASSERT_EQ(log.errors, std::vector<QString>{QString::fromUtf8(kScanStoppedMemoryFull)});
  EXPECT_EQ(scan.ScanErrInfo(), QString::fromUtf8(kScanStoppedMemoryFull));
  EXPECT_FALSE(scan.isRunning());
  EXPECT_EQ(scan.ServicePid(), 0);
  EXPECT_GT(files.size(), c.perBatch);
  EXPECT_EQ(int64_t(files.size()), scan.AllFileNum());
  EXPECT_LE(int64_t(files.size()) * scan_record::MemoryEstimate::kEntryCost, c.budget);
  // The items and trees, with a batch's text and its parse besides.
  if (fixtures::kSanitized)
    std::printf("%s\n", fixtures::kSanitizedMemoryNote);
  else
    EXPECT_LT(peak - before, c.budget + (int64_t(16) << 20));
  if (c.deep) {
    const uint64_t position = scan.OffsetPoint();
    EXPECT_EQ(position % 4096, 0u);
    const uint64_t whole = position / 4096 * c.perBatch;
    EXPECT_GE(files.size(), whole);
    EXPECT_LT(files.size(), whole + c.perBatch);
    uint64_t ahead = 0;
    for (const auto& f : files) ahead += f->DeepScanFile()->Offset() < position;
    EXPECT_EQ(ahead, whole);
  }
  // Nothing more arrives once the scan has ended.
  const size_t held = files.size();
  QTest::qWait(200);
  EXPECT_EQ(scan.AllScanFileList().size(), held);
  EXPECT_EQ(log.errors.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, XpcFlood,
    ::testing::Values(Flood{"DeletedFiles", false, 1000, int64_t(16) << 20},
                      Flood{"CarvedFiles", true, 1000, int64_t(16) << 20},
                      Flood{"DeletedFilesAQuarterGigabyte", false, 20000, int64_t(256) << 20}),
    [](const auto& info) { return std::string(info.param.name); });

// Batches of up to the most the client reads, each as many files as their text holds: root
// holds the scan's results with the batch it reads within the budget. When the next file
// would pass it, the scan stops with the notice and keeps every file it holds.
struct BatchFlood {
  const char* name;
  uint64_t batchBytes;
  bool ownFolders = false;
};
void PrintTo(const BatchFlood& c, std::ostream* os) { *os << c.name; }

class XpcBatchFlood : public ::testing::TestWithParam<BatchFlood> {};

TEST_P(XpcBatchFlood, RootHoldsResultsAndBatchWithinTheBudget) {
  constexpr int64_t kBudget = int64_t(256) << 20;
  const BatchFlood& c = GetParam();
  const StandIn standIn({.batchBytes = c.batchBytes, .ownFolders = c.ownFolders});
  XpcScanOptions options = ServiceOptions(fs::path(TOVREL_STANDIN_DIR));
  options.memoryBudget = kBudget;
  // A batch at the most the client reads takes a sanitizer's build of the stand-in longer
  // than a service's answer time to make: that time is not what is measured here.
  options.answerTimeout = std::chrono::milliseconds(kFloodWaitMs);
  ASSERT_TRUE(fixtures::ResetOwnPeakMemory());
  const int64_t before = fixtures::OwnMemoryBytes("VmRSS");
  const size_t heapBefore = ::mallinfo2().uordblks;
  int64_t peak = 0, kept = 0, heap = 0;
  size_t files = 0;
  {
    NSXpcScanData scan(Env(false), options);
    test::CompletionLog log;
    log.attach(scan);
    ASSERT_TRUE(scan.DeleteScanFile(QStringLiteral("standin"), kRoot, "msdos", "MS-DOS (FAT32)", kAllWords));
    // A scan that keeps everything is cut off once it holds twice what the budget can.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !log.errors.empty() || scan.AllFileNum() > 2 * kBudget / scan_record::MemoryEstimate::kEntryCost; },
        kFloodWaitMs));
    ASSERT_EQ(log.errors, std::vector<QString>{QString::fromUtf8(kScanStoppedMemoryFull)});
    // The connection's reader has ended with the scan.
    ASSERT_TRUE(QTest::qWaitFor([&] { return scan.ServicePid() == 0; }, kFloodWaitMs));
    QTest::qWait(0);
    files = scan.AllScanFileList().size();
    peak = fixtures::OwnMemoryBytes("VmHWM") - before;
    kept = fixtures::OwnMemoryBytes("VmRSS") - before;
    heap = int64_t(::mallinfo2().uordblks) - int64_t(heapBefore);
    EXPECT_FALSE(scan.isRunning());
    EXPECT_EQ(int64_t(files), scan.AllFileNum());
  }
  RecordProperty("Files", std::to_string(files));
  RecordProperty("PeakGrowthBytes", std::to_string(peak));
  RecordProperty("KeptGrowthBytes", std::to_string(kept));
  std::printf("batches of %.1f MiB, budget %.0f MiB: %zu files kept, peak %.1f MB (%.2f of the budget), kept %.1f MB "
              "(%.2f), heap %.0f bytes a file\n",
              c.batchBytes / 1048576.0, kBudget / 1048576.0, files, peak / 1e6, double(peak) / kBudget, kept / 1e6,
              double(kept) / kBudget, double(heap) / double(files));
  EXPECT_GT(files, 10000u);
  if (fixtures::kSanitized) {
    std::printf("%s\n", fixtures::kSanitizedMemoryNote);
  } else {
    EXPECT_LE(peak, kBudget + kBudget / 10);
    EXPECT_LE(kept, kBudget + kBudget / 10);
    // What the files' items, records and places in the trees take on the heap is within
    // what the budget counts for them, the part it keeps for them beside a batch.
    EXPECT_LE(heap, kBudget - std::min(NSXpcScanData::kBatchInFlight, kBudget / 2));
  }
}

INSTANTIATE_TEST_SUITE_P(Floods, XpcBatchFlood,
                         ::testing::Values(BatchFlood{"OneMebibyte", uint64_t(1) << 20},
                                           BatchFlood{"EightMebibytes", uint64_t(8) << 20},
                                           BatchFlood{"SixtyThreeMebibytes", uint64_t(63) << 20},
                                           BatchFlood{"EachFileInAFolderOfItsOwn", uint64_t(8) << 20, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Batches of up to the most the client reads holding only empty records or bare commas:
// no list of a batch's elements is built before its first record is filed, so root stays
// within the budget. Empty records are filed one by one until the budget stops the scan
// with the notice; commas make a batch that does not parse, skipped as the scan goes on.
struct HollowFlood {
  const char* name;
  const char* form;
  uint64_t batchBytes;
  bool stops;
};
void PrintTo(const HollowFlood& c, std::ostream* os) { *os << c.name; }

class XpcHollowBatchFlood : public ::testing::TestWithParam<HollowFlood> {};

TEST_P(XpcHollowBatchFlood, RootStaysWithinTheBudget) {
  constexpr int64_t kBudget = int64_t(256) << 20;
  const HollowFlood& c = GetParam();
  const StandIn standIn({.deep = true, .batchBytes = c.batchBytes, .form = c.form});
  XpcScanOptions options = ServiceOptions(fs::path(TOVREL_STANDIN_DIR));
  options.memoryBudget = kBudget;
  ASSERT_TRUE(fixtures::ResetOwnPeakMemory());
  const int64_t before = fixtures::OwnMemoryBytes("VmRSS");
  int64_t peak = 0;
  size_t files = 0;
  {
    NSXpcScanData scan(Env(false), options);
    test::CompletionLog log;
    log.attach(scan);
    ASSERT_TRUE(scan.DeepScan(QStringLiteral("standin"), kRoot, 512, 512, kAllWords, 0, uint64_t(1) << 50));
    // Three batches read (a poll's position is taken after its batch), or the notice.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.errors.empty() || scan.OffsetPoint() >= 3 * 4096; }, kWaitMs));
    QTest::qWait(0);
    peak = fixtures::OwnMemoryBytes("VmHWM") - before;
    files = scan.AllScanFileList().size();
    if (c.stops) {
      EXPECT_EQ(log.errors, std::vector<QString>{QString::fromUtf8(kScanStoppedMemoryFull)});
      EXPECT_GT(files, 10000u);
    } else {
      EXPECT_TRUE(log.errors.empty());
      EXPECT_EQ(files, 0u);
    }
  }
  RecordProperty("PeakGrowthBytes", std::to_string(peak));
  std::printf("batches of %.1f MiB of %s, budget %.0f MiB: %zu files kept, peak %.1f MB (%.2f of the budget)\n",
              c.batchBytes / 1048576.0, c.form, kBudget / 1048576.0, files, peak / 1e6, double(peak) / kBudget);
  if (fixtures::kSanitized)
    std::printf("%s\n", fixtures::kSanitizedMemoryNote);
  else
    EXPECT_LE(peak, kBudget + kBudget / 10);
}

INSTANTIATE_TEST_SUITE_P(Floods, XpcHollowBatchFlood,
                         ::testing::Values(HollowFlood{"Commas", "commas", (uint64_t(64) << 20) - 4096, false},
                                           HollowFlood{"EmptyRecords", "empty-records", uint64_t(60) << 20, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A batch larger than any the service writes ends the service unread: nothing of it is
// kept, and the scan ends saying its service stopped.
TEST(XpcScan, BatchLargerThanItsBoundEndsTheServiceUnread) {
  // About 100 MB of batch text.
  const StandIn standIn(500000, false);
  ASSERT_TRUE(fixtures::ResetOwnPeakMemory());
  const int64_t before = fixtures::OwnMemoryBytes("VmRSS");
  NSXpcScanData scan(Env(false), ServiceOptions(fs::path(TOVREL_STANDIN_DIR)));
  test::CompletionLog log;
  log.attach(scan);
  ASSERT_TRUE(scan.DeleteScanFile(QStringLiteral("standin"), kRoot, "msdos", "MS-DOS (FAT32)", kAllWords));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !log.errors.empty() || scan.AllFileNum() > 0; }, kWaitMs));
  EXPECT_EQ(scan.AllFileNum(), 0);
  EXPECT_EQ(log.errors, std::vector<QString>{QString::fromUtf8(kScanStoppedServiceLost)});
  EXPECT_LT(fixtures::OwnMemoryBytes("VmHWM") - before, int64_t(32) << 20);
}

}  // namespace
}  // namespace tovrel

