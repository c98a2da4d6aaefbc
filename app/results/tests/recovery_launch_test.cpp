// The recover flow from the results page with real found files: the layout question,
// the folder panel, the target's checks, the recovery window, its summary and the
// open-folder offer.
#include <sys/stat.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/core/NSTools.h"
#include "app/kit/KitGui.h"
#include "app/results/NSRecvoeryFileWindow.h"
#include "app/results/RecoveryLaunch.h"
#include "app/results/RecoveryTarget.h"
#include "recovery_gui_support.h"
#include "tests/fixtures/TestUser.h"
#include "tests/fixtures/Steps.h"

namespace tovrel {
namespace {

using namespace recovery_test;
using gui::Tr;

// Fixture for driving the flow from a visible parent widget. The open-folder hook and the current
// recovery window are shared by the whole process, so a test has to leave both as it found them,
// which TearDown sees to.
class RecoverFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    m_home.resize(900, 600);
    m_home.show();
    // Records the path in place of opening it, so a test can compare what the summary's button
    // asked for. The lambda holds `this` and must not outlive the fixture.
    NSRecvoeryFileWindow::setOpenFolder([this](const QString& path) { m_opened.push_back(path); });
  }
  void TearDown() override {
    NSRecvoeryFileWindow::setOpenFolder(nullptr);
    // A failed ASSERT returns from the test with the window still up, and the next test would then
    // be refused as a second recovery. The wait lets the window go; its result is dropped, so a
    // timeout adds no failure here.
    if (auto* w = CurrentRecoveryWindow()) w->CloseEvent();
    (void)QTest::qWaitFor([] { return !IsRecoveryWindowOpen(); }, 5000);
  }

  // Starts the flow and answers the layout question; the folder panel is up after it.
  QFileDialog* ToPanel(RecoveryLaunchInput input, bool tick, QString* boxTitle = nullptr) {
    // The call has to return while its sheet is still up, because the answer is given further down
    // on this same thread.
    StartRecoveryLaunch(&m_home, std::move(input));
    QMessageBox* layout = WaitBox(&m_home);
    // The check box tells the layout question from the flow's other sheets. A notice or refusal in
    // its place gives nullptr, which the callers' ASSERT_TRUE(panel) reports.
    if (!layout || !layout->checkBox()) return nullptr;
    if (boxTitle) *boxTitle = layout->checkBox()->text();
    // Checked before setChecked overwrites it: the question must come up ticked by default.
    EXPECT_TRUE(layout->checkBox()->isChecked());
    layout->checkBox()->setChecked(tick);
    Press(layout, 1000);
    return WaitPanel(&m_home);
  }

  // Parent of the sheets and the folder panel; WaitBox, WaitPanel and NoVisibleBox search its
  // children.
  QWidget m_home;
  std::vector<QString> m_opened;
};

TEST_F(RecoverFlow, FoundFilesAreRecoveredIntoTheirFoldersAndTheSummaryOffersTheFolder) {
  const std::string image = FixtureImage("fat16");
  const auto found = test::ScanFound(image, "msdos", "MS-DOS (FAT16)");
  std::multiset<std::string> md5s;
  const auto files = WholeDeletedFiles("fat16", found, &md5s);
  // Fatal on a mismatch, since the count text and the saved number below both expect 7.
  ASSERT_EQ(files.size(), 7u);
  QTemporaryDir target;
  ASSERT_TRUE(target.isValid());

  QString title;
  // Scan mode 0 with the box ticked gives layout 0, which eSaveType() reports once the window is
  // open. The wording of the check box depends on the mode too; the carved test with mode 1
  // expects another title.
  QFileDialog* panel = ToPanel({files, ImageDisk(image, "msdos", "MS-DOS (FAT16)"), 0}, true, &title);
  EXPECT_EQ(title, Tr("为每个文件创建对应的路径"));
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->labelText(QFileDialog::Accept), Tr("保存"));
  Choose(panel, target.path());

  ASSERT_TRUE(QTest::qWaitFor([] { return IsRecoveryWindowOpen(); }, 5000));
  // A QPointer turns null when the window is deleted, so the test can wait for its end without
  // touching a dead object.
  QPointer<NSRecvoeryFileWindow> window = CurrentRecoveryWindow();
  EXPECT_EQ(window->eSaveType(), 0);
  EXPECT_EQ(window->SavePath(), target.path());
  EXPECT_EQ(window->windowTitle(), Tr("正在恢复中"));

  QMessageBox* summary = nullptr;
  // The assignment inside the condition keeps the pointer for the checks after it. The wait turns
  // the event loop while the files are copied, hence the long limit.
  ASSERT_TRUE(QTest::qWaitFor([&] { return (summary = window->Summary()) && summary->isVisible(); }, 60000));
  // The path stands between U+2066 and U+2069, the direction isolates, so it keeps its own reading
  // order inside right-to-left text.
  EXPECT_EQ(summary->informativeText(),
            FormatText(Tr("SavePathTitle"), {QChar(0x2066) + target.path() + QChar(0x2069)}));
  EXPECT_EQ(ButtonTitles(summary), (QStringList{Tr("打开"), Tr("取消")}));
  EXPECT_EQ(window->RecoverNumText()->text(), FormatText(Tr("RecoveredCount"), {"7", "7"}));
  EXPECT_EQ(window->lSaveSuccessfulFileNum(), 7u);
  // The bar is full when the fill is as wide as its background.
  EXPECT_EQ(window->ProgressFill()->width(), window->ProgressBackground()->width());

  // A second recovery is refused while the window is open.
  QString refusal;
  QTimer poll;
  // The refusal holds StartRecoveryLaunch until it is answered, so the click has to come from a
  // timer running in the box's own event loop. The search goes over top-level widgets, and the
  // text comparison keeps it from pressing a button of the summary, which is visible at the same
  // time.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible() || box->informativeText() != Tr("文件正在恢复中，不支持处理")) continue;
      refusal = box->informativeText();
      box->buttons().value(0)->click();
    }
  });
  poll.start(50);
  // Returns after the timer has closed the box, so `refusal` is already set when polling stops.
  // Without that click the test would hang here.
  StartRecoveryLaunch(&m_home, {files, nullptr, 0});
  poll.stop();
  EXPECT_EQ(refusal, Tr("文件正在恢复中，不支持处理"));

  // 1000 is the first button, the one that opens the folder; the hook must have the path by the
  // time the click returns.
  Press(summary, 1000);
  EXPECT_EQ(m_opened, std::vector<QString>{target.path()});
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 5000));
  EXPECT_FALSE(IsRecoveryWindowOpen());
  // Layout 0: under the files' former folders, every file identical.
  EXPECT_TRUE(QFileInfo(target.path() + "/mnt/x/OldFolder/Sub").isDir());
  // Comparing multisets of MD5s catches a missing, an extra and a damaged file alike, and keeps
  // count of files with equal content.
  EXPECT_EQ(TreeMd5s(target.path()), md5s);
}

TEST_F(RecoverFlow, CarvedFilesGoFlatWhenUnticked) {
  const std::string image = FixtureImage("fat16");
  const auto found = test::ScanFound(image, "", "", 1);
  ASSERT_GE(found.size(), 5u);
  QTemporaryDir target;
  ASSERT_TRUE(target.isValid());
  QString title;
  // Mode 1 unticked gives layout 2, where the files go straight into the target folder.
  QFileDialog* panel = ToPanel({found, ImageDisk(image, "msdos", "MS-DOS (FAT16)"), 1}, false, &title);
  EXPECT_EQ(title, Tr("isCreateChildFileBt"));
  ASSERT_TRUE(panel);
  Choose(panel, target.path());
  ASSERT_TRUE(QTest::qWaitFor([] { return IsRecoveryWindowOpen(); }, 5000));
  QPointer<NSRecvoeryFileWindow> window = CurrentRecoveryWindow();
  EXPECT_EQ(window->eSaveType(), 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->Summary() && window->Summary()->isVisible(); }, 60000));
  EXPECT_EQ(window->lSaveSuccessfulFileNum(), found.size());
  // The second button closes the summary without opening the folder, so m_opened stays empty.
  Press(window->Summary(), 1001);
  EXPECT_TRUE(m_opened.empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 5000));
  // entryList does not descend into subfolders. An equal count therefore shows that the files lie
  // at the top and that none replaced another of the same name.
  EXPECT_EQ(QDir(target.path()).entryList(QDir::Files).size(), qsizetype(found.size()));
}

TEST_F(RecoverFlow, NothingSelectedAndARunningScanAreAskedAbout) {
  StartRecoveryLaunch(&m_home, {});
  QMessageBox* none = WaitBox(&m_home);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->informativeText(), Tr("NoSelectFile"));
  Press(none, 1000);
  // The old sheet must be gone before the next launch, or WaitBox could return it in place of the
  // new one.
  ASSERT_TRUE(QTest::qWaitFor([&] { return NoVisibleBox(&m_home); }, 5000));

  auto file = NSFileData::CreateDelete(test::DeletedRecord("a.txt"));
  int paused = 0;
  bool scanning = true;
  // The callbacks capture by reference, so both launches share the same state: the first asks
  // while `scanning` is true, and pausing sets it false for whatever asks later.
  RecoveryLaunchInput input{{file}, nullptr, 0, [&] { return scanning; }, [&] {
                              ++paused;
                              scanning = false;
                            }};
  StartRecoveryLaunch(&m_home, input);
  QMessageBox* ask = WaitBox(&m_home);
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->informativeText(), Tr("RecoverWhenScanning"));
  Press(ask, 1001);  // the scan goes on
  ASSERT_TRUE(QTest::qWaitFor([&] { return NoVisibleBox(&m_home); }, 5000));
  EXPECT_EQ(paused, 0);
  StartRecoveryLaunch(&m_home, input);
  ask = WaitBox(&m_home);
  ASSERT_TRUE(ask);
  Press(ask, 1000);  // paused, and on to the layout question
  QMessageBox* layout = nullptr;
  // The scan question may still be visible just after its button is pressed. Looking again in
  // short 100 ms waits until the visible box has a check box skips past it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return (layout = WaitBox(&m_home, 100)) && layout->checkBox(); }, 5000));
  EXPECT_EQ(paused, 1);
  Press(layout, 1001);
  ASSERT_TRUE(QTest::qWaitFor([&] { return NoVisibleBox(&m_home); }, 5000));
  // A panel that should not appear can only be shown absent by waiting; 300 ms gives a wrongly
  // opened one time to come up.
  EXPECT_FALSE(WaitPanel(&m_home, 300));
  EXPECT_FALSE(IsRecoveryWindowOpen());
}

TEST(RecoverFlowRules, LayoutFollowsTheScanAndTheBox) {
  struct Row {
    int64_t mode;
    bool ticked;
    int64_t layout;
  };
  // Unticked gives 2 whatever the mode. Ticked gives 1 for mode 1 and 0 for modes 0 and 2.
  for (const Row& r : {Row{1, true, 1}, Row{1, false, 2}, Row{0, true, 0}, Row{0, false, 2}, Row{2, true, 0},
                       Row{2, false, 2}})
    EXPECT_EQ(RecoveryLayoutFor(r.mode, r.ticked), r.layout) << r.mode << " " << r.ticked;
}

TEST(RecoverFlowRules, FormatTextTakesTheArgumentsInOrder) {
  struct Row {
    const char* format;
    QStringList args;
    const char* out;
  };
  // The rows cover the edges: a `%@` inside an argument is not expanded again, `%%` becomes one
  // percent sign and takes no argument, a missing argument leaves nothing in its place, and a
  // surplus one is dropped.
  for (const Row& r : {Row{"Recovered: %llu / %llu", {"3", "7"}, "Recovered: 3 / 7"},
                       Row{"Recovering %llu/%llu: %@", {"1", "2", "a%@.txt"}, "Recovering 1/2: a%@.txt"},
                       Row{"100%% of %d, %s", {"4", "x"}, "100% of 4, x"},
                       Row{"%@ and %@", {"only"}, "only and "}, Row{"no conversions", {"x"}, "no conversions"}})
    EXPECT_EQ(FormatText(r.format, r.args), QString::fromUtf8(r.out)) << r.format;
}

// A target folder on an NTFS volume (ntfs-3g on a loop device) is refused, and the
// panel comes back.
TEST_F(RecoverFlow, AFolderOnAnNTFSVolumeIsRefused) {
  LoopVolume ntfs("ntfs");
  if (!fixtures::Report(ntfs.outcome())) return;
  const RecoveryTarget target = InspectRecoveryTarget(ntfs.mountPoint().toStdString());
  // The mount table says fuseblk for ntfs-3g, a word other file systems share, so recognising NTFS
  // here cannot rest on fsType alone.
  EXPECT_EQ(target.fsType, "fuseblk");
  EXPECT_EQ(target.device, ntfs.kernelName().toStdString());
  EXPECT_TRUE(IsNTFSTarget(target));

  auto file = NSFileData::CreateDelete(test::DeletedRecord("a.txt"));
  QFileDialog* panel = ToPanel({{file}, nullptr, 0}, true);
  ASSERT_TRUE(panel);
  Choose(panel, ntfs.mountPoint());
  QMessageBox* refused = WaitBox(&m_home);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text(), Tr("提示"));
  EXPECT_EQ(refused->informativeText(), Tr("NtfsNotWrite"));
  EXPECT_EQ(ButtonTitles(refused), QStringList{Tr("ReSelectBt")});
  Press(refused, 1000);
  // Fetched anew, because the panel that comes back need not be the object that was accepted.
  panel = WaitPanel(&m_home);
  ASSERT_TRUE(panel);
  panel->reject();
  // Leaves time for a run wrongly started after the cancel to show itself before the window and
  // the folder are checked.
  QTest::qWait(200);
  EXPECT_FALSE(IsRecoveryWindowOpen());
  EXPECT_TRUE(QDir(ntfs.mountPoint()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

// Files are written with the console user's rights: a folder that user may not write
// in (a system folder, another user's private folder) is refused before any run, and
// the panel comes back.
TEST_F(RecoverFlow, AFolderTheConsoleUserMayNotWriteInIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  QTemporaryDir home, other;
  ASSERT_TRUE(home.isValid() && other.isValid());
  // The owner of the home folder stands for the console user. The second folder gets a different
  // id, and QTemporaryDir makes folders that are private to their owner, so nobody cannot write
  // there.
  ASSERT_EQ(::chown(home.path().toLocal8Bit().constData(), 65534, 65534), 0);  // the console user: nobody
  ASSERT_EQ(::chown(other.path().toLocal8Bit().constData(), 4242, 4242), 0);
  NSTools::shareInstance()->setHomePathForTesting(home.path());
  // The home path is set on a shared instance. The destructor clears it even when an ASSERT leaves
  // the test early, so later tests do not inherit this user.
  struct Restore {
    ~Restore() { NSTools::shareInstance()->setHomePathForTesting({}); }
  } restore;
  auto file = NSFileData::CreateDelete(test::DeletedRecord("a.txt"));
  for (const QString& folder : {QStringLiteral("/etc"), other.path()}) {
    SCOPED_TRACE(folder.toStdString());
    QFileDialog* panel = ToPanel({{file}, nullptr, 0}, true);
    ASSERT_TRUE(panel);
    Choose(panel, folder);
    QMessageBox* refused = WaitBox(&m_home);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->informativeText(),
              FormatText(Tr("TargetNotWritable"), {QChar(0x2066) + folder + QChar(0x2069)}));
    EXPECT_EQ(ButtonTitles(refused), QStringList{Tr("ReSelectBt")});
    Press(refused, 1000);
    panel = WaitPanel(&m_home);
    ASSERT_TRUE(panel);
    // Cancelling ends this launch, so the next folder starts again from the layout question.
    panel->reject();
    QTest::qWait(100);
    EXPECT_FALSE(IsRecoveryWindowOpen());
  }
}

// The console user makes the target folder with the panel's New Folder: it is theirs, so
// the recovery goes into it and every file there is theirs too.
TEST_F(RecoverFlow, AFolderMadeInThePanelTakesTheRecovery) {
  fixtures::TestUser person("newfolder");
  if (!fixtures::Report(person.outcome())) return;
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  // The user has to own the home folder, as the panel creates the new folder in it on their
  // behalf.
  ASSERT_EQ(::chown(home.path().toLocal8Bit().constData(), person.uid(), person.gid()), 0);
  ASSERT_EQ(::chmod(home.path().toLocal8Bit().constData(), 0755), 0);
  // The person pkexec names, with a home of theirs.
  const QByteArray pkexec = qgetenv("PKEXEC_UID");
  qputenv("PKEXEC_UID", QByteArray::number(person.uid()));
  NSTools::shareInstance()->setHomePathForTesting(home.path());
  // A null QByteArray means the variable was not set, which differs from set but empty, so it is
  // unset again rather than restored as an empty value.
  struct Restore {
    QByteArray pkexec;
    ~Restore() {
      NSTools::shareInstance()->setHomePathForTesting({});
      if (pkexec.isNull()) qunsetenv("PKEXEC_UID");
      else qputenv("PKEXEC_UID", pkexec);
    }
  } restore{pkexec};
  const std::string image = FixtureImage("fat16");
  const auto found = test::ScanFound(image, "msdos", "MS-DOS (FAT16)");
  std::multiset<std::string> md5s;
  const auto files = WholeDeletedFiles("fat16", found, &md5s);
  ASSERT_FALSE(files.empty());

  QFileDialog* panel = ToPanel({files, ImageDisk(image, "msdos", "MS-DOS (FAT16)"), 0}, false);
  ASSERT_TRUE(panel);
  // The panel must open in the user's home, or New Folder would create the folder elsewhere.
  // Canonical paths are compared in case the temporary path goes through a symbolic link.
  ASSERT_EQ(QDir(panel->directory()).canonicalPath(), QDir(home.path()).canonicalPath());
  QToolButton* newFolder = nullptr;
  // The button is found by its tooltip in Qt's own translation, so the match holds under another
  // interface language.
  for (QToolButton* b : panel->findChildren<QToolButton*>())
    if (b->isVisible() && b->toolTip() == QCoreApplication::translate("QFileDialog", "Create New Folder")) newFolder = b;
  ASSERT_TRUE(newFolder);
  newFolder->click();
  QInputDialog* ask = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (ask = panel->findChild<QInputDialog*>()) && ask->isVisible(); }))
      << "no name question";
  ask->setTextValue(QStringLiteral("rec1"));
  ask->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  const QString made = home.path() + QStringLiteral("/rec1");
  // The panel selects the folder it has just made; pressing the button before that would accept
  // something else.
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->selectedFiles().value(0) == made; }));
  struct stat st {};
  ASSERT_EQ(::stat(made.toLocal8Bit().constData(), &st), 0);
  // The test can hand folders to another user, so it runs with root's rights. A folder made with
  // those rights would belong to root and be refused as a target, so its owner is checked first.
  EXPECT_EQ(st.st_uid, person.uid());
  // Save takes the folder selected.
  panel->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();

  ASSERT_TRUE(QTest::qWaitFor([] { return IsRecoveryWindowOpen(); }, 5000)) << "the folder was refused";
  QPointer<NSRecvoeryFileWindow> window = CurrentRecoveryWindow();
  EXPECT_EQ(window->SavePath(), made);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->Summary() && window->Summary()->isVisible(); }, 60000));
  EXPECT_EQ(window->lSaveSuccessfulFileNum(), files.size());
  Press(window->Summary(), 1001);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 5000));
  EXPECT_EQ(TreeMd5s(made), md5s);
  // Unticked means a flat layout, so listing the top level reaches the recovered files without
  // descending.
  for (const QString& name : QDir(made).entryList(QDir::Files)) {
    ASSERT_EQ(::stat((made + QLatin1Char('/') + name).toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_uid, person.uid()) << name.toStdString();
  }
}

// A target folder on the volume being scanned brings a warning: picking again is the
// default, only "continue" recovers there.
TEST_F(RecoverFlow, AFolderOnTheScannedVolumeIsWarnedAbout) {
  LoopVolume fat("exfat");
  if (!fixtures::Report(fat.outcome())) return;
  // The scanned disk is given the loop device's kernel name, which ties it to the mounted target.
  auto disk = NSDiskModel::Create(
      disks::FakeDiskSource::Volume(fat.kernelName().toStdString(), 16 << 20, "exfat", "ExFAT", "Scanned"));
  ASSERT_TRUE(disk);
  const RecoveryTarget target = InspectRecoveryTarget(fat.mountPoint().toStdString());
  EXPECT_EQ(target.kind, "exfat");
  EXPECT_FALSE(IsNTFSTarget(target));
  EXPECT_TRUE(IsOnScannedVolume(target, *disk));
  // The counterpart: a disk of another name must not match, or the warning would come up for
  // unrelated targets.
  auto other = NSDiskModel::Create(disks::FakeDiskSource::Volume("sdz9", 1 << 20, "msdos", "", "Other"));
  EXPECT_FALSE(IsOnScannedVolume(target, *other));

  auto file = NSFileData::CreateDelete(test::DeletedRecord("a.txt"));
  QFileDialog* panel = ToPanel({{file}, disk, 0}, false);
  ASSERT_TRUE(panel);
  Choose(panel, fat.mountPoint());
  QMessageBox* warning = WaitBox(&m_home);
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->informativeText(), Tr("RecoverToScannedVolume"));
  EXPECT_EQ(ButtonTitles(warning), (QStringList{Tr("ReSelectBt"), Tr("ContinueBt")}));
  // Escape must mean picking again, so dismissing the warning never starts writing to the scanned
  // volume.
  EXPECT_EQ(warning->escapeButton(), warning->buttons().value(0));
  Press(warning, 1000);
  panel = WaitPanel(&m_home);
  ASSERT_TRUE(panel);
  EXPECT_FALSE(IsRecoveryWindowOpen());
  // The same folder is chosen again to show that the warning returns and was not settled by the
  // first answer.
  Choose(panel, fat.mountPoint());
  warning = WaitBox(&m_home);
  ASSERT_TRUE(warning);
  Press(warning, 1001);
  ASSERT_TRUE(QTest::qWaitFor([] { return IsRecoveryWindowOpen(); }, 5000));
  QPointer<NSRecvoeryFileWindow> window = CurrentRecoveryWindow();
  EXPECT_EQ(window->SavePath(), fat.mountPoint());
  EXPECT_EQ(window->eSaveType(), 2);
  // Stop ends the run, and the window then goes by itself without a summary being answered.
  window->StopBt()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 5000));
}

}  // namespace
}  // namespace tovrel
