// The scan-record window: imports that cannot be done say why and hand nothing over, a
// record is read with the console user's rights, a good record is handed over whole, an
// empty export says there is nothing to save, and the stop button of an idle window only
// closes it.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "app/core/NSTools.h"
#include "app/core/ScanRecord.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSIOScanFileRecordWindow.h"
#include "app/kit/ScanResultPage.h"
#include "home_support.h"
#include "page_support.h"
#include "platform/disks/DiskSource.h"
#include "tests/fixtures/OpenWatch.h"
#include "tests/fixtures/QtTestApplication.h"
#include "tests/fixtures/TestUser.h"
#include "tests/fixtures/Steps.h"

namespace tovrel {
namespace {

using plist::Value;
namespace rec = scan_record;

// 64 MiB, or 67108864 bytes. The record's text, the fake volume and the disk lookup all use this
// one value, so they agree on size unless a test changes one of them.
constexpr uint64_t kSize = 64ull << 20;

Value T(const std::string& s) { return Value::MakeString(s); }

// Builds the record as a property list tree, with each leaf a string, even the sizes and flags.
// The tests turn it into XML themselves, so they can cut or extend the text first. Only the
// version can be varied: "300" imports, while "301" is refused as too new.
Value GoodRecord(const std::string& version = "300") {
  plist::Dictionary info = {{"VolumeKind", T("msdos")},         {"MediaName", T("CARD")},
                            {"getGBSizeFormatString", T(std::to_string(kSize))},
                            {"RecoveryType", T("E_Scan_Form")}, {"ScanFileType", Value::MakeArray({T("IMAGE")})},
                            {"ScanCurrentPost", T("0")},        {"StartScanPoint", T("0")},
                            {"EndScanPoint", T("0")}};
  plist::Array entries;
  // The names are out of alphabetical order, so a hand-over that sorted them would be noticed.
  // Both entries share one Path, which is why a single path node is expected later.
  for (const char* name : {"b.jpg", "a.png"})
    entries.push_back(Value::MakeDictionary({{"Type", T("DeletedFile")},
                                             {"FileName", T(name)},
                                             {"Path", T("DCIM\\")},
                                             {"WriteTime", T("2024-01-02 03:04:05")},
                                             {"FileSize", T("100")},
                                             {"StartCluster", T("5")},
                                             {"PerRecoverSuccess", T("100")},
                                             {"FileRecord", T("0")},
                                             {"DeleteMark", T("1")}}));
  return Value::MakeDictionary({{"Version", T(version)},
                                {"DiskInfo", Value::MakeDictionary(std::move(info))},
                                {"ScanData", Value::MakeArray(std::move(entries))}});
}

class RecordWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_disk = NSDiskModel::Create(disks::FakeDiskSource::Volume("sdz1", kSize, "msdos", "MS-DOS (FAT32)", "CARD"));
    ASSERT_TRUE(m_disk);
    m_disk->setReadState(1);
    // The whole chain of conditions decides between m_disk and nullptr. Name, kind and size must
    // equal those in GoodRecord's DiskInfo, and clearing m_known makes the same disk count as not
    // attached.
    m_window.setDiskLookup([this](const std::string& name, const std::string& kind, uint64_t size) {
      return name == "CARD" && kind == "msdos" && size == kSize && m_known ? m_disk : nullptr;
    });
    // Keeps what the window hands over for the tests to inspect. The count goes up last, after the
    // other fields are filled, and it adds up over a whole test rather than per import.
    m_window.setHandlerInputData([this](const std::vector<NSFileDataPtr>& files, std::vector<NSFileTypeNodePtr>,
                                        std::vector<NSFilePathNodePtr> paths, std::vector<NSFileTimeNodePtr>,
                                        const QStringList& words, int64_t mode, const NSDiskModelPtr& disk, int64_t,
                                        int64_t, int64_t) {
      m_files = files;
      m_words = words;
      m_mode = mode;
      m_handedDisk = disk;
      m_paths = paths.size();
      ++m_handed;
    });
  }
  // An ASSERT that ends a test early can leave a message box open, so boxes are closed until none
  // is found and the next test starts without one.
  void TearDown() override {
    while (QMessageBox* box = home_test::OpenBox()) box->done(0);
  }
  // Each call gets its own file, r1.dat, r2.dat and so on, so rows of one test don't overwrite
  // each other. EXPECT is used because ASSERT can't be used in a function that returns a value.
  // The file is closed on return, so its bytes are flushed before a caller uses the path.
  QString Write(const std::string& text) {
    const QString path = m_dir.path() + "/r" + QString::number(++m_count) + ".dat";
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), qint64(text.size()));
    return path;
  }

  QTemporaryDir m_dir;
  int m_count = 0;
  NSIOScanFileRecordWindow m_window;
  NSDiskModelPtr m_disk;
  bool m_known = true;
  int m_handed = 0;
  std::vector<NSFileDataPtr> m_files;
  QStringList m_words;
  // Starts at a value no test expects, so a check for mode 2 can't pass unless the handler ran.
  int64_t m_mode = -1;
  NSDiskModelPtr m_handedDisk;
  size_t m_paths = 0;
};

// A good record with `tail` added at the end of its root dictionary.
std::string GoodRecordWith(const std::string& tail) {
  const std::string good = plist::ToXml(GoodRecord());
  // The last closing dict tag belongs to the root, since nested dictionaries close before it. The
  // tail must therefore be complete key and value XML to fit at that spot.
  const size_t rootEnd = good.rfind("</dict>");
  return good.substr(0, rootEnd) + tail + good.substr(rootEnd);
}

// Closing tags hidden in a comment, then nesting deep enough to overflow the parser's
// stack: the record a stranger could leave in the user's cache folder.
std::string CommentHidingDeepNesting() {
  constexpr int kLevels = 175000;
  // The comment holds 175000 closing tags ahead of as many real opening ones. A depth count that
  // did not skip comments would drop by 175000 and then climb back only to where it began, never
  // showing the real depth. The tail comes to about 4 MB.
  std::string tail = "<key>Deep</key><!-- ";
  for (int i = 0; i < kLevels; ++i) tail += "</array>";
  tail += " -->";
  for (int i = 0; i < kLevels; ++i) tail += "<array>";
  for (int i = 0; i < kLevels; ++i) tail += "</array>";
  return GoodRecordWith(tail);
}

TEST_F(RecordWindowTest, ImportsThatCannotBeDoneSayWhyAndHandNothingOver) {
  struct Row {
    const char* name;
    std::string text;
    bool known;
    int32_t readState;
    QString informative;
  };
  // A file that is no record says so, with the reason, never that its disk is missing.
  const auto failed = [](rec::ReadFailure why) {
    // The reason is translated on its own and then put in place of %@ in the translated sentence,
    // so the expected text follows the current language.
    return gui::Tr(QStringLiteral("导入失败(%@)")).replace(QStringLiteral("%@"), gui::Tr(rec::ReadFailureKey(why)));
  };
  const std::string good = plist::ToXml(GoodRecord());
  // The last four rows start from a good record and differ in one respect each: a higher version,
  // a missing disk, an unreadable disk or an added tail. Each message can then be traced to one
  // cause.
  const Row rows[] = {
      {"NotAPropertyList", "this is not a record", true, 1, failed(rec::ReadFailure::NotWellFormed)},
      {"NoDiskInfo", plist::ToXml(Value::MakeDictionary({{"Version", T("300")}})), true, 1,
       failed(rec::ReadFailure::NotARecord)},
      {"Truncated", good.substr(0, good.size() / 2), true, 1, failed(rec::ReadFailure::Truncated)},
      {"NewerVersion", plist::ToXml(GoodRecord("301")), true, 1, gui::Tr("导入失败，因软件版本太低，请前往官网下载最新版本.")},
      {"DiskNotAttached", good, false, 1, gui::Tr("ErrWhenOpenHistoryObject")},
      {"DiskUnreadable", good, true, 4, gui::Tr("导入失败，无法读取磁盘数据，请重启软件和检查设备连接状态。")},
      {"CommentHidesClosingTags", CommentHidingDeepNesting(), true, 1, failed(rec::ReadFailure::NotWellFormed)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Window and disk are shared by all rows, so both settings are written anew each time.
    // Otherwise the read state 4 of DiskUnreadable would carry over into the row after it.
    m_known = row.known;
    m_disk->setReadState(row.readState);
    // Arranged before the import starts, so the answer is already in place whenever the box
    // appears.
    auto answer = home_test::AnswerNextModal(0);
    m_window.show();
    m_window.InputScanFile(Write(row.text));
    // InputScanFile returns while the import is still under way. The result arrives during the
    // wait below, which keeps processing events for up to 20 seconds.
    EXPECT_TRUE(m_window.isOperation());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer->answered; }, 20000));
    EXPECT_EQ(answer->informative, row.informative);
    EXPECT_FALSE(m_window.isOperation());
    EXPECT_FALSE(m_window.isVisible());
    EXPECT_EQ(m_handed, 0);
  }
}

// The person at the console names the file, and it is read with their rights: a record
// of root's (0600 in a folder of root's, 0700) and /etc/shadow are refused as unreadable
// without the program opening either; a record of theirs imports.
TEST_F(RecordWindowTest, TheRecordIsReadWithTheConsoleUsersRights) {
  fixtures::TestUser person("import");
  if (!fixtures::Report(person.outcome())) return;
  QTemporaryDir home;
  // QTemporaryDir makes a folder that only its creator may enter. Without the new owner and mode,
  // the test user could not reach the record placed inside.
  ASSERT_EQ(::chown(QFile::encodeName(home.path()).constData(), person.uid(), person.gid()), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(home.path()).constData(), 0755), 0);
  // The destructor also runs when an ASSERT leaves the test early, so the shared NSTools instance
  // does not carry this folder's path into later tests. Being declared after the folder, it is
  // undone before the folder is removed.
  struct HomeOverride {
    explicit HomeOverride(const QString& home) { NSTools::shareInstance()->setHomePathForTesting(home); }
    ~HomeOverride() { NSTools::shareInstance()->setHomePathForTesting(QString()); }
  } asPerson(home.path());
  // The refusals below prove nothing unless the console user really is the test user, so this is
  // settled first.
  ASSERT_EQ(NSTools::shareInstance()->ConsoleUser().uid, person.uid());

  const QString roots = Write(plist::ToXml(GoodRecord()));  // m_dir: root's, 0700
  ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0700), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(roots).constData(), 0600), 0);
  const QString theirs = home.path() + "/mine.dat";
  ASSERT_TRUE(QFile::copy(roots, theirs));
  // The copy belongs to the account running the test until it is given to the test user.
  ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), person.uid(), person.gid()), 0);
  // The watch starts only after the copy, because QFile::copy itself opens the first watched file
  // and would be counted.
  fixtures::OpenWatch watch({roots.toStdString(), "/etc/shadow"});
  ASSERT_TRUE(watch.watching());

  const QString why = gui::Tr(rec::ReadFailureKey(rec::ReadFailure::Unreadable));
  const QString unreadable = gui::Tr(QStringLiteral("导入失败(%@)")).replace(QStringLiteral("%@"), why);
  for (const QString& refused : {roots, QStringLiteral("/etc/shadow")}) {
    SCOPED_TRACE(refused.toStdString());
    auto answer = home_test::AnswerNextModal(0);
    m_window.show();
    m_window.InputScanFile(refused);
    // The wait also ends on a hand-over, so a record wrongly imported fails the test at once
    // instead of after the full 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer->answered || m_handed > 0; }, 20000));
    EXPECT_EQ(answer->informative.toStdString(), unreadable.toStdString());
    ASSERT_EQ(m_handed, 0);
  }
  // Checked before the permitted import, so it covers exactly the two refusals.
  EXPECT_EQ(watch.Opened(), std::vector<std::string>{});

  m_window.show();
  m_window.InputScanFile(theirs);
  // The refusals left the count at 0, so reaching 1 means this import alone handed something over.
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_handed == 1; }, 20000));
  EXPECT_EQ(m_files.size(), 2u);
}

TEST_F(RecordWindowTest, AGoodRecordIsHandedOverWhole) {
  m_window.show();
  m_window.InputScanFile(Write(plist::ToXml(GoodRecord())));
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_handed == 1; }, 20000));
  EXPECT_FALSE(m_window.isOperation());
  EXPECT_FALSE(m_window.isVisible());
  ASSERT_EQ(m_files.size(), 2u);
  EXPECT_EQ(m_files[0]->FileName(), "b.jpg");
  EXPECT_EQ(m_files[1]->FileName(), "a.png");
  EXPECT_EQ(m_files[0]->ScanMode(), NSFileData::kScanModeFormatted);
  EXPECT_EQ(m_mode, 2);
  EXPECT_EQ(m_words, QStringList{"IMAGE"});
  EXPECT_EQ(m_handedDisk, m_disk);
  // Two files but one node, because both entries name the same folder.
  EXPECT_EQ(m_paths, 1u);
}

TEST_F(RecordWindowTest, NothingToExportSaysSoAndCompletesNothing) {
  int completions = 0;
  m_window.setHandlerComplete([&] { ++completions; });
  auto answer = home_test::AnswerNextModal(0);
  m_window.show();
  // The empty file list is the only thing that stops this export: the disk is set and the target
  // folder can be written to.
  m_window.SaveScanFileInfo({}, m_disk, 1, m_dir.path() + "/empty.dat", 0, 0, 0, {"IMAGE"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer->answered; }, 20000));
  // The text may sit in either part of the box, so the main message is compared when there is no
  // informative text.
  EXPECT_EQ(answer->informative.isEmpty() ? answer->message : answer->informative,
            gui::Tr(QStringLiteral("保存失败，没有找到扫描的文件")));
  EXPECT_EQ(completions, 0);
  EXPECT_FALSE(QFile::exists(m_dir.path() + "/empty.dat"));
  EXPECT_FALSE(m_window.isVisible());
}

TEST_F(RecordWindowTest, StopWhileIdleOnlyCloses) {
  m_window.show();
  m_window.StopBtEvent();
  EXPECT_FALSE(m_window.isVisible());
  EXPECT_EQ(home_test::OpenBox(), nullptr);
  EXPECT_EQ(m_window.StopBt()->text(), gui::Tr(QStringLiteral("StopSave")));
}

// Text and bar 20 from the sides, starting at the reading side; stop at the trailing corner.
TEST_F(RecordWindowTest, PartsStandAtTheirPlacesInEitherDirection) {
  // The two stop positions mirror each other. From 350 with a width of 100 the button ends at 450,
  // which is 10 short of a 460 wide window, and in language 7 it starts 10 from the left.
  const struct {
    int64_t language;
    int stopX;
  } rows[] = {{0, 350}, {7, 10}};
  m_window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.language);
    // Lasts for one pass of the loop. UpdateLanguage must follow it, since the window already
    // exists and has to be laid out again.
    page_test::ScopedLanguage language(row.language);
    m_window.UpdateLanguage();
    auto* text = m_window.findChild<QLabel*>(QStringLiteral("ProgressText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->geometry(), QRect(20, 15, 420, 22));
    EXPECT_EQ(m_window.findChild<QProgressBar*>(QStringLiteral("Progress"))->geometry(), QRect(20, 45, 420, 8));
    EXPECT_EQ(m_window.StopBt()->geometry(), QRect(row.stopX, 65, 100, 35));
    // The label's rectangle is the same in both directions, so its geometry can't show which side
    // the text starts from. Only the drawn pixels can.
    const QImage area = m_window.grab(text->geometry()).toImage().convertToFormat(QImage::Format_ARGB32);
    const auto [first, last] = test::InkColumns(area, qRgb(255, 255, 255));
    ASSERT_LE(first, last);
    // In language 7 the ink must reach the last 10 columns, so column 410 or beyond in an image
    // 420 wide. Otherwise it must begin within columns 0 to 10.
    if (row.language == 7)
      EXPECT_GE(last, area.width() - 10);
    else
      EXPECT_LE(first, 10);
    m_window.repaint();
    QCoreApplication::processEvents();
    page_test::SaveShot(&m_window, QStringLiteral("record-window-%1").arg(row.language));
  }
  m_window.close();
}

}  // namespace
}  // namespace tovrel
