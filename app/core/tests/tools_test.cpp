/*
 * Tests how the shared tools object behaves towards the system: root check, log redirection,
 * preview cache, launcher start, download address, user folders and system facts. Behaviour that
 * ends the program, redirects its output or depends on its user or environment runs in a helper
 * executable, and the tests judge it by exit code, standard output and the files left behind. The
 * remaining tests call the object in this process. Since that object is shared, tests that
 * override its home path, or the log folder variable it reads, put them back before they end.
 */
#include "app/core/NSTools.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "platform/desktop/Process.h"
#include "platform/system/ConsoleUser.h"
#include "platform/system/SystemInfo.h"

namespace tovrel {
namespace {

// Looks beside the running test executable, so the working directory does not matter.
QString ChildPath() {
  return QFileInfo(QString::fromStdString(sys::ExecutablePath())).absolutePath() + "/app_core_child";
}

// An exitCode of -1 means no normal end: not started, timed out or crashed. A normal exit on Linux
// gives 0 to 255, so the two cannot be confused.
struct ChildResult {
  int exitCode = -1;
  QString out;
};

// Runs argv[0] with the remaining entries as arguments, so argv must not be empty. Only standard
// output is kept. After a failed start or 30 seconds without an end, the default result comes back
// with empty output.
ChildResult RunChild(const QStringList& argv, const QMap<QString, QString>& env = {}) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Values inherited from a sudo or pkexec session, or from a developer's log setting, would
  // change what the child reports. They are removed before env is applied, so a test can still set
  // one of them itself.
  for (const char* name : {"PKEXEC_UID", "SUDO_UID", "SUDO_USER", "TOVREL_LOG_DIR"}) environment.remove(name);
  for (auto it = env.begin(); it != env.end(); ++it) environment.insert(it.key(), it.value());
  process.setProcessEnvironment(environment);
  process.start(argv.first(), argv.mid(1));
  if (!process.waitForFinished(30000)) return {};
  ChildResult result;
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = QString::fromUtf8(process.readAllStandardOutput());
  return result;
}

// An unreadable or absent file gives the same empty text as an empty file, so callers compare with
// text that is not empty.
QString ReadText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

TEST(RootCheck, RootAnswersYesAndAnotherUserNo) {
  ASSERT_TRUE(QFileInfo(ChildPath()).isExecutable());
  QTemporaryDir config;
  const QMap<QString, QString> env{{"XDG_CONFIG_HOME", config.path()}};
  const ChildResult self = RunChild({ChildPath(), "sudo-check"}, env);
  ASSERT_EQ(self.exitCode, 0);
  EXPECT_EQ(self.out, geteuid() == 0 ? "YES\n" : "NO\n");
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  // The check of a root start is recorded under Key_Root_nTime.
  EXPECT_TRUE(ReadText(config.path() + "/Tovrel/com.Tovrel.data.recovery.ini").contains("Key_Root_nTime="));

  // From here on the test runs as root. The child is started under user and group 65534 without
  // extra groups, and its config folder cannot be created by that user; it must still end with 0
  // and answer NO.
  const ChildResult nobody = RunChild({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                       ChildPath(), "sudo-check"},
                                      {{"XDG_CONFIG_HOME", "/nonexistent"}});
  ASSERT_EQ(nobody.exitCode, 0);
  EXPECT_EQ(nobody.out, "NO\n");
}

TEST(LogFile, LoadRedirectsIntoANewLogWithTheSystemFacts) {
  QTemporaryDir dir;
  // This folder does not exist yet, so loading has to create it as well as the log inside.
  const QString folder = dir.path() + "/Tovrel";
  const ChildResult run =
      RunChild({ChildPath(), "load"}, {{"TOVREL_LOG_DIR", folder}, {"XDG_CONFIG_HOME", dir.path()}});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");  // everything went to the log
  const QStringList logs = QDir(folder).entryList({"*.log"}, QDir::Files);
  // Exactly one log must exist before first() is used below; a second one would mean that a single
  // load opened two.
  ASSERT_EQ(logs.size(), 1);
  EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.log$").match(logs.first()).hasMatch());
  const QString log = ReadText(folder + "/" + logs.first());
  const auto release = sys::ReadOsRelease();
  ASSERT_TRUE(release);
  EXPECT_TRUE(log.contains("【日志】系统版本：" + QString::fromStdString(sys::OsVersionText(*release)))) << log.toStdString();
  EXPECT_TRUE(log.contains("【日志】软件版本："));
  EXPECT_TRUE(log.contains("【日志】[CPU型号] " + QString::fromStdString(sys::ReadCpuModel()))) << log.toStdString();
  EXPECT_TRUE(log.contains("【日志】[SIP禁用] System Integrity Protection status: disabled."));
  EXPECT_TRUE(log.contains("LOGFILE " + folder + "/" + logs.first()));
  EXPECT_TRUE(log.contains("SIP 1"));
}

TEST(LogFile, FolderIsVarLogTovrelUnlessOverridden) {
  // An unset variable reads as empty here and is unset again at the end, rather than being left
  // behind with an empty value.
  const QByteArray saved = qgetenv("TOVREL_LOG_DIR");
  qunsetenv("TOVREL_LOG_DIR");
  EXPECT_EQ(NSTools::shareInstance()->LogFilePath(), "/var/log/Tovrel");
  // The same instance must now answer differently, which shows that the variable is read on each
  // call and not remembered from the first.
  qputenv("TOVREL_LOG_DIR", "/tmp/elsewhere");
  EXPECT_EQ(NSTools::shareInstance()->LogFilePath(), "/tmp/elsewhere");
  if (saved.isEmpty()) qunsetenv("TOVREL_LOG_DIR"); else qputenv("TOVREL_LOG_DIR", saved);
}

TEST(Exit, RemovesThePreviewCacheAndEndsWithZero) {
  QTemporaryDir home;
  const ChildResult run = RunChild({ChildPath(), "exit", home.path()});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(QFileInfo::exists(home.path() + "/.Preview"));
  EXPECT_TRUE(QFileInfo::exists(home.path()));
}

TEST(Exit, PreviewCacheIsPrivateAndItsRemovalFollowsNoLink) {
  QTemporaryDir home;
  QTemporaryDir precious;
  QFile keep(precious.path() + "/keep.txt");
  ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
  keep.write("keep");
  keep.close();
  NSTools* tools = NSTools::shareInstance();
  tools->setHomePathForTesting(home.path());
  const QString cache = tools->MakePreviewCachePath();
  ASSERT_EQ(cache, home.path() + "/.Preview");
  struct stat st {};
  ASSERT_EQ(stat(cache.toLocal8Bit().constData(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: 0700 gives access to the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  tools->DeletePreviewCachePath();
  EXPECT_FALSE(QFileInfo::exists(cache));
  tools->DeletePreviewCachePath();  // nothing there: no harm

  ASSERT_TRUE(QFile::link(precious.path(), cache));
  EXPECT_EQ(tools->MakePreviewCachePath(), "");  // a planted link is not used
  tools->DeletePreviewCachePath();
  // The link itself has to be gone, while the next check shows that the folder it pointed to kept
  // its content.
  EXPECT_FALSE(QFileInfo(cache).isSymLink());
  EXPECT_EQ(ReadText(precious.path() + "/keep.txt"), "keep");
  // Ends the override, as later tests use the same instance and this temporary home is about to be
  // deleted.
  tools->setHomePathForTesting({});
}

TEST(RootRun, StartsTheLauncherWithTheArgumentsAndEnds) {
  QTemporaryDir dir;
  const QString launcher = dir.path() + "/tovrel-launcher";
  const QString marker = dir.path() + "/marker";
  QFile script(launcher);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // The script writes each argument followed by a bar into a temporary name and then renames it,
  // so the polling loop never sees a half-written marker. arg() replaces every %1 and leaves the
  // %s for printf alone.
  script.write(QStringLiteral("#!/bin/sh\nprintf '%s|' \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(marker).toUtf8());
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const ChildResult run = RunChild({ChildPath(), "rootrun", launcher, "--a", "two words"});
  EXPECT_EQ(run.exitCode, 0);
  // The child may end before the launcher has written anything, so wait for the marker up to 100
  // times 20 ms, about 2 seconds.
  for (int i = 0; i < 100 && !QFileInfo::exists(marker); ++i) usleep(20000);
  // The bars show the argument borders: "two words" arrives as one argument, where splitting at
  // the blank would give "--a|two|words|".
  EXPECT_EQ(ReadText(marker), "--a|two words|");
  // No launcher: nothing happens and the program goes on.
  EXPECT_EQ(RunChild({ChildPath(), "rootrun", dir.path() + "/missing"}).exitCode, 7);
  EXPECT_EQ(RunChild({ChildPath(), "rootrun", "relative/launcher"}).exitCode, 7);
}

// The question before a restart with rights: declined, the program goes on; accepted,
// the launcher starts and the program ends.
TEST(TitleRoot, RestartRunsTheLauncherAndCancelGoesOn) {
  QTemporaryDir dir;
  const QString launcher = dir.path() + "/tovrel launcher";  // a blank needs no quoting
  const QString marker = dir.path() + "/marker";
  QFile script(launcher);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(QStringLiteral("#!/bin/sh\necho started > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(marker).toUtf8());
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The last argument stands for the answer: 1001 declines and 1000 accepts. Exit code 7 means the
  // program went on, 0 that it ended after starting the launcher.
  const ChildResult declined = RunChild({ChildPath(), "titleroot", launcher, "1001"});
  EXPECT_EQ(declined.exitCode, 7);
  // The child inherits the locale of whoever runs the tests, so either language of the buttons is
  // accepted.
  EXPECT_TRUE(declined.out.contains(QStringLiteral("|Restart|Cancel")) ||
              declined.out.contains(QStringLiteral("|重启|取消")))
      << declined.out.toStdString();
  // Gives a launcher started by mistake time to leave its marker. This check has to come before
  // the accepted run, which writes the same file.
  usleep(200000);
  EXPECT_FALSE(QFileInfo::exists(marker));
  EXPECT_EQ(RunChild({ChildPath(), "titleroot", launcher, "1000"}).exitCode, 0);
  for (int i = 0; i < 100 && !QFileInfo::exists(marker); ++i) usleep(20000);
  EXPECT_EQ(ReadText(marker), "started\n");
  EXPECT_EQ(NSTools::TitleRootQuestion(1).text, QStringLiteral("检测到您运行App无法读取磁盘权限，是否重启获取权限？"));
  EXPECT_EQ(NSTools::TitleRootQuestion(1).restart, QStringLiteral("重启"));
  EXPECT_EQ(NSTools::TitleRootQuestion(0).text,
            QStringLiteral("No permissions were detected to read the disk, would you like to restart the App?"));
  EXPECT_EQ(NSTools::TitleRootQuestion(3).cancel, QStringLiteral("Cancel"));
}

// The download address a browser left on the program file; anything else is "unknown".
TEST(ChannelDownloadURL, OriginAddressOfTheProgramFile) {
  QTemporaryDir dir;
  int refused = 0;  // errno of an attribute the file system did not take
  // Creates an empty file and, unless origin is null, attaches the address as an extended
  // attribute without its closing zero. A failure is handed out through refused, since the ASSERT
  // macros cannot be used in a function that returns a value.
  const auto made = [&](const QString& name, const char* origin) {
    const QString path = dir.path() + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    if (origin && ::setxattr(QFile::encodeName(path).constData(), "user.xdg.origin.url", origin, strlen(origin), 0) != 0)
      refused = errno;
    return path;
  };
  NSTools* tools = NSTools::shareInstance();
  const QString url = QStringLiteral("https://downloads.example.org/tovrel/Tovrel-2.1.AppImage");
  const QString downloaded = made("downloaded", "https://downloads.example.org/tovrel/Tovrel-2.1.AppImage");
  if (refused == ENOTSUP) GTEST_SKIP() << "needs a temporary folder whose file system keeps user attributes";
  ASSERT_EQ(refused, 0) << "setxattr: " << strerror(refused);
  EXPECT_EQ(tools->ChannelDownloadURL(downloaded), url);
  // ChannelAddress() repeats the result of the latest ChannelDownloadURL() call, so it turns to
  // "unknown" after the next lookup.
  EXPECT_EQ(tools->ChannelAddress(), url);
  EXPECT_EQ(tools->ChannelDownloadURL(made("installed", nullptr)), "unknown");
  EXPECT_EQ(tools->ChannelAddress(), "unknown");
  // A well-formed address is not enough: one with the file scheme is turned down like plain junk.
  EXPECT_EQ(tools->ChannelDownloadURL(made("odd", "file:///etc/passwd")), "unknown");
  EXPECT_EQ(tools->ChannelDownloadURL(made("junk", "not a url\n\x01")), "unknown");
  EXPECT_EQ(tools->ChannelDownloadURL(dir.path() + "/missing"), "unknown");
  QFile::link(downloaded, dir.path() + "/link");
  EXPECT_EQ(tools->ChannelDownloadURL(dir.path() + "/link"), "unknown");  // a link is not followed
  EXPECT_NE(tools->ChannelDownloadURL(), QString());                        // this test program
}

// The shared instances as the program makes them: resources beside the executable,
// the channel file in the console user's caches folder, the locale of the environment.
TEST(SharedSettings, ProgramResourcesAndTheConsoleUsersFiles) {
  QTemporaryDir home;
  QDir().mkpath(home.path() + "/.cache/com.Tovrel.data.recovery");
  QFile partner(home.path() + "/.cache/com.Tovrel.data.recovery/Partner.plist");
  ASSERT_TRUE(partner.open(QIODevice::WriteOnly));
  partner.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Partner</key><string>88</string></dict></plist>");
  partner.close();
  for (const auto& [lang, number, text] : std::initializer_list<std::tuple<QString, QString, QString>>{
           {"en_GB.UTF-8", "0", "Settings"}, {"zh_CN.UTF-8", "1", "高级设置"}, {"ko_KR.UTF-8", "4", "고급 설정"}}) {
    // A fresh config folder for each language keeps settings written by one run from reaching the
    // next.
    QTemporaryDir config;
    // LC_ALL and LC_MESSAGES take precedence over LANG, and LANGUAGE can override it too, so they
    // are emptied to let LANG alone decide.
    const ChildResult run = RunChild({ChildPath(), "settings", home.path()},
                                     {{"XDG_CONFIG_HOME", config.path()}, {"LANG", lang}, {"LANGUAGE", ""},
                                      {"LC_ALL", ""}, {"LC_MESSAGES", ""}});
    ASSERT_EQ(run.exitCode, 0) << lang.toStdString();
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.contains("International 1")) << run.out.toStdString();
    EXPECT_TRUE(lines.contains("Partner 88")) << run.out.toStdString();
    EXPECT_TRUE(lines.contains("AppVersion 100")) << run.out.toStdString();
    EXPECT_TRUE(lines.contains("Language " + number)) << lang.toStdString() << run.out.toStdString();
    EXPECT_TRUE(lines.contains("Settings " + text)) << lang.toStdString() << run.out.toStdString();
    // The machine code has to be the third line, while the others may stand anywhere. value(2)
    // gives an empty text when there are fewer lines, so the match fails instead of reading out of
    // range.
    EXPECT_TRUE(QRegularExpression("^MachineCode [0-9a-f]{16}$").match(lines.value(2)).hasMatch()) << run.out.toStdString();
  }
}

TEST(UserPaths, AllUnderTheConsoleUsersHome) {
  QTemporaryDir home;
  NSTools* tools = NSTools::shareInstance();
  tools->setHomePathForTesting(home.path());
  EXPECT_EQ(tools->HomePath(), home.path());
  EXPECT_EQ(tools->PreviewCachePath(), home.path() + "/.Preview");
  EXPECT_EQ(tools->CachesPath(), home.path() + "/.cache/com.Tovrel.data.recovery");
  EXPECT_EQ(tools->DesktopPath(), home.path() + "/Desktop");
  EXPECT_EQ(tools->DownloadsPath(), home.path() + "/Downloads");
  EXPECT_EQ(tools->SaveRecordCachePath(), tools->CachesPath());
  // The test never made this folder; one of the calls above did.
  EXPECT_TRUE(QFileInfo(tools->CachesPath()).isDir());
  QDir().mkpath(home.path() + "/.config");
  QFile dirs(home.path() + "/.config/user-dirs.dirs");
  ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
  dirs.write("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOWNLOAD_DIR=\"/data/dl\"\n");
  dirs.close();
  // Without the file the answer was Desktop; now the same instance follows the new entry, so the
  // file is not read just once. An absolute entry, as for the downloads, is taken unchanged even
  // outside the home.
  EXPECT_EQ(tools->DesktopPath(), home.path() + "/Schreibtisch");
  EXPECT_EQ(tools->DownloadsPath(), "/data/dl");
  tools->setHomePathForTesting({});
  EXPECT_FALSE(tools->HomePath().isEmpty());
}

// Test programs run in a home of their own: what a test saves without naming a folder
// (an autosaved record, a preview copy) stays out of the real console user's home, and
// a test's own home replaces it only while set.
TEST(UserPaths, TestProgramsKeepToTheirOwnHome) {
  NSTools* tools = NSTools::shareInstance();
  const QString programHome = tools->HomePath();
  const QString realHome = QString::fromStdString(sys::ConsoleUser().home);
  EXPECT_NE(programHome, realHome);
  EXPECT_TRUE(tools->SaveRecordCachePath().startsWith(programHome + "/"));
  EXPECT_FALSE(tools->SaveRecordCachePath().startsWith(realHome + "/"));
  QTemporaryDir own;
  tools->setHomePathForTesting(own.path());
  EXPECT_EQ(tools->HomePath(), own.path());
  tools->setHomePathForTesting({});
  EXPECT_EQ(tools->HomePath(), programHome);

  // Only a quoted value that is absolute or begins with $HOME counts, and only under the requested
  // key. A relative path, a missing quote, another variable or another key gives an empty text.
  const struct { const char* text; const char* expected; } rows[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", "/h/Desktop"}, {"XDG_DESKTOP_DIR=\"$HOME\"", "/h"},
      {"# c\nXDG_DESKTOP_DIR=\"/abs\"", "/abs"},          {"XDG_DESKTOP_DIR=\"rel\"", ""},
      {"XDG_DESKTOP_DIR=$HOME/x", ""},                      {"XDG_DESKTOP_DIR=\"$OTHER/x\"", ""},
      {"XDG_MUSIC_DIR=\"$HOME/M\"", ""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(NSTools::ParseUserDirs(row.text, "DESKTOP", "/h"), row.expected) << row.text;
}

TEST(SystemFacts, CommandTextParsersAndMemoryText) {
  // The whole output has to match, closing newline included: 1 is disabled, 2 enabled and 0
  // anything else. The third row says enabled but goes on with details, so it gives 0.
  const struct { const char* output; int state; } sip[] = {
      {"System Integrity Protection status: disabled.\n", 1},
      {"System Integrity Protection status: enabled.\n", 2},
      {"System Integrity Protection status: enabled.\nConfiguration:\n Kext Signing: disabled\n", 0},
      {"System Integrity Protection status: enabled.", 0},
      {"", 0},
  };
  for (const auto& row : sip) EXPECT_EQ(NSTools::ParseSipStatus(row.output), row.state) << row.output;
  EXPECT_EQ(NSTools::ParseCpuBrandOutput("machdep.cpu.brand_string: Apple M1\n"), "Apple M1");
  EXPECT_EQ(NSTools::ParseCpuBrandOutput("machdep.cpu.brand_string:\n"), "");
  EXPECT_EQ(NSTools::ParseCpuBrandOutput(""), "");
  // The unit changes at a decimal limit while the division is binary: 999999999 / 1048576 is
  // 953.67, shown as 954 MB, and 1000000000 / 1073741824 is 0.931, shown as 0.93 GB.
  EXPECT_EQ(NSTools::GenerateNumberFromValue(999999999), "954 MB Free");
  EXPECT_EQ(NSTools::GenerateNumberFromValue(1000000000), "0.93 GB Free");
  // Arguments reach the program without a shell in between, so the semicolon and $(x) come back as
  // plain text.
  EXPECT_EQ(NSTools::CMD({"/bin/echo", "a;b", "$(x)"}), "a;b $(x)\n");
  EXPECT_EQ(NSTools::CMD({"/no/such/program"}), "");

  NSTools* tools = NSTools::shareInstance();
  // The getters report what the matching check stored, so each check has to run before its values
  // are read.
  tools->CheckSIP();
  EXPECT_EQ(tools->nSipState(), 1);
  EXPECT_FALSE(tools->isSIP_Enabled());
  tools->CheckCPU();
  EXPECT_EQ(tools->CpuModel(), QString::fromStdString(sys::ReadCpuModel()));
  EXPECT_EQ(tools->AppleCPU(), tools->CpuModel().contains("apple", Qt::CaseInsensitive));
  tools->GenerateMemoryInfo();
  EXPECT_GT(tools->MemoryTotal(), 0u);
  EXPECT_EQ(tools->MemoryTotal(), tools->MemoryUsed() + tools->UsageComparisonFree());
  tools->PreventSleep(true);
  // Either 0 or 1 is accepted here, so the test does not demand that sleep was really blocked;
  // after the release it has to be 0.
  EXPECT_LE(tools->nonSleepHandler(), 1u);
  tools->PreventSleep(false);
  EXPECT_EQ(tools->nonSleepHandler(), 0u);
}

}  // namespace
}  // namespace tovrel
