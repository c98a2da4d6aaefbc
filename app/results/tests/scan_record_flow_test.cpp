// A deep scan's record across a crash: the probe scans a 256 MiB disk with the results
// page's autosave and is killed halfway; the home window then offers to continue, and the
// continued scan lists every file once, exactly as an uninterrupted scan does. The disk's
// label is "../../x", which must never lead the program out of its cache folder. Then
// the results are exported (a read-only folder fails with an error, a writable one
// succeeds) and the export is imported again.
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QListView>
#include <QLineEdit>
#include <QThreadPool>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <pwd.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Fixtures.h"
#include "LoopDevice.h"
#include "Steps.h"
#include "app/core/NSScanDataManager.h"
#include "app/core/NSTools.h"
#include "app/core/NSXpcScanData.h"
#include "app/core/ScanRecord.h"
#include "app/home/NSHomeWindowController.h"
#include "app/home/NSSelectScanDiskView.h"
#include "app/home/tests/home_support.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSIOScanFileRecordWindow.h"
#include "app/results/NSScanFileView.h"
#include "platform/disks/DiskSource.h"

namespace tovrel {
namespace {

namespace rec = scan_record;
using home_test::AnswerNextModal;

constexpr uint64_t kDiskBytes = 256ull << 20;
constexpr uint64_t kWindow = 52428800;  // the reader's window for read blocks of 512
const char* const kLabel = "../../x";

std::string Probe() { return std::string(TOVREL_BIN_DIR) + "/tovrel-probe"; }

// One line per entry: every key and value, in key order.
std::string EntryText(const plist::Value& entry) {
  std::string line;
  if (entry.dictionary)
    for (const auto& [key, value] : *entry.dictionary) line += key + "=" + value.text + " ";
  return line;
}
// Entries of a record file, or of a session's files, as comparable texts.
std::vector<std::string> EntryTexts(const plist::Value& record) {
  std::vector<std::string> out;
  if (const plist::Value* data = record.find("ScanData"); data && data->array)
    for (const plist::Value& e : *data->array) out.push_back(EntryText(e));
  return out;
}
std::vector<std::string> EntryTexts(const std::vector<NSFileDataPtr>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(EntryText(*rec::MakeEntry(*f)));
  return out;
}

// Runs the probe until it prints `marker` (its pause line, or the line of a write it holds
// midway), then ends it with SIGKILL.
bool RunUntilAndKill(const std::vector<std::string>& argv, const std::string& marker, std::string* line) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while (text.find(marker) == std::string::npos && (n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  *line = text;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && text.find(marker) != std::string::npos;
}
bool RunUntilPausedAndKill(const std::vector<std::string>& argv, std::string* line) {
  return RunUntilAndKill(argv, "paused", line);
}

// The temporary files of record writes in `folder`.
QStringList Temporaries(const QString& folder) {
  QStringList out;
  for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
    if (rec::IsRecordTemporaryName(name.toStdString())) out << name;
  return out;
}

std::string ReadBytes(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// How far a record's deep scan came, as the offer to continue shows it.
QString Reached(const rec::RecordHeader& header) {
  const double percent = double(header.current) / double(header.end - header.start) * 100.0;
  return QString::number(percent, 'f', 2) + "%";
}

// A folder nothing may be written to: a read-only tmpfs mounted on `path` (root);
// where mounting is not allowed, /proc for root (no file can be made there) or the
// folder itself made read-only for anyone else. Unmounted when it goes.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const QString& path) : m_path(path) {
    QDir().mkpath(path);
    m_mounted = ::mount("tmpfs", path.toLocal8Bit().constData(), "tmpfs", MS_RDONLY, nullptr) == 0;
    if (m_mounted) return;
    if (::geteuid() == 0) m_path = QStringLiteral("/proc");
    else QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
  }
  ~ReadOnlyFolder() {
    if (m_mounted) ::umount(m_path.toLocal8Bit().constData());
  }
  const QString& path() const { return m_path; }

 private:
  QString m_path;
  bool m_mounted = false;
};

class ScanRecordFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new QTemporaryDir();
    const std::string work = dir->path().toStdString();
    image = work + "/disk.img";
    { std::ofstream(image, std::ios::binary).flush(); }
    std::filesystem::resize_file(image, kDiskBytes);
    // Pictures made by ImageMagick, copied all over the disk and across window ends.
    std::vector<std::vector<char>> pictures;
    const char* shapes[] = {"80x60 a.jpg", "120x90 b.png", "64x64 c.bmp", "200x150 d.jpg", "50x40 e.png"};
    int seed = 1;
    for (const char* shape : shapes) {
      const std::string s = shape, size = s.substr(0, s.find(' ')), file = work + "/" + s.substr(s.find(' ') + 1);
      ASSERT_EQ(fixtures::RunArgv({"/usr/bin/convert-im6.q16", "-seed", std::to_string(seed++), "-size", size,
                                   "plasma:fractal", file}),
                0);
      std::ifstream in(file, std::ios::binary);
      pictures.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::fstream disk(image, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<uint64_t> offsets;
    for (uint64_t k = 0; k < 60; ++k) offsets.push_back(k * (4ull << 20) + (k * 37 % 97) * 512);
    for (uint64_t w = 1; w <= 4; ++w) offsets.push_back(w * kWindow - 8192);
    for (size_t i = 0; i < offsets.size(); ++i) {
      const auto& bytes = pictures[i % pictures.size()];
      disk.seekp(std::streamoff(offsets[i]));
      disk.write(bytes.data(), std::streamsize(bytes.size()));
    }
    disk.close();
    loop = new fixtures::LoopDevice(image);
  }
  static void TearDownTestSuite() {
    delete loop;
    delete dir;
  }

  void SetUp() override {
    if (!fixtures::Report(loop->outcome())) return;
    SetScanResultPageFactory([](QWidget* parent, ScanSessionFactory sessions) -> ScanResultPage* {
      return new NSScanFileView(parent, std::move(sessions));
    });
    home = dir->path() + "/home";
    ASSERT_TRUE(QDir().mkpath(home));
    NSTools::shareInstance()->setHomePathForTesting(home);
    const std::string name = loop->path().substr(loop->path().rfind('/') + 1);
    // A disk without partitions: listed on the disk page for a deep scan.
    disks::DiskDescription description = disks::FakeDiskSource::WholeDisk(name, kDiskBytes, kLabel);
    description["DAMediaLeaf"] = true;
    disk = NSDiskModel::Create(description);
    ASSERT_TRUE(disk);
    ASSERT_EQ(disk->Name(), kLabel);
    ASSERT_EQ(disk->ReadState(), 1);
    NSIOScanFileRecordWindow::shareInstance()->setDiskLookup(
        [this](const std::string& n, const std::string&, uint64_t size) {
          return n == disk->Name() && size == disk->DAMediaSize().value_or(0) ? disk : nullptr;
        });
    m_manager = std::make_unique<NSDiskManager>();
    OpenWindow();
  }
  // A home window, as a start of the program makes it (its scans through `sessions`).
  void OpenWindow(ScanSessionFactory sessions = {}) {
    window.reset();
    window = std::make_unique<NSHomeWindowController>(std::move(sessions), [this] {
      return new NSSelectScanDiskScrollView(m_manager.get(), std::make_unique<disks::FakeDiskSource>());
    });
    window->setOrderlyEnd([] {});
    window->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
  }
  // The disk's card picked and Next pressed on the disk page.
  void PickDiskAndNext() {
    if (m_manager->AllDiskList().empty()) m_manager->AddDiskModel(disk);
    NSSelectScanDiskView* page = window->SelectScanDiskScrollView()->SelectScanDiskView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->DeviceDiskItem().size() == 1; }));
    page->DeviceDiskItem().front()->SelectBtEvent();
    ASSERT_EQ(window->ScanDiskModel(), disk);
    window->NextBtEvent();
  }
  void TearDown() override {
    while (QMessageBox* box = home_test::OpenBox()) box->done(0);
    window.reset();
    m_manager.reset();
    NSIOScanFileRecordWindow::shareInstance()->setDiskLookup(nullptr);
    NSTools::shareInstance()->setHomePathForTesting(QString());
    SetScanResultPageFactory(nullptr);
  }

  NSScanFileView* View() { return dynamic_cast<NSScanFileView*>(window->ScanFileView()); }
  // Waits for the results page to show a scan and for that scan to end.
  void WaitForScanEnd() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->eScanViewType() == 3 && View()->CurrentSession(); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ScanEnded(); }, 120000));
  }
  // The session's scan has ended and the page has taken its end (its countdown stopped).
  bool ScanEnded() { return !View()->CurrentSession()->isRunning() && !View()->ScanCountdownTimer(); }

  // The uninterrupted scan's export (made once).
  static std::string Reference() {
    const std::string reference = dir->path().toStdString() + "/reference.dat";
    if (!std::filesystem::exists(reference)) {
      std::string out;
      EXPECT_EQ(fixtures::RunArgv({Probe(), "session", "deep", image, "--export", reference, "--media-name", kLabel}, &out), 0)
          << out;
    }
    return reference;
  }
  // The save panel of the results page, once it shows: takes `path` and confirms.
  static bool ConfirmSavePanel(const QString& path) {
    QFileDialog* panel = nullptr;
    if (!QTest::qWaitFor([&] {
          for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "SaveScanPanel" && w->isVisible()) panel = qobject_cast<QFileDialog*>(w);
          return panel != nullptr;
        }))
      return false;
    panel->selectFile(path);
    QMetaObject::invokeMethod(panel, "accept", Qt::QueuedConnection);
    return true;
  }

  static QTemporaryDir* dir;
  static std::string image;
  static fixtures::LoopDevice* loop;
  QString home;
  NSDiskModelPtr disk;
  std::unique_ptr<NSDiskManager> m_manager;
  std::unique_ptr<NSHomeWindowController> window;
};
QTemporaryDir* ScanRecordFlow::dir = nullptr;
std::string ScanRecordFlow::image;
fixtures::LoopDevice* ScanRecordFlow::loop = nullptr;

TEST_F(ScanRecordFlow, AKilledDeepScanContinuesToTheSameListAndExportsAndImports) {
  // The uninterrupted scan.
  const std::string reference = Reference();
  const auto expected = EntryTexts(*rec::ReadRecordFile(reference));
  ASSERT_GE(expected.size(), 60u);

  // The same scan with the results page's autosave, killed halfway.
  const QString cache = NSTools::shareInstance()->SaveRecordCachePath();
  ASSERT_FALSE(cache.isEmpty());
  const QString autosave = rec::AutosaveFilePath(cache, rec::DiskIdentity::Of(*disk));
  ASSERT_EQ(QFileInfo(autosave).absolutePath(), cache);
  std::string paused;
  ASSERT_TRUE(RunUntilPausedAndKill({Probe(), "session", "deep", loop->path(), "--autosave", autosave.toStdString(),
                                     "--media-name", kLabel, "--pause-at", std::to_string(kDiskBytes / 2)},
                                    &paused))
      << paused;
  const auto killed = rec::ReadRecordFile(autosave.toStdString());
  ASSERT_TRUE(killed);
  const size_t before = EntryTexts(*killed).size();
  EXPECT_GT(before, 0u);
  EXPECT_LT(before, expected.size());

  // The next start: the disk's card picked, Next on the disk page offers to continue
  // the record of that disk, by its name.
  m_manager->AddDiskModel(disk);
  NSSelectScanDiskView* page = window->SelectScanDiskScrollView()->SelectScanDiskView();
  ASSERT_EQ(page->DeviceDiskItem().size(), 1u);
  page->DeviceDiskItem().front()->SelectBtEvent();
  ASSERT_EQ(window->ScanDiskModel(), disk);
  auto answer = AnswerNextModal(0);
  window->NextBtEvent();
  ASSERT_TRUE(answer->answered);
  EXPECT_TRUE(answer->informative.startsWith(gui::Tr("IsContinue"))) << answer->informative.toStdString();
  EXPECT_TRUE(answer->informative.contains(QString::fromStdString(disk->ToolTipName())));
  EXPECT_EQ(answer->buttons, (QStringList{gui::Tr("Continue"), gui::Tr("RetScan")}));
  WaitForScanEnd();
  ScanSession* session = View()->CurrentSession();
  EXPECT_EQ(EntryTexts(session->AllScanFileList()), expected);
  EXPECT_TRUE(View()->isSaveScan());

  // Nothing outside the cache folder: the home holds only the cache's files.
  QDirIterator walk(home, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (walk.hasNext()) {
    const QString file = walk.next();
    EXPECT_TRUE(file.startsWith(cache + "/")) << file.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(cache + "/../../x"));
  EXPECT_FALSE(QFileInfo::exists(dir->path() + "/x"));

  // Export into a read-only folder: an error, no "saved", no completion.
  ReadOnlyFolder folder(dir->path() + "/readonly");
  const QString readOnly = folder.path();
  int completions = 0;
  auto failure = AnswerNextModal(0);
  View()->setIsSaveScan(false);
  View()->SaveScanDataTo(readOnly + "/scan.dat", [&] { ++completions; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return failure->answered; }, 60000));
  EXPECT_TRUE(failure->informative.startsWith(gui::Tr("扫描记录保存失败(%@)").section("(", 0, 0)))
      << failure->informative.toStdString();
  EXPECT_FALSE(failure->informative.contains(gui::Tr("扫描记录已成功保存到该路径下(%@)").section("(", 0, 0)));
  EXPECT_EQ(completions, 0);
  EXPECT_FALSE(View()->isSaveScan());
  EXPECT_FALSE(QFile::exists(readOnly + "/scan.dat"));

  // Export into a writable folder: saved, the completion runs.
  const QString exported = dir->path() + "/scan.dat";
  auto saved = AnswerNextModal(0);
  View()->SaveScanDataTo(exported, [&] { ++completions; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return completions == 1; }, 60000));
  EXPECT_TRUE(saved->informative.contains(exported));
  EXPECT_TRUE(View()->isSaveScan());
  EXPECT_EQ(fixtures::RunArgv({"/usr/bin/xmllint", "--noout", exported.toStdString()}), 0);
  EXPECT_EQ(EntryTexts(*rec::ReadRecordFile(exported.toStdString())), expected);

  // Import of the export: the results page shows the same items again.
  window->BackHomeBtEvent();  // saved: straight home, the results dropped
  ASSERT_EQ(window->eScanViewType(), 0);
  ASSERT_EQ(View()->CurrentSession(), nullptr);
  window->ImportScanRecord(exported);
  WaitForScanEnd();
  const auto imported = View()->CurrentSession()->AllScanFileList();
  EXPECT_EQ(EntryTexts(imported), expected);
  for (const auto& f : imported) EXPECT_EQ(f->ScanMode(), NSFileData::kScanModeDeep);
}

// The running record belongs to its own deep scan: a fresh scan replaces an older file
// instead of appending to it, is written at the interval and at its end, and a later
// scan of another mode writes nothing.
TEST_F(ScanRecordFlow, TheAutosaveWritesOnlyTheRecordOfItsOwnScan) {
  const QString path = rec::AutosaveFilePath(NSTools::shareInstance()->SaveRecordCachePath(),
                                             rec::DiskIdentity::Of(*disk));
  plist::Array stale = {plist::Value::MakeDictionary({{"Type", plist::Value::MakeString("DeepScanFile")},
                                                      {"FileName", plist::Value::MakeString("F999999999.jpg")}})};
  ASSERT_EQ(rec::WriteRecordFile(path.toStdString(),
                                 rec::MakeRecord(rec::MakeDiskInfo(rec::DiskIdentity::Of(*disk), 1, {"IMAGE"}), stale)),
            "");
  View()->setSaveScanRecordInterval(0);
  View()->DeepScanDisk(disk, {"IMAGE"}, 0, kDiskBytes);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ScanEnded(); }, 120000));
  QThreadPool::globalInstance()->waitForDone();
  const auto written = rec::ReadRecordFile(path.toStdString());
  ASSERT_TRUE(written);
  EXPECT_EQ(EntryTexts(*written), EntryTexts(View()->CurrentSession()->AllScanFileList()));
  EXPECT_EQ(EntryTexts(*written), EntryTexts(*rec::ReadRecordFile(Reference())));
  rec::RecordHeader header;
  ASSERT_EQ(rec::ReadHeader(*written, header), rec::HeaderResult::Ok);
  EXPECT_EQ(header.current, int64_t(kDiskBytes));  // ran to its end: nothing to continue
  EXPECT_EQ(header.end, int64_t(kDiskBytes));
  EXPECT_EQ(header.mediaName, kLabel);

  // A deleted-file scan afterwards (this disk has no file system: it fails) writes nothing.
  QFile::remove(path);
  View()->DeleteScanFile(disk, {"IMAGE"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return ScanEnded(); }, 60000));
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_FALSE(QFile::exists(path));
}

// The "Save" answers save and then go home or quit; a save that fails says so and the
// window stays with its results.
TEST_F(ScanRecordFlow, SaveAnswersSaveThenGoHomeOrQuit) {
  int ends = 0;
  window->setOrderlyEnd([&] { ++ends; });
  auto showResults = [&] {
    window->ImportScanRecord(QString::fromStdString(Reference()));
    WaitForScanEnd();
    View()->setIsSaveScan(false);  // as if found by this run, not read from a record
  };
  showResults();
  const size_t found = View()->CurrentSession()->AllScanFileList().size();
  ASSERT_GT(found, 0u);

  // Back home, "Save", into a read-only folder: an error, the page and results stay.
  ReadOnlyFolder folder(dir->path() + "/readonly-home");
  const QString readOnly = folder.path();
  auto question = AnswerNextModal(0);
  window->BackHomeBtEvent();
  ASSERT_TRUE(question->answered);
  auto failure = AnswerNextModal(0);
  ASSERT_TRUE(ConfirmSavePanel(readOnly + "/scan.dat"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return failure->answered; }, 60000));
  EXPECT_TRUE(failure->informative.startsWith(gui::Tr("扫描记录保存失败(%@)").section("(", 0, 0)));
  QTest::qWait(20);
  EXPECT_EQ(window->eScanViewType(), 3);
  ASSERT_TRUE(View()->CurrentSession());
  EXPECT_EQ(View()->CurrentSession()->AllScanFileList().size(), found);

  // Back home, "Save", into a writable folder: saved, then home.
  const QString saved = dir->path() + "/home-save.dat";
  question = AnswerNextModal(0);
  window->BackHomeBtEvent();
  ASSERT_TRUE(question->answered);
  auto success = AnswerNextModal(0);
  ASSERT_TRUE(ConfirmSavePanel(saved));
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->eScanViewType() == 0; }, 60000));
  EXPECT_TRUE(success->answered);
  EXPECT_TRUE(QFile::exists(saved));
  EXPECT_EQ(View()->CurrentSession(), nullptr);

  // Quit, "Save": saved, then the program ends once.
  showResults();
  const QString quitSave = dir->path() + "/quit-save.dat";
  question = AnswerNextModal(0);
  window->QuitApp();
  ASSERT_TRUE(question->answered);
  success = AnswerNextModal(0);
  ASSERT_TRUE(ConfirmSavePanel(quitSave));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ends == 1; }, 60000));
  EXPECT_TRUE(QFile::exists(quitSave));
  EXPECT_EQ(EntryTexts(*rec::ReadRecordFile(quitSave.toStdString())), EntryTexts(*rec::ReadRecordFile(Reference())));
}

// A program killed under a write of its record: the last good record stays whole, the
// next start clears the temporary file the write left and offers to continue from the
// good record's position, and the continued scan lists what an uninterrupted one does.
TEST_F(ScanRecordFlow, AWriteKilledMidwayKeepsTheLastRecordAndTheNextStartClearsWhatItLeft) {
  const auto expected = EntryTexts(*rec::ReadRecordFile(Reference()));
  const QString cache = NSTools::shareInstance()->SaveRecordCachePath();
  const QString autosave = rec::AutosaveFilePath(cache, rec::DiskIdentity::Of(*disk));
  QFile::remove(autosave);
  auto probe = [&](std::vector<std::string> extra) {
    std::vector<std::string> argv = {Probe(), "session", "deep", loop->path(), "--autosave", autosave.toStdString(),
                                     "--media-name", kLabel};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  };
  std::string line;
  ASSERT_TRUE(RunUntilAndKill(probe({"--pause-at", std::to_string(kDiskBytes / 4)}), "paused", &line)) << line;
  const std::string good = ReadBytes(autosave);
  rec::RecordHeader header;
  ASSERT_EQ(rec::PeekRecordHeader(autosave.toStdString(), header), rec::ReadFailure::None);
  ASSERT_GT(header.current, 0);
  ASSERT_TRUE(RunUntilAndKill(probe({"--pause-at", std::to_string(kDiskBytes / 2), "--hold-write"}), "writing", &line))
      << line;
  ASSERT_EQ(Temporaries(cache).size(), 1) << "the killed write left no file";
  EXPECT_EQ(ReadBytes(autosave), good);

  // The next start.
  const sys::UserAccount owner = NSTools::shareInstance()->ConsoleUser();
  EXPECT_EQ(rec::RemoveStaleRecordTemporaries(cache.toStdString(), &owner), 1);
  EXPECT_TRUE(Temporaries(cache).isEmpty());
  EXPECT_EQ(ReadBytes(autosave), good);
  auto offer = AnswerNextModal(0);
  PickDiskAndNext();
  ASSERT_TRUE(offer->answered);
  EXPECT_TRUE(offer->informative.contains(Reached(header))) << offer->informative.toStdString();
  WaitForScanEnd();
  EXPECT_EQ(EntryTexts(View()->CurrentSession()->AllScanFileList()), expected);
}

// Quitting while a deep scan runs or is paused, less than a minute in (before any
// autosave): the quit writes the record before the program ends, in process and through
// the scan service; the next start offers to continue from the position reached, and the
// continued scan ends with the files of an uninterrupted one. No temporary file is left.
struct QuitCase {
  const char* name;
  bool service;
  bool paused;
};
void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class QuitDuringScan : public ScanRecordFlow, public ::testing::WithParamInterface<QuitCase> {
 protected:
  static ScanSessionFactory Sessions(bool service) {
    return [service]() -> std::unique_ptr<ScanSession> {
      ScanEnvironment env = ScanEnvironment::Program();
      env.isXPCScan = [service] { return service; };
      if (service) {
        XpcScanOptions options;
        options.executableDir = TOVREL_BIN_DIR;
        options.pollSeconds = 0.05;
        env.makeXpcBackend = [inner = env, options]() -> std::unique_ptr<ScanSession> {
          return std::make_unique<NSXpcScanData>(inner, options);
        };
      }
      return std::make_unique<NSScanDataManager>(env);
    };
  }
};

TEST_P(QuitDuringScan, TheNextStartContinuesFromWhereItWas) {
  const auto expected = EntryTexts(*rec::ReadRecordFile(Reference()));
  const QString cache = NSTools::shareInstance()->SaveRecordCachePath();
  const QString autosave = rec::AutosaveFilePath(cache, rec::DiskIdentity::Of(*disk));
  QFile::remove(autosave);
  OpenWindow(Sessions(GetParam().service));
  PickDiskAndNext();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->eScanViewType() == 2 && !window->isSwitching(); }));
  window->ScanBtEvent();
  ASSERT_TRUE(QTest::qWaitFor([&] { return View()->CurrentSession() && View()->fProgress() >= 10; }, 120000));
  ScanSession* session = View()->CurrentSession();
  if (GetParam().service) {
    ASSERT_TRUE(dynamic_cast<NSScanDataManager*>(session)->XpcScanData());
  }
  if (GetParam().paused) {
    View()->PauseScanBtEvent();
    ASSERT_TRUE(session->isPause());
  }
  ASSERT_TRUE(session->isRunning());
  ASSERT_FALSE(QFile::exists(autosave));  // the first autosave would come a minute in
  const double shown = View()->fProgress();

  // Quit: the record is whole, and no write is left, when the program ends.
  int ends = 0;
  bool wholeAtTheEnd = false;
  window->setOrderlyEnd([&] {
    ++ends;
    wholeAtTheEnd = rec::ReadRecordFile(autosave.toStdString()).has_value() && Temporaries(cache).isEmpty();
  });
  auto question = AnswerNextModal(1);
  window->QuitApp();
  ASSERT_TRUE(question->answered);
  EXPECT_EQ(question->buttons.value(1), gui::Tr("OutApp"));
  EXPECT_TRUE(question->informative.contains(gui::Tr("扫描进度会自动保存，下次启动时可以继续扫描。")))
      << question->informative.toStdString();
  ASSERT_EQ(ends, 1);
  EXPECT_TRUE(wholeAtTheEnd);
  rec::RecordHeader header;
  ASSERT_EQ(rec::PeekRecordHeader(autosave.toStdString(), header), rec::ReadFailure::None);
  // At least where the window showed it at the quit, and never past where the scan was.
  EXPECT_GE(double(header.current) / double(header.end - header.start) * 100.0 + 0.01, shown);
  EXPECT_LE(header.current, int64_t(session->OffsetPoint()));
  EXPECT_EQ(header.end, int64_t(kDiskBytes));

  // The next start: the disk's record is offered at the position reached, and continued.
  OpenWindow(Sessions(GetParam().service));
  const sys::UserAccount owner = NSTools::shareInstance()->ConsoleUser();
  EXPECT_EQ(rec::RemoveStaleRecordTemporaries(cache.toStdString(), &owner), 0);
  auto offer = AnswerNextModal(0);
  PickDiskAndNext();
  ASSERT_TRUE(offer->answered);
  EXPECT_TRUE(offer->informative.startsWith(gui::Tr("IsContinue")));
  EXPECT_TRUE(offer->informative.contains(Reached(header))) << offer->informative.toStdString();
  WaitForScanEnd();
  EXPECT_EQ(EntryTexts(View()->CurrentSession()->AllScanFileList()), expected);
  QThreadPool::globalInstance()->waitForDone();  // the end's write
  EXPECT_TRUE(Temporaries(cache).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Scans, QuitDuringScan,
                         ::testing::Values(QuitCase{"RunningInProcess", false, false},
                                           QuitCase{"PausedInProcess", false, true},
                                           QuitCase{"RunningThroughTheService", true, false},
                                           QuitCase{"PausedThroughTheService", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Return on the save panel's proposal (the disk's name, which holds a dot) saves a record
// whose name ends in ".dat", and the import panel lists it; it can list every file too.
TEST_F(ScanRecordFlow, ASavedRecordIsFoundByTheImport) {
  window->ImportScanRecord(QString::fromStdString(Reference()));
  WaitForScanEnd();
  auto saved = AnswerNextModal(0);
  View()->SaveScanData(nullptr);
  QFileDialog* panel = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "SaveScanPanel" && w->isVisible()) panel = qobject_cast<QFileDialog*>(w);
    return panel != nullptr;
  }));
  auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_TRUE(name);
  const QString proposed = name->text();
  ASSERT_TRUE(proposed.contains(QLatin1Char('.'))) << proposed.toStdString();
  const QString folder = panel->directory().absolutePath();
  QTest::keyClick(name, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return saved->answered; }, 60000));
  const QString record = folder + QLatin1Char('/') + proposed + QStringLiteral(".dat");
  EXPECT_TRUE(QFile::exists(record)) << record.toStdString();
  EXPECT_FALSE(QFile::exists(folder + QLatin1Char('/') + proposed));
  ASSERT_TRUE(QFile(folder + QStringLiteral("/other.rec")).open(QIODevice::WriteOnly));

  window->BackSelectScanDiskBtEvent();
  window->InputScanBtEvent();
  QFileDialog* import = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "InputScanPanel" && w->isVisible()) import = qobject_cast<QFileDialog*>(w);
    return import != nullptr;
  }));
  import->setDirectory(folder);
  auto* view = import->findChild<QListView*>(QStringLiteral("listView"));
  ASSERT_TRUE(view);
  const auto listed = [view] {
    QStringList names;
    for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
      const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
      if (view->model()->flags(index) & Qt::ItemIsEnabled) names << index.data().toString();
    }
    return names;
  };
  EXPECT_EQ(import->nameFilters(), (QStringList{QStringLiteral("*.dat"), QStringLiteral("*")}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return listed().contains(proposed + QStringLiteral(".dat")); }))
      << listed().join(' ').toStdString();
  EXPECT_FALSE(listed().contains(QStringLiteral("other.rec")));
  import->selectNameFilter(QStringLiteral("*"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return listed().contains(QStringLiteral("other.rec")); }))
      << listed().join(' ').toStdString();
  import->reject();
}

// The probe run through sudo by user 65534, and the folders it meets: in a folder
// anyone may enter, `theirs` (that user's own, 0700) and `roots` (root's, 0755).
class ProbeAsInvokingUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0755), 0);
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::mkdir(roots.c_str(), 0755), 0);
    image = FixtureImage("fat32");
  }

  QTemporaryDir dir;
  const std::string theirs = (dir.path() + "/theirs").toStdString();
  const std::string roots = (dir.path() + "/roots").toStdString();
  std::string image;
};
using ProbeExport = ProbeAsInvokingUser;
using ProbeImport = ProbeAsInvokingUser;

// The probe's export, run through sudo, is written as the user who ran sudo: into a
// folder of theirs, as a private file of theirs; never into a folder only root may
// write, and never through a link or over anything but a regular file.
TEST_F(ProbeExport, IsWrittenAsTheInvokingUserOverRegularFilesOnly) {
  const auto exportAs = [&](const std::string& uid, const std::string& path) {
    return fixtures::RunArgv({"/usr/bin/env", "-u", "PKEXEC_UID", "SUDO_UID=" + uid, Probe(), "session", "deleted", image,
                              "--kind", "msdos", "--export", path});
  };
  const auto exportTo = [&](const std::string& path) { return exportAs("65534", path); };
  EXPECT_EQ(exportTo(theirs + "/scan.dat"), 0);
  struct stat st {};
  ASSERT_EQ(::stat((theirs + "/scan.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(exportTo(roots + "/scan.dat"), 0);
  EXPECT_FALSE(std::filesystem::exists(roots + "/scan.dat"));
  // A link in the user's folder to a file of root's: refused, both left as they were.
  const std::string victim = roots + "/victim";
  std::ofstream(victim) << "keep";
  ASSERT_EQ(::symlink(victim.c_str(), (theirs + "/link.dat").c_str()), 0);
  EXPECT_NE(exportTo(theirs + "/link.dat"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(theirs + "/link.dat"));
  std::ifstream in(victim);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep");
  // A caller known by id alone (no account entry) writes with that id, never as root.
  uid_t idOnly = 4242;
  while (::getpwuid(idOnly)) ++idOnly;
  const std::string shared = (dir.path() + "/shared").toStdString();
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  EXPECT_EQ(exportAs(std::to_string(idOnly), shared + "/scan.dat"), 0);
  ASSERT_EQ(::stat((shared + "/scan.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, idOnly);
  EXPECT_NE(exportAs(std::to_string(idOnly), roots + "/scan.dat"), 0);
  EXPECT_FALSE(std::filesystem::exists(roots + "/scan.dat"));
}

// The probe's import, run through sudo, reads the record as the user who ran sudo: a
// record of root's (0600 in a folder of root's, 0700) is refused; the same record in a
// folder of theirs imports.
TEST_F(ProbeImport, ReadsAsTheInvokingUser) {
  ASSERT_EQ(::chmod(roots.c_str(), 0700), 0);
  ASSERT_EQ(fixtures::RunArgv({"/usr/bin/env", "-u", "PKEXEC_UID", "-u", "SUDO_UID", "-u", "SUDO_USER", Probe(),
                               "session", "deleted", image, "--kind", "msdos", "--export", roots + "/scan.dat"}),
            0);
  std::filesystem::copy_file(roots + "/scan.dat", theirs + "/scan.dat");
  ASSERT_EQ(::chown((theirs + "/scan.dat").c_str(), 65534, 65534), 0);
  const auto importAs = [&](const std::string& path) {
    return fixtures::RunArgv(
        {"/usr/bin/env", "-u", "PKEXEC_UID", "SUDO_UID=65534", Probe(), "session", "import", path, "--source", image});
  };
  EXPECT_NE(importAs(roots + "/scan.dat"), 0);
  EXPECT_EQ(importAs(theirs + "/scan.dat"), 0);
}

}  // namespace
}  // namespace tovrel
