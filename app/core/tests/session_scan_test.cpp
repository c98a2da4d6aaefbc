// The scan session and its in-process back-end, driven by scripted scanners: scanner
// choice, filtering, completions, stop, refusal of a second start, deep and resumed scans,
// and the choice of back-end.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "app/core/MyExtensions.h"
#include "app/core/NSScanDataManager.h"
#include "app/core/ScanRecord.h"
#include "app/core/tests/session_fakes.h"

namespace tovrel {
namespace {

using test::CompletionLog;
using test::DeepRecord;
using test::DeletedRecord;
using test::FakeEnvironment;
using test::Recorder;
using test::Script;

// Four different causes are expected to end with this one text: a kind with no scanner, a scanner
// factory that returns nothing, a scripted engine failure, and an environment with no deep engine.
const QString kNoAccess = QString::fromUtf8(kScanFailureNoAccess);

// The counts in the tests below follow from these names. IMAGE takes a.jpg and B.JPG (the
// extension match ignores case), OTHER takes noext, and AUDIO takes song.mp3. So IMAGE with OTHER
// gives 3, IMAGE with AUDIO gives 3, and OTHER alone gives 1. A record added here shifts those
// numbers.
Script FourFiles() {
  Script s;
  s.records = {DeletedRecord("a.jpg"), DeletedRecord("B.JPG"), DeletedRecord("noext"), DeletedRecord("song.mp3")};
  return s;
}

struct ChoiceCase {
  const char* name;
  const char* kind;
  const char* type;
  const char* scanner;  // nullptr: no scanner
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// ChoiceCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class SessionScannerChoice : public ::testing::TestWithParam<ChoiceCase> {};

// Runs a deleted-file scan and then a formatted-disk scan on one session. Both starts must return
// true even for a kind that has no scanner: that failure arrives through the completion, not the
// return value. The log adds up completions, so the second wait asks for 2.
TEST_P(SessionScannerChoice, KindAndTypePickTheScanner) {
  const ChoiceCase& c = GetParam();
  auto rec = std::make_shared<Recorder>();
  NSScanDataManager session(FakeEnvironment(FourFiles(), rec));
  CompletionLog log;
  log.attach(session);
  ASSERT_TRUE(session.DeleteScanFile("sdb1", "/media/x/", c.kind, c.type, {"IMAGE"}));
  ASSERT_TRUE(log.waitFor());
  ASSERT_TRUE(session.FormattedScanDisk("sdb1", "/media/x/", c.kind, c.type, {"IMAGE"}));
  ASSERT_TRUE(log.waitFor(2));
  if (!c.scanner) {
    EXPECT_EQ(log.errors, (std::vector<QString>{kNoAccess, kNoAccess}));
    EXPECT_EQ(rec->made, 0);
    EXPECT_EQ(session.AllFileNum(), 0);
    EXPECT_EQ(session.ScanErrInfo(), kNoAccess);
    EXPECT_TRUE(session.isComplete());
    return;
  }
  // Reached with a non-null scanner name only. Building a std::string from a null pointer is
  // undefined, so the early return above has to stay in front of this line.
  const std::string name = c.scanner;
  EXPECT_EQ(rec->snapshot(), (std::vector<std::string>{"scan " + name + " sdb1 /media/x/ /media/x/ deleted",
                                                        "formatted " + name + " sdb1 /media/x/"}));
  EXPECT_EQ(rec->made, 1);  // kept for the second scan
  EXPECT_EQ(log.errors, (std::vector<QString>{QString(), QString()}));
  // QString compares a null string equal to an empty one, so the comparison above would accept
  // either. This check pins down that success is reported as a null string.
  EXPECT_TRUE(log.errors[0].isNull());
}

// Matching is exact and case-sensitive. For msdos, only the type "MS-DOS (FAT32)" leads to fat32;
// an empty type or the same words in lower case fall back to fat16. An unknown kind such as hfs,
// or NTFS in capitals, gets no scanner. The lambda turns the case name into the test name, so
// names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, SessionScannerChoice,
                         ::testing::Values(ChoiceCase{"Ntfs", "ntfs", "", "ntfs"},
                                           ChoiceCase{"ExFAT", "exfat", "", "exfat"},
                                           ChoiceCase{"Fat32", "msdos", "MS-DOS (FAT32)", "fat32"},
                                           ChoiceCase{"Fat16", "msdos", "MS-DOS (FAT16)", "fat16"},
                                           ChoiceCase{"MsdosNoType", "msdos", "", "fat16"},
                                           ChoiceCase{"MsdosOtherCase", "msdos", "ms-dos (fat32)", "fat16"},
                                           ChoiceCase{"Hfs", "hfs", "", nullptr},
                                           ChoiceCase{"Fat32Kind", "fat32", "", nullptr},
                                           ChoiceCase{"UpperNtfs", "NTFS", "", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionScan, ABuildWithoutTheScannerEndsWithNoAccess) {
  auto rec = std::make_shared<Recorder>();
  ScanEnvironment env = FakeEnvironment(FourFiles(), rec);
  // The kind is recognised here, unlike the hfs case, but the factory hands back an empty pointer.
  // The session has to check the result before using it and still deliver a completion.
  env.makeScanner = [](ScannerKind) { return std::unique_ptr<CVolumeScanner>(); };
  NSScanDataManager session(env);
  CompletionLog log;
  log.attach(session);
  ASSERT_TRUE(session.DeleteScanFile("sdb1", "/", "ntfs", "", {"IMAGE"}));
  ASSERT_TRUE(log.waitFor());
  EXPECT_EQ(log.errors, std::vector<QString>{kNoAccess});
}

TEST(SessionScan, AcceptedFilesAreCountedFiledAndReported) {
  auto rec = std::make_shared<Recorder>();
  NSScanDataManager session(FakeEnvironment(FourFiles(), rec));
  CompletionLog log;
  log.attach(session);
  // A plain vector filled by the handler off this thread. It is read after waitFor has seen the
  // completion, when the scan reports no more files.
  std::vector<QString> reported;
  std::atomic<int> refreshes{0};
  const auto mainThread = std::this_thread::get_id();
  // Starts true, and a single file reported on the test's own thread turns it false for good. The
  // check on reported proves that the handler did run, so a true value at the end means something.
  std::atomic<bool> offMainThread{true};
  session.setHandlerScanFileInfo([&](const NSFileDataPtr& f) {
    reported.push_back(f->FileName());
    if (std::this_thread::get_id() == mainThread) offMainThread = false;
  });
  session.setHandlerScanRefresh([&] { ++refreshes; });
  ASSERT_TRUE(session.FormattedScanDisk("sdb1", "/", "exfat", "", {"IMAGE", "OTHER"}));
  ASSERT_TRUE(log.waitFor());
  EXPECT_EQ(reported, (std::vector<QString>{"a.jpg", "B.JPG", "noext"}));
  // One refresh for each accepted file: song.mp3 matches neither IMAGE nor OTHER, so four records
  // give three refreshes.
  EXPECT_EQ(refreshes, 3);
  EXPECT_TRUE(offMainThread);
  EXPECT_EQ(session.AllFileNum(), 3);
  EXPECT_EQ(session.EScanMode(), kEScanModeFormatted);
  const auto files = session.AllScanFileList();
  ASSERT_EQ(files.size(), 3u);
  for (const auto& f : files) {
    EXPECT_EQ(f->ScanMode(), NSFileData::kScanModeFormatted);
    EXPECT_TRUE(f->TypeNode() && f->TimeNode() && f->PathNode());
  }
  EXPECT_EQ(session.TypeList()[0]->ScanFileListNum(), 3u);
  // Filing continues over later scans of the same session.
  ASSERT_TRUE(session.DeleteScanFile("sdb1", "/", "exfat", "", {"AUDIO"}));
  ASSERT_TRUE(log.waitFor(2));
  // The two counts differ on purpose. AllFileNum starts again with each scan and sees just
  // song.mp3, while the file list keeps the three earlier files and grows to 3 + 1 = 4.
  EXPECT_EQ(session.AllFileNum(), 1);
  EXPECT_EQ(session.AllScanFileList().size(), 4u);
  EXPECT_EQ(session.AllScanFileList().back()->ScanMode(), NSFileData::kScanModeDeleted);
}

TEST(SessionScan, StopGivesOneCompletionKeepsFilesAndAllowsTheNextStart) {
  auto rec = std::make_shared<Recorder>();
  Script script = FourFiles();
  script.waitForStop = true;
  NSScanDataManager session(FakeEnvironment(script, rec));
  CompletionLog log;
  log.attach(session);
  ASSERT_TRUE(session.DeleteScanFile("sdb1", "/", "ntfs", "", {"IMAGE", "AUDIO"}));
  // Waits for both the files and the running flag, so that the starts below meet a scan that is
  // still active. The three files are a.jpg, B.JPG and song.mp3; noext is filtered out.
  ASSERT_TRUE(QTest::qWaitFor([&] { return session.AllFileNum() == 3 && rec->running; }, 20000));
  // A second start while the first runs is refused, and reports nothing.
  EXPECT_FALSE(session.DeleteScanFile("sdb1", "/", "ntfs", "", {"IMAGE"}));
  // The refusal does not depend on the mode: a running deleted-file scan blocks a deep scan as
  // well.
  EXPECT_FALSE(session.DeepScan("sdb1", "/", 512, 512, {"IMAGE"}, 0, 4096));
  EXPECT_TRUE(session.isRunning());
  session.setStop(true);
  EXPECT_TRUE(log.errors.empty());  // writing the flag reports nothing by itself
  ASSERT_TRUE(log.waitFor());
  // Runs the event loop a little longer so that a surplus completion, if one were queued, would be
  // delivered and break the count of one below.
  QTest::qWait(200);
  EXPECT_EQ(log.errors.size(), 1u);
  // A stop by the user is not an error: it ends with the same null text as a scan that ran to its
  // end.
  EXPECT_TRUE(log.errors[0].isNull());
  EXPECT_EQ(session.AllScanFileList().size(), 3u);
  EXPECT_TRUE(session.isComplete());
  EXPECT_FALSE(session.isRunning());
  // Writing the flag again after the end reports nothing either.
  session.setStop(true);
  QTest::qWait(50);
  EXPECT_EQ(log.errors.size(), 1u);
  // The next start resets the stop flag and runs.
  ASSERT_TRUE(session.DeleteScanFile("sdb1", "/", "ntfs", "", {"IMAGE"}));
  // The flag was set again after the first scan had ended. If the start did not clear it, the new
  // scan would take itself as stopped from the beginning.
  EXPECT_FALSE(session.isStop());
  // Stop once its two images are in (a stop before them would end it earlier).
  ASSERT_TRUE(QTest::qWaitFor([&] { return session.AllScanFileList().size() == 5u && rec->running; }, 20000));
  session.setStop(true);
  ASSERT_TRUE(log.waitFor(2));
  // Three files from the first scan plus a.jpg and B.JPG from the second make 5. Files found again
  // are added again, not merged with the earlier ones.
  EXPECT_EQ(session.AllScanFileList().size(), 5u);
}

// The completion must not depend on the engine announcing its end, or a caller waiting for the
// handler would wait forever. The extra wait after it checks that the session does not report the
// end twice.
TEST(SessionScan, AnEngineThatEndsSilentlyStillCompletesOnce) {
  auto rec = std::make_shared<Recorder>();
  Script script = FourFiles();
  script.silentEnd = true;
  NSScanDataManager session(FakeEnvironment(script, rec));
  CompletionLog log;
  log.attach(session);
  ASSERT_TRUE(session.DeleteScanFile("sdb1", "/", "ntfs", "", {"OTHER"}));
  ASSERT_TRUE(log.waitFor());
  QTest::qWait(100);
  EXPECT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(session.AllFileNum(), 1);  // noext
}

TEST(SessionScan, FailureTextReachesTheCompletion) {
  auto rec = std::make_shared<Recorder>();
  Script script;
  script.fail = true;
  NSScanDataManager session(FakeEnvironment(script, rec));
  CompletionLog log;
  log.attach(session);
  ASSERT_TRUE(session.DeleteScanFile("sdb1", "/", "exfat", "", {"IMAGE"}));
  ASSERT_TRUE(log.waitFor());
  EXPECT_EQ(log.errors, std::vector<QString>{kNoAccess});
  // Complete means ended, not succeeded. The flag is also set after a failure, so a caller needs
  // the error text to tell the two apart.
  EXPECT_TRUE(session.isComplete());
}

TEST(SessionScan, ProgressIsAPercentAndNeverDividesByZero) {
  auto rec = std::make_shared<Recorder>();
  Script script;
  // The pairs are current and total. 250 of 1000 gives 250 * 100 / 1000 = 25 percent. With a total
  // of 0, a floating-point division would give infinity for 5 / 0 and not-a-number for 0 / 0; both
  // must come out as 0.
  script.progress = {{250, 1000}, {5, 0}, {0, 0}};
  NSScanDataManager session(FakeEnvironment(script, rec));
  CompletionLog log;
  log.attach(session);
  struct Report {
    float percent, maximum;
    uint64_t current, total;
  };
  std::vector<Report> reports;
  std::mutex mutex;
  // The handler may be called on another thread than the test's, so the vector is guarded here and
  // again where the results are read.
  session.setHandlerScanProgress([&](float p, float m, uint64_t c, uint64_t t) {
    std::lock_guard lock(mutex);
    reports.push_back({p, m, c, t});
  });
  ASSERT_TRUE(session.DeleteScanFile("sdb1", "/", "exfat", "", {"IMAGE"}));
  ASSERT_TRUE(log.waitFor());
  std::lock_guard lock(mutex);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_FLOAT_EQ(reports[0].percent, 25.0f);
  EXPECT_FLOAT_EQ(reports[0].maximum, 100.0f);
  EXPECT_EQ(reports[0].current, 250u);
  EXPECT_EQ(reports[0].total, 1000u);
  EXPECT_FLOAT_EQ(reports[1].percent, 0.0f);
  EXPECT_FLOAT_EQ(reports[2].percent, 0.0f);
}

TEST(SessionScan, DeepScanConfiguresTheEngineAndNamesCarvedFiles) {
  auto rec = std::make_shared<Recorder>();
  Script script;
  script.carved = {DeepRecord("jpg"), DeepRecord("png"), DeepRecord("jpg")};
  ScanEnvironment env = FakeEnvironment(script, rec);
  env.isScanOtherType = [] { return false; };
  int kextAsked = 0;
  env.LoadKext = [&] { ++kextAsked; };
  NSScanDataManager session(env);
  CompletionLog log;
  log.attach(session);
  // The groups choose the formats handed to the engine and do not filter what it returns: the
  // carved jpg and png files are all filed although just AUDIO and OTHER are asked for. Of the two
  // block sizes the first is the read block (4096) and the second the scan block (512); 100 and
  // 5000 are the start and end of the range.
  ASSERT_TRUE(session.DeepScan("sdc", "sdc/", 4096, 512, {"AUDIO", "OTHER"}, 100, 5000));
  ASSERT_TRUE(log.waitFor());
  EXPECT_EQ(kextAsked, 1);
  EXPECT_EQ(rec->snapshot(),
            (std::vector<std::string>{
                "formats FILE_TYPE_MP3 FILE_TYPE_AMR FILE_TYPE_OGG FILE_TYPE_OUTLOOK FILE_TYPE_PE FILE_TYPE_SWF6",
                "scanblock 512", "readblock 4096", "deep sdc 100 5000 0"}));
  const auto files = session.AllScanFileList();
  ASSERT_EQ(files.size(), 3u);
  // One counter runs across all extensions: the png takes number 2 and the second jpg number 3.
  // The number is padded with zeros to nine digits.
  EXPECT_EQ(files[0]->FileName(), "F000000001.jpg");
  EXPECT_EQ(files[1]->FileName(), "F000000002.png");
  EXPECT_EQ(files[2]->FileName(), "F000000003.jpg");
  EXPECT_EQ(files[0]->FilePath(), "/所有路径/jpg");
  EXPECT_EQ(files[0]->ScanMode(), NSFileData::kScanModeDeep);
  EXPECT_EQ(session.EScanMode(), kEScanModeDeep);
  EXPECT_EQ(session.StartPoint(), 100u);
  EXPECT_EQ(session.EndPoint(), 5000u);
  ASSERT_EQ(session.PathList().size(), 1u);
  EXPECT_EQ(session.PathList()[0]->Path(), "所有路径");
  // Three files but two child nodes, because the folders below the root go by extension: jpg holds
  // two files and png one.
  EXPECT_EQ(session.PathList()[0]->NextNodeListNum(), 2u);

  // A new deep scan counts from 1 again; the international edition files under "All Files".
  auto rec2 = std::make_shared<Recorder>();
  ScanEnvironment intl = FakeEnvironment(script, rec2);
  intl.isInternational = [] { return true; };
  NSScanDataManager other(intl);
  CompletionLog log2;
  log2.attach(other);
  ASSERT_TRUE(other.DeepScan("sdc", "sdc/", 512, 512, {"IMAGE"}, 0, 4096));
  ASSERT_TRUE(log2.waitFor());
  // The first session had reached 3 and is still alive, so a 1 here shows that the counter is not
  // shared between sessions.
  EXPECT_EQ(other.AllScanFileList()[0]->FileName(), "F000000001.jpg");
  EXPECT_EQ(other.AllScanFileList()[0]->FilePath(), "/All Files/jpg");
}

TEST(SessionScan, DeepScanStopKeepsCarvedFiles) {
  auto rec = std::make_shared<Recorder>();
  Script script;
  script.carved = {DeepRecord("jpg"), DeepRecord("png")};
  script.waitForStop = true;
  NSScanDataManager session(FakeEnvironment(script, rec));
  CompletionLog log;
  log.attach(session);
  ASSERT_TRUE(session.DeepScan("sdc", "sdc/", 512, 512, {"IMAGE"}, 0, 1 << 20));
  // Both carved files must be filed before the stop, since a stop that came earlier could end the
  // scan with fewer and make the final count vary.
  ASSERT_TRUE(QTest::qWaitFor([&] { return session.AllFileNum() == 2 && rec->running; }, 20000));
  session.setStop(true);
  ASSERT_TRUE(log.waitFor());
  QTest::qWait(100);
  EXPECT_EQ(log.errors, std::vector<QString>{QString()});
  EXPECT_EQ(session.AllScanFileList().size(), 2u);
}

TEST(SessionScan, DeepScanWithoutAnEngineEndsWithNoAccess) {
  auto rec = std::make_shared<Recorder>();
  ScanEnvironment env = FakeEnvironment(Script{}, rec);
  // The factory itself is empty here, whereas the scanner test above has a factory that returns an
  // empty pointer. The session has to test for it before calling, and the start still returns
  // true.
  env.makeDeepEngine = nullptr;
  NSScanDataManager session(env);
  CompletionLog log;
  log.attach(session);
  ASSERT_TRUE(session.DeepScan("sdc", "sdc/", 512, 512, {"IMAGE"}, 0, 4096));
  ASSERT_TRUE(log.waitFor());
  EXPECT_EQ(log.errors, std::vector<QString>{kNoAccess});
}

// 250 files of an earlier scan with their trees, as an import hands them over.
struct Imported {
  ScanResults results;
  Imported() {
    for (int i = 1; i <= 250; ++i) {
      // The folder has to share its root with the files that the resumed scan adds: the resume
      // test expects a single root growing from 250 to 251 files.
      auto f = NSFileData::CreateDeep(DeepRecord("jpg"), NSFileData::DeepFilePath("jpg", false));
      // Numbers run from 1 to 250, so the first file carved after the import must become 251. The
      // extension is passed with its dot here and without it in the line above.
      f->setFileName(NSString::CreateFileName(".jpg", i));
      results.AddFile(f, "/");
    }
  }
};

TEST(SessionScan, ResumeContinuesOnlyBeforeTheEnd) {
  // 0 + 10000 + 512 == 10512: nothing left; a nil completion about a second later.
  {
    auto rec = std::make_shared<Recorder>();
    Script script;
    script.carved = {DeepRecord("jpg")};
    NSScanDataManager session(FakeEnvironment(script, rec));
    CompletionLog log;
    log.attach(session);
    Imported old;
    QElapsedTimer timer;
    timer.start();
    // The three positions are the saved offset (10000), the start (0) and the end (10512), in that
    // order.
    ASSERT_TRUE(session.InputScanFile("sdc", "sdc/", 512, 512, {"IMAGE"}, 10000, 0, 10512,
                                      old.results.AllScanFileList(), old.results.TypeList(),
                                      old.results.PathList(), old.results.TimeList()));
    // The session counts as running during the delay although no engine was started.
    EXPECT_TRUE(session.isRunning());
    ASSERT_TRUE(log.waitFor());
    // The limit lies below the full second to leave room for timer inaccuracy.
    EXPECT_GE(timer.elapsed(), 900);
    EXPECT_EQ(log.errors, std::vector<QString>{QString()});
    EXPECT_TRUE(rec->snapshot().empty());
    // Unlike after a scan that ran, isComplete stays false here. Code that waits for the end of a
    // resumed scan has to rely on the completion handler, not on this flag.
    EXPECT_FALSE(session.isComplete());
    EXPECT_EQ(session.AllFileNum(), 250);
    EXPECT_EQ(session.OffsetPoint(), 10000u);
  }
  // One byte less: the scan goes on from the saved position, numbering from 251.
  {
    auto rec = std::make_shared<Recorder>();
    Script script;
    script.carved = {DeepRecord("png")};
    NSScanDataManager session(FakeEnvironment(script, rec));
    CompletionLog log;
    log.attach(session);
    // A plain int is enough, because the handler changes it on the calling thread alone; refreshes
    // from the scan's thread are left out.
    int refreshesOnCaller = 0;
    const auto caller = std::this_thread::get_id();
    session.setHandlerScanRefresh([&] {
      if (std::this_thread::get_id() == caller) ++refreshesOnCaller;
    });
    Imported old;
    // 0 + 9999 + 512 = 10511 is below 10512, so the engine is started this time.
    ASSERT_TRUE(session.InputScanFile("sdc", "sdc/", 512, 512, {"IMAGE"}, 9999, 0, 10512,
                                      old.results.AllScanFileList(), old.results.TypeList(),
                                      old.results.PathList(), old.results.TimeList()));
    // InputScanFile calls the refresh handler once itself, on the caller's thread and before it
    // returns, so a view can show the imported files without waiting for the first new one.
    EXPECT_EQ(refreshesOnCaller, 1);
    ASSERT_TRUE(log.waitFor());
    // The engine goes on from the start of the reader window that holds the saved
    // position (files of that window may have been reported only in part).
    EXPECT_EQ(rec->snapshot().back(), "deep sdc 0 10512 0");
    // The engine starts again from 0, yet the reported position does not fall behind the saved
    // one.
    EXPECT_GE(session.OffsetPoint(), 9999u);
    const auto files = session.AllScanFileList();
    ASSERT_EQ(files.size(), 251u);
    EXPECT_EQ(files.back()->FileName(), "F000000251.png");
    // The imported trees were taken over and grew.
    EXPECT_EQ(session.PathList()[0]->ScanFileListNum(), 251u);
    // Comparing shared pointers compares addresses. The session adopts the imported nodes and does
    // not copy them, so whoever handed them over sees them change as the scan adds files.
    EXPECT_EQ(session.PathList()[0], old.results.PathList()[0]);
  }
}

TEST(SessionScan, ClearDataResetsFlagsButKeepsResults) {
  auto rec = std::make_shared<Recorder>();
  NSScanDataManager session(FakeEnvironment(FourFiles(), rec));
  CompletionLog log;
  log.attach(session);
  ASSERT_TRUE(session.DeleteScanFile("sdb1", "/", "exfat", "", {"IMAGE"}));
  ASSERT_TRUE(log.waitFor());
  session.setPause(true);
  session.setGenerateThumbnail(true);
  session.ClearData();
  EXPECT_FALSE(session.isComplete());
  EXPECT_FALSE(session.isPause());
  EXPECT_FALSE(session.ScanData()->isGenerateThumbnail());
  EXPECT_TRUE(session.ScanErrInfo().isNull());
  // a.jpg and B.JPG are still listed. ClearData resets state and is no way to empty a session of
  // its files.
  EXPECT_EQ(session.AllScanFileList().size(), 2u);
}

TEST(SessionScan, ADroppedSessionDeliversNothing) {
  auto rec = std::make_shared<Recorder>();
  // Declared outside the block so that it outlives the session and can be examined after the
  // session is gone.
  CompletionLog log;
  {
    NSScanDataManager session(FakeEnvironment(FourFiles(), rec));
    log.attach(session);
    ASSERT_TRUE(session.DeleteScanFile("sdb1", "/", "exfat", "", {"IMAGE"}));
    // Let the scan end and queue its completion without running the loop.
    for (int i = 0; i < 2000 && !session.isComplete(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The flag may turn true before the completion has been queued, hence the extra pause. It has
    // to be a plain sleep: qWait would run the event loop and deliver the completion while the
    // session still exists.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The event loop runs for the first time here, after the session's destruction. A completion
  // still in the queue must be dropped and not reach the handler.
  QTest::qWait(100);
  EXPECT_TRUE(log.errors.empty());
}

// ---- Choosing the back-end -----------------------------------------------------------

// An outside-service back-end that answers its starts as told.
class FakeXpc : public ScanSession {
 public:
  // The counter belongs to the caller and must outlive this object. It is kept outside because the
  // session owns the back-end and may drop it after a refused start, when the count is still
  // needed.
  FakeXpc(bool accept, int* starts) : m_accept(accept), m_starts(starts) {}
  void setHandlerScanProgress(ScanProgressHandler) override {}
  void setHandlerScanFileInfo(ScanFileInfoHandler) override {}
  void setHandlerScanRefresh(ScanRefreshHandler) override {}
  void setHandlerScanComplete(ScanCompleteHandler h) override { m_complete = std::move(h); }
  bool DeleteScanFile(const QString&, const QString&, const QString&, const QString&, const QStringList&) override {
    return start();
  }
  bool FormattedScanDisk(const QString&, const QString&, const QString&, const QString&, const QStringList&) override {
    return start();
  }
  bool DeepScan(const QString&, const QString&, int64_t, int64_t, const QStringList&, uint64_t, uint64_t) override {
    return start();
  }
  bool InputScanFile(const QString&, const QString&, int64_t, int64_t, const QStringList&, uint64_t, uint64_t,
                     uint64_t, std::vector<NSFileDataPtr>, std::vector<NSFileTypeNodePtr>,
                     std::vector<NSFilePathNodePtr>, std::vector<NSFileTimeNodePtr>) override {
    return start();
  }
  void setStop(bool) override {}
  void setPause(bool) override {}
  void setGenerateThumbnail(bool) override {}
  void ClearData() override {}
  bool isRunning() const override { return false; }
  bool isStop() const override { return false; }
  bool isPause() const override { return false; }
  bool isComplete() const override { return false; }
  QString ScanErrInfo() const override { return QStringLiteral("xpc"); }
  // This 7 and the error text "xpc" are markers: a query that returns them was answered by this
  // back-end and not by the in-process one.
  uint64_t StartPoint() const override { return 7; }
  uint64_t EndPoint() const override { return 0; }
  uint64_t OffsetPoint() const override { return 0; }
  int64_t EScanMode() const override { return 0; }
  int64_t AllFileNum() const override { return 0; }
  std::vector<NSFileDataPtr> AllScanFileList() const override { return {}; }
  std::vector<NSFileTypeNodePtr> TypeList() const override { return {}; }
  std::vector<NSFileTimeNodePtr> TimeList() const override { return {}; }
  std::vector<NSFilePathNodePtr> PathList() const override { return {}; }
  ResultLockPtr ResultLock() const override { return nullptr; }

 private:
  // All four kinds of start come through here, and a refused start is counted too, so the test can
  // tell "asked and refused" from "not asked".
  bool start() {
    ++*m_starts;
    return m_accept;
  }
  bool m_accept;
  int* m_starts;
  ScanCompleteHandler m_complete;
};

struct BackendCase {
  const char* name;
  bool xpcSetting, kextLoaded, xpcAccepts;
  // The three flags above are the conditions of a case; these two are the outcome expected from
  // them.
  bool xpcAsked, runsInProcess;
};
void PrintTo(const BackendCase& c, std::ostream* os) { *os << c.name; }

class SessionBackend : public ::testing::TestWithParam<BackendCase> {};

// The outside back-end is asked when the setting is on and the kext is not loaded. If it refuses
// the start, the same call falls back to the in-process back-end and still returns true, so the
// caller does not have to try again.
TEST_P(SessionBackend, SettingKextAndOutsideAnswerChoose) {
  const BackendCase& c = GetParam();
  auto rec = std::make_shared<Recorder>();
  ScanEnvironment env = FakeEnvironment(FourFiles(), rec);
  env.isXPCScan = [&] { return c.xpcSetting; };
  env.isLoadKext = [&] { return c.kextLoaded; };
  // Declared before the session, and so destroyed after it, because the back-end that the session
  // owns holds a pointer to it.
  int xpcStarts = 0;
  env.makeXpcBackend = [&]() -> std::unique_ptr<ScanSession> { return std::make_unique<FakeXpc>(c.xpcAccepts, &xpcStarts); };
  NSScanDataManager session(env);
  CompletionLog log;
  log.attach(session);
  ASSERT_TRUE(session.DeleteScanFile("sdb1", "/", "exfat", "", {"IMAGE"}));
  EXPECT_EQ(xpcStarts, c.xpcAsked ? 1 : 0);
  if (c.runsInProcess) {
    ASSERT_TRUE(log.waitFor());
    EXPECT_EQ(session.XpcScanData(), nullptr);
    EXPECT_EQ(rec->snapshot().size(), 1u);
    EXPECT_EQ(session.AllFileNum(), 2);  // the queries read the in-process back-end
  } else {
    // There is no wait for a completion in this branch: FakeXpc stores the handler but does not
    // call it.
    ASSERT_NE(session.XpcScanData(), nullptr);
    EXPECT_EQ(session.StartPoint(), 7u);  // the queries read the outside back-end
    EXPECT_EQ(session.ScanErrInfo(), "xpc");
    EXPECT_TRUE(rec->snapshot().empty());
  }
}

// OutsideRefuses is the case with both outcomes true: the outside back-end is asked once, says no,
// and the scan then runs in-process. In the first two cases it would have accepted, which shows
// that it was not consulted.
INSTANTIATE_TEST_SUITE_P(Table, SessionBackend,
                         ::testing::Values(BackendCase{"SettingOff", false, false, true, false, true},
                                           BackendCase{"KextLoaded", true, true, true, false, true},
                                           BackendCase{"OutsideRefuses", true, false, false, true, true},
                                           BackendCase{"OutsideAccepts", true, false, true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An idle session reads as stopped, paused and complete, but not running. isComplete alone
// therefore cannot tell "not started yet" from "finished".
TEST(SessionFacade, QueriesBeforeAnyStart) {
  NSScanDataManager session(ScanEnvironment{});
  EXPECT_TRUE(session.isStop());
  EXPECT_TRUE(session.isPause());
  EXPECT_TRUE(session.isComplete());
  EXPECT_FALSE(session.isRunning());
  EXPECT_TRUE(session.ScanErrInfo().isNull());
  EXPECT_TRUE(session.AllScanFileList().empty());
  EXPECT_TRUE(session.TypeList().empty() && session.TimeList().empty() && session.PathList().empty());
  // There is no lock before the first start, so callers have to test the pointer before locking
  // it.
  EXPECT_EQ(session.ResultLock(), nullptr);
  EXPECT_EQ(session.AllFileNum(), 0);
  EXPECT_EQ(session.StartPoint() + session.EndPoint() + session.OffsetPoint(), 0u);
  session.setStop(true);  // no back-end: nothing to pass on, nothing happens
  session.ClearData();
}

// The scan is already running when the handler is attached. The session must therefore use the
// handler that is set when the end is delivered, not one captured at the start.
TEST(SessionFacade, HandlersSetAfterTheStartAreUsed) {
  auto rec = std::make_shared<Recorder>();
  Script script = FourFiles();
  script.waitForStop = true;
  NSScanDataManager session(FakeEnvironment(script, rec));
  ASSERT_TRUE(session.DeleteScanFile("sdb1", "/", "exfat", "", {"IMAGE"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec->running.load(); }, 20000));
  CompletionLog log;
  log.attach(session);
  session.setStop(true);
  ASSERT_TRUE(log.waitFor());
  EXPECT_EQ(log.errors.size(), 1u);
}

// A scan whose results reach the memory budget keeps the files it holds and stops as
// after the user's stop, its end naming why; the scanner reports nothing more.
TEST(SessionScan, ResultsReachingTheMemoryBudgetStopTheScanKeepingWhatItHolds) {
  constexpr int64_t kBudget = 1 << 20;
  constexpr size_t kFound = 5000;  // several times what the budget holds
  // Deleted and carved files come from different record lists and different starts, so the budget
  // is checked on both paths.
  for (const bool deep : {false, true}) {
    SCOPED_TRACE(deep ? "carved files" : "deleted files");
    auto rec = std::make_shared<Recorder>();
    Script script;
    for (size_t i = 0; i < kFound; ++i) {
      if (deep) {
        script.carved.push_back(DeepRecord("jpg"));
        // Gives each carved record its own offset, 512 bytes apart. The last one, 4999 * 512 =
        // 2559488, lies well inside the range of 1 << 30 passed below.
        script.carved.back()->setOffset(i * 512);
      } else {
        script.records.push_back(DeletedRecord("file" + std::to_string(i) + ".jpg"));
      }
    }
    ScanEnvironment env = FakeEnvironment(script, rec);
    // The lambda can read kBudget without capturing it because it is a compile-time constant and
    // its value is all that is used.
    env.memoryBudget = [] { return kBudget; };
    NSScanDataManager session(env);
    CompletionLog log;
    log.attach(session);
    ASSERT_TRUE(deep ? session.DeepScan("sdc", "sdc/", 512, 512, {"IMAGE"}, 0, 1 << 30)
                     : session.DeleteScanFile("sdb1", "/", "ntfs", "", {"IMAGE"}));
    ASSERT_TRUE(log.waitFor());
    QTest::qWait(50);
    EXPECT_EQ(log.errors, std::vector<QString>{QString::fromUtf8(kScanStoppedMemoryFull)});
    EXPECT_EQ(session.ScanErrInfo(), QString::fromUtf8(kScanStoppedMemoryFull));
    const size_t held = session.AllScanFileList().size();
    EXPECT_EQ(int64_t(held), session.AllFileNum());
    EXPECT_GT(held, 0u);
    // The held files, at kEntryCost each, must fit into 1048576 bytes. Together with the checks on
    // either side, this shows that the scan kept something, stayed within the budget and stopped
    // before all 5000 were filed.
    EXPECT_LE(int64_t(held) * scan_record::MemoryEstimate::kEntryCost, kBudget);
    EXPECT_LT(held, kFound);
    // Nobody called setStop here: reaching the budget raises the flag by itself. What sets this
    // end apart from a stop by the user is the error text.
    EXPECT_TRUE(session.isStop());
    EXPECT_FALSE(session.isRunning());
  }
}

}  // namespace
}  // namespace tovrel
