// Recovery runs: crafted names, same names, a carved file, failures and stops.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "app/core/MyExtensions.h"
#include "app/core/NSLanguage.h"
#include "app/core/NSRecoveryRun.h"
#include "app/core/RecoveryPaths.h"
#include "engine/disk/NSScanDelegate.h"
#include "engine/volumes/VolumeScanners.h"
#include "platform/system/ConsoleUser.h"
#include "tests/fixtures/DeletedScan.h"

using namespace tovrel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kRoot = "/Volumes/Tovrel/";


std::string Md5(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return "(missing " + path + ")";
  QCryptographicHash h(QCryptographicHash::Md5);
  h.addData(&f);
  return h.result().toHex().toStdString();
}

// Runs to the end (summary) or until stopped and the thread ended.
struct RunResult {
  uint64_t saved = 0, failed = 0, total = 0;
  bool finished = false;
};

RunResult RunAll(NSRecoveryRun& run, std::vector<RecoveryItem> items, const std::string& target,
                 const RecoveryVolume& volume, int64_t layout) {
  RunResult r;
  run.handlers.finished = [&](uint64_t saved, uint64_t failed, uint64_t total) {
    r = {saved, failed, total, true};
  };
  EXPECT_TRUE(run.RecoveryFile(std::move(items), target, volume, layout));
  run.Wait();
  return r;
}

// The first deleted, whole file of the exFAT image and its digest.
std::pair<NSDeletedFileModelPtr, std::string> OneExFATFile(const std::string& image) {
  const auto files = test::ScanDeletedFiles(image, "exfat", "ExFAT", kRoot, kRoot);
  for (const FixtureEntry& e : FixtureManifest("exfat")) {
    if (e.state != "deleted" || e.hasNote("fragmented")) continue;
    for (const auto& f : files)
      if (f->Path() + f->FileName() == kRoot + e.path) return {f, e.md5};
  }
  return {nullptr, ""};
}

TEST(RecoveryRun, SameNamesGetDistinctNamesAndCraftedNamesStayInside) {
  const std::string image = FixtureImage("exfat");
  const auto [record, md5] = OneExFATFile(image);
  ASSERT_TRUE(record);
  auto crafted = [&](const std::string& name, const std::string& path) {
    auto copy = std::make_shared<NSDeletedFileModel>(*record);
    copy->setFileName(name);
    copy->setPath(path);
    return RecoveryItem{name, path, 1, copy, nullptr};
  };
  const RecoveryVolume volume{image, kRoot, "exfat", "ExFAT"};
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const std::string base = tmp.path().toStdString();

  for (int64_t layout : {0, 1, 2}) {
    SCOPED_TRACE("layout " + std::to_string(layout));
    const std::string target = base + "/deep/er/layout" + std::to_string(layout);  // made when missing
    NSRecoveryRun run;
    run.CategoryFolder = [](const std::string&) { return std::string(".."); };
    const RunResult r = RunAll(run,
                               {crafted("a.jpg", "/x/"), crafted("a.jpg", "/x/"), crafted("../../x", "/../../up/"),
                                crafted("s/../../t.txt", "/../"), crafted("..", "/a/./b/"), crafted("", "")},
                               target, volume, layout);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.saved, 6u);
    EXPECT_EQ(r.failed, 0u);
    // Everything is inside the target, every file whole; nothing appeared around it.
    int files = 0;
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(target)) {
      EXPECT_FALSE(entry.is_symlink());
      if (!entry.is_regular_file()) continue;
      ++files;
      names.push_back(entry.path().filename().string());
      EXPECT_EQ(Md5(entry.path().string()), md5) << entry.path();
    }
    EXPECT_EQ(files, 6);
    EXPECT_EQ(std::count(names.begin(), names.end(), "a.jpg"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "a(1).jpg"), 1);
  }
  EXPECT_FALSE(fs::exists(base + "/x"));
  EXPECT_FALSE(fs::exists(base + "/up"));
  EXPECT_FALSE(fs::exists(base + "/deep/x"));
  EXPECT_FALSE(fs::exists(base + "/deep/up"));
  EXPECT_TRUE(fs::exists(base + "/deep/er/layout2/a(1).jpg"));
  EXPECT_TRUE(fs::exists(base + "/deep/er/layout2/.._.._x"));
  EXPECT_TRUE(fs::exists(base + "/deep/er/layout0/\xC2\xB7./\xC2\xB7./up/.._.._x"));
  EXPECT_TRUE(fs::exists(base + "/deep/er/layout1/\xC2\xB7./unknown/_."));
}

TEST(RecoveryRun, CarvedFileIsCopiedFromTheSourceIntoItsExtensionFolder) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const std::string source = tmp.path().toStdString() + "/source.img";
  std::string bytes(3 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131) ^ (i >> 9));
  std::ofstream(source, std::ios::binary) << bytes;
  const size_t offset = 4096, size = (2 << 20) + 77;
  const QByteArray want = QCryptographicHash::hash(QByteArray(bytes.data() + offset, qsizetype(size)),
                                                   QCryptographicHash::Md5).toHex();
  auto model = std::make_shared<NSDeepScanFileModel>();
  model->setVolumeName(source);
  model->setBase(0);
  model->setOffset(offset);
  model->setFileSize(size);
  model->setReadBlockSize(1 << 20);
  model->setScanBlockSize(512);
  const std::string target = tmp.path().toStdString() + "/out";
  NSRecoveryRun run;
  uint64_t lastTotal = 0, lastDone = 0;
  run.handlers.progress = [&](uint64_t total, uint64_t done) {
    lastTotal = total;
    lastDone = done;
  };
  const RunResult r = RunAll(run, {{"F000000001.jpg", "/所有路径/jpg", 6, nullptr, model}}, target, {}, 0);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.saved, 1u);
  EXPECT_EQ(Md5(target + "/所有路径/jpg/F000000001.jpg"), want.toStdString());
  EXPECT_EQ(lastTotal, 100u);
  EXPECT_EQ(lastDone, 100u);
}

// Run as root for a console user (as pkexec or sudo start the program): what the run
// makes belongs to that user, the folders that were there stay as they were.
TEST(RecoveryRun, SavedFilesAndMadeFoldersBelongToTheConsoleUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const auto user = sys::AccountByName("nobody");
  ASSERT_TRUE(user);
  const QByteArray pkexec = qgetenv("PKEXEC_UID"), sudo = qgetenv("SUDO_UID");
  qunsetenv("PKEXEC_UID");
  qputenv("SUDO_UID", QByteArray::number(user->uid));
  const std::string image = FixtureImage("exfat");
  const auto [record, md5] = OneExFATFile(image);
  ASSERT_TRUE(record);
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const std::string source = tmp.path().toStdString() + "/source.img";
  std::ofstream(source, std::ios::binary) << std::string(8192, 'x');
  auto carved = std::make_shared<NSDeepScanFileModel>();
  carved->setVolumeName(source);
  carved->setFileSize(4096);
  carved->setReadBlockSize(1 << 20);
  carved->setScanBlockSize(512);
  // The target lies in the user's own folder: what is missing of it is made with the
  // user's rights.
  const std::string home = tmp.path().toStdString() + "/home";
  ASSERT_EQ(::chmod(tmp.path().toLocal8Bit().constData(), 0755), 0);
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(::chown(home.c_str(), user->uid, user->gid), 0);
  const std::string target = home + "/Recovered/today";
  NSRecoveryRun run;
  const RunResult r = RunAll(run,
                             {{"F000000001.jpg", "/所有路径/jpg", 6, nullptr, carved},
                              {record->FileName(), "/Docs/.hidden", 1, record, nullptr}},
                             target, {image, kRoot, "exfat", "ExFAT"}, 0);
  if (pkexec.isNull()) qunsetenv("PKEXEC_UID"); else qputenv("PKEXEC_UID", pkexec);
  if (sudo.isNull()) qunsetenv("SUDO_UID"); else qputenv("SUDO_UID", sudo);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.saved, 2u);
  const auto ownerOf = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : uid_t(-2);
  };
  const std::string made[] = {home + "/Recovered", target, target + "/所有路径",
                              target + "/所有路径/jpg", target + "/所有路径/jpg/F000000001.jpg", target + "/Docs",
                              target + "/Docs/\xC2\xB7hidden", target + "/Docs/\xC2\xB7hidden/" + record->FileName()};
  for (const std::string& path : made) EXPECT_EQ(ownerOf(path), user->uid) << path;
  // Recovered data is private: folders the run made 0700, files 0600.
  const auto modeOf = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
  };
  for (const std::string& path : made) EXPECT_EQ(modeOf(path), fs::is_directory(path) ? 0700u : 0600u) << path;
  EXPECT_EQ(modeOf(home), 0755u);  // a folder that was there stays as it was
  EXPECT_EQ(Md5(made[7]), md5);
  EXPECT_EQ(ownerOf(tmp.path().toStdString()), 0u);
}

TEST(RecoveryRun, FailedSavesAreCountedAsFailedAndTheSummaryStillComes) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  auto deleted = std::make_shared<NSDeletedFileModel>();
  deleted->setFileName("a.txt");
  auto carved = std::make_shared<NSDeepScanFileModel>();
  carved->setVolumeName(tmp.path().toStdString() + "/no-such-source");
  carved->setFileSize(10);
  const std::string target = tmp.path().toStdString() + "/out";
  NSRecoveryRun run;
  std::vector<uint64_t> counts;
  run.handlers.count = [&](uint64_t saved, uint64_t) { counts.push_back(saved); };
  // No reader answers for an HFS volume; the source of the carved file is missing;
  // an item without a record; a record on an image that is not there.
  const RunResult r = RunAll(run,
                             {{"a.txt", "/", 1, deleted, nullptr},
                              {"b.jpg", "/", 6, nullptr, carved},
                              {"c.txt", "/", 1, nullptr, nullptr}},
                             target, {"/nonexistent.img", "/", "hfs", "Mac OS Extended"}, 2);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.saved, 0u);
  EXPECT_EQ(r.failed, 3u);
  EXPECT_EQ(r.total, 3u);
  for (uint64_t c : counts) EXPECT_EQ(c, 0u);

  NSRecoveryRun onFat;
  const RunResult f = RunAll(onFat, {{"a.txt", "/", 1, deleted, nullptr}}, target,
                             {"/nonexistent.img", "/", "msdos", "MS-DOS (FAT32)"}, 2);
  EXPECT_EQ(f.saved, 0u);
  EXPECT_EQ(f.failed, 1u);
  EXPECT_FALSE(NSRecoveryRun().RecoveryFile({}, target, {}, 0));
}

// A carved file whose source is a pipe nobody writes: its save never answers.
class SilentSource {
 public:
  SilentSource() {
    path = dir.path().toStdString() + "/pipe";
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    model = std::make_shared<NSDeepScanFileModel>();
    model->setVolumeName(path);
    model->setFileSize(10);
    model->setReadBlockSize(1 << 20);
    model->setScanBlockSize(512);
  }
  ~SilentSource() {
    // Let the abandoned save go: it reads an empty pipe, fails and ends.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(100ms);
  }
  QTemporaryDir dir;
  std::string path;
  NSDeepScanFileModelPtr model;
};

TEST(RecoveryRun, ASaveThatNeverAnswersIsGivenUpAfterTheTimeLimit) {
  SilentSource silent;
  NSRecoveryRun run;
  run.answerTimeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = RunAll(run, {{"x.jpg", "/", 6, nullptr, silent.model}}, silent.dir.path().toStdString() + "/out",
                             {}, 2);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.saved, 0u);
  EXPECT_EQ(r.failed, 1u);
}

// A deleted file on a "device" that is a pipe nobody writes: the engine's read blocks
// in its open, inside the call. A stop and the time limit still free the run.
TEST(RecoveryRun, ADeletedSaveBlockedInsideTheEngineCanBeStoppedAndTimesOut) {
  SilentSource silent;
  auto deleted = std::make_shared<NSDeletedFileModel>();
  deleted->setFileName("a.txt");
  deleted->setFileSize(100);
  deleted->setStartCluster(2);
  const RecoveryVolume volume{silent.path, "/", "msdos", "MS-DOS (FAT16)"};
  const std::string target = silent.dir.path().toStdString() + "/out";
  {
    NSRecoveryRun run;
    run.answerTimeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = RunAll(run, {{"a.txt", "/", 1, deleted, nullptr}}, target, volume, 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.failed, 1u);
  }
  auto run = std::make_unique<NSRecoveryRun>();
  std::atomic<bool> started{false}, finished{false};
  run->handlers.file = [&](uint64_t, uint64_t, const std::string&) { started = true; };
  run->handlers.finished = [&](uint64_t, uint64_t, uint64_t) { finished = true; };
  ASSERT_TRUE(run->RecoveryFile({{"a.txt", "/", 1, deleted, nullptr}, {"b.txt", "/", 1, deleted, nullptr}}, target,
                                volume, 2));
  for (int i = 0; i < 500 && !started; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(run->isRecovery());
  const auto start = std::chrono::steady_clock::now();
  run->Stop();
  run.reset();  // the save thread ends although the engine call has not come back
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(finished);
}

// The run moves on from a deleted save blocked on a dead device: the next file is saved
// whole while the blocked engine call has still not come back (nothing writes the pipe).
TEST(RecoveryRun, ABlockedDeletedSaveDoesNotHoldTheNextSave) {
  SilentSource silent;
  const std::string image = FixtureImage("exfat");
  const auto [record, md5] = OneExFATFile(image);
  ASSERT_TRUE(record);
  auto blocked = std::make_shared<NSDeletedFileModel>(*record);
  const std::string target = silent.dir.path().toStdString() + "/out";
  NSRecoveryRun run;
  run.answerTimeout = 300ms;
  std::mutex m;
  std::condition_variable cv;
  bool firstStarted = false;
  RunResult r;
  run.handlers.file = [&](uint64_t position, uint64_t, const std::string&) {
    std::lock_guard<std::mutex> lock(m);
    if (position == 1) firstStarted = true;
    cv.notify_all();
  };
  run.handlers.finished = [&](uint64_t saved, uint64_t failed, uint64_t total) { r = {saved, failed, total, true}; };
  ASSERT_TRUE(run.RecoveryFile({{"dead.txt", "/", 1, blocked, nullptr}}, target,
                               {silent.path, kRoot, "exfat", "ExFAT"}, 2));
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return firstStarted; });
  }
  // The first save has its device already; the list grows by a file of a readable image.
  ASSERT_TRUE(run.RecoveryFile({{"dead.txt", "/", 1, blocked, nullptr}, {"alive.txt", "/", 1, record, nullptr}},
                               target, {image, kRoot, "exfat", "ExFAT"}, 2));
  run.Wait();
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.saved, 1u);
  EXPECT_EQ(r.failed, 1u);
  EXPECT_EQ(Md5(target + "/alive.txt"), md5);
}

TEST(RecoveryRun, StopEndsTheRunWithoutSummaryEvenWhileASaveHangs) {
  SilentSource silent;
  auto run = std::make_unique<NSRecoveryRun>();
  std::mutex m;
  std::condition_variable cv;
  bool started = false, finished = false;
  run->handlers.file = [&](uint64_t, uint64_t, const std::string&) {
    std::lock_guard<std::mutex> lock(m);
    started = true;
    cv.notify_all();
  };
  run->handlers.finished = [&](uint64_t, uint64_t, uint64_t) { finished = true; };
  std::vector<RecoveryItem> items(3, RecoveryItem{"x.jpg", "/", 6, nullptr, silent.model});
  ASSERT_TRUE(run->RecoveryFile(items, silent.dir.path().toStdString() + "/out", {}, 2));
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return started; }));
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(run->isRecovery());
  const auto start = std::chrono::steady_clock::now();
  run->Stop();
  EXPECT_FALSE(run->isRecovery());
  run.reset();  // waits for the save thread
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(finished);
}

}  // namespace

namespace {

struct NameCase {
  const char* name;      // the found file's name
  const char* first;     // what the first copy is saved as
  const char* second;    // and a second copy of the same name
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class SavedNames : public ::testing::TestWithParam<NameCase> {};

// A name is split at its last dot for the free name's number, except a name whose only
// dot starts it (".bashrc"): that one has no extension and is kept whole. A name with
// no dot at all gets its trailing dot.
TEST_P(SavedNames, TwoCopiesOfOneNameAreSavedAsExpected) {
  const NameCase& c = GetParam();
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const std::string source = tmp.path().toStdString() + "/source.img";
  std::ofstream(source, std::ios::binary) << std::string(4096, 'b') << std::string(4096, 'c');
  std::vector<RecoveryItem> items;
  for (int i = 0; i < 2; ++i) {
    auto model = std::make_shared<NSDeepScanFileModel>();
    model->setVolumeName(source);
    model->setOffset(4096 * i);
    model->setFileSize(4096);
    model->setReadBlockSize(1 << 20);
    model->setScanBlockSize(512);
    items.push_back({c.name, "/home/u", 6, nullptr, model});
  }
  const std::string target = tmp.path().toStdString() + "/out";
  NSRecoveryRun run;
  const RunResult r = RunAll(run, items, target, {}, 2);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.saved, 2u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(target)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected{c.first, c.second};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  std::ifstream first(target + "/" + c.first);
  EXPECT_EQ(first.get(), 'b');
  std::ifstream second(target + "/" + c.second);
  EXPECT_EQ(second.get(), 'c');
}

INSTANTIATE_TEST_SUITE_P(
    Names, SavedNames,
    ::testing::Values(NameCase{".bashrc", ".bashrc", ".bashrc(1)"}, NameCase{".profile", ".profile", ".profile(1)"},
                      NameCase{".config.old", ".config.old", ".config(1).old"},
                      NameCase{"README", "README.", "README(1)."}, NameCase{"a.tar.gz", "a.tar.gz", "a.tar(1).gz"},
                      NameCase{"photo.jpg", "photo.jpg", "photo(1).jpg"}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

}  // namespace
