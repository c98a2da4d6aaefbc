// The program itself: crash hand-over across two starts, the orderly end on SIGTERM, the
// relaunch through the launcher without root rights, and the launcher's own rules.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both the program and tovrel-launcher are taken from this folder, whose path the build passes in
// as a macro.
const QString kBin = QString::fromUtf8(TOVREL_BIN_DIR);

// A file that cannot be opened reads as empty text, so callers polling for a log that does not
// exist yet simply see no match.
QString ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Joins every log of the folder, so a count covers all starts that shared it; a folder that does
// not exist yet gives empty text.
QString Logs(const QString& folder) {
  QString all;
  for (const QString& name : QDir(folder).entryList({"*.log"}, QDir::Files)) all += ReadAll(folder + "/" + name);
  return all;
}

// Waits for what the program does, however loaded the machine; the limit only ends a
// test whose program hangs.
bool WaitFor(const std::function<bool()>& condition, int ms = 300000) {
  QElapsedTimer t;
  t.start();
  // The condition is tested before the clock, so one that already holds returns at once. qWait
  // keeps Qt events running between the 50 ms polls.
  while (!condition()) {
    if (t.elapsed() > ms) return false;
    QTest::qWait(50);
  }
  return true;
}

// ASSERT_TRUE returns from the enclosing function without a value, so this helper has to be void.
// Mode 0755 lets the tests that drop to uid 65534 run the script.
void WriteScript(const QString& path, const QByteArray& body) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("#!/bin/sh\n" + body);
  f.close();
  ::chmod(QFile::encodeName(path).constData(), 0755);
}

// Runs the real program against a private folder. Starts within one test share the log and
// configuration folders, which is how one run can find what an earlier one left.
class ShellProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // QTemporaryDir makes its folder for the owner alone; mode 0755 lets a process started as uid
    // 65534 reach the files below it.
    ASSERT_TRUE(m_dir.isValid());
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    m_log = m_dir.path() + "/log";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TOVREL_LOG_DIR", m_log);
    env.insert("XDG_CONFIG_HOME", m_dir.path() + "/config");
    // Kept as a member so that a test can add variables before it calls Start.
    m_env = env;
  }
  // Returns once this start has logged its first window. The logs of earlier starts remain in the
  // folder, so the count must exceed the windows already seen: with m_windows at 1, the second
  // start has to bring it to 2.
  void Start(QProcess& p) {
    p.setProcessEnvironment(m_env);
    p.start(kBin + "/Tovrel", {});
    ASSERT_TRUE(p.waitForStarted());
    ASSERT_TRUE(WaitFor([&] { return Logs(m_log).count("首个窗口已显示") > m_windows; }))
        << Logs(m_log).toStdString();
    ++m_windows;
  }
  QTemporaryDir m_dir;
  QString m_log;
  QProcessEnvironment m_env;
  int m_windows = 0;
};

// The first run dies by SIGSEGV and leaves only crash.pending; the second run, on the same log
// folder, turns that into one .crash file and then ends in order.
TEST_F(ShellProgram, SegvLeavesOneCrashFileAtTheNextStartAndSigtermEndsInOrder) {
  if (::geteuid() != 0) GTEST_SKIP() << "the program relaunches itself without root rights";
  QProcess first;
  Start(first);
  // The window's log line does not show that the reporter is on. A signal sent before that would
  // end the program without leaving crash.pending.
  ASSERT_TRUE(WaitFor([&] { return Logs(m_log).contains("crash reporter enabled"); })) << Logs(m_log).toStdString();
  ::kill(static_cast<pid_t>(first.processId()), SIGSEGV);
  ASSERT_TRUE(first.waitForFinished(-1));
  // CrashExit means that the signal itself ended the process: a reporter that caught it and then
  // exited normally would fail here.
  EXPECT_EQ(first.exitStatus(), QProcess::CrashExit);
  EXPECT_TRUE(QFileInfo::exists(m_log + "/crash.pending"));
  EXPECT_TRUE(QDir(m_log).entryList({"*.crash"}).isEmpty());

  QProcess second;
  Start(second);
  // The pending file going away marks the end of the hand-over, so the .crash files are counted
  // only after that.
  ASSERT_TRUE(WaitFor([&] { return !QFileInfo::exists(m_log + "/crash.pending"); }));
  const QStringList crashes = QDir(m_log).entryList({"*.crash"});
  ASSERT_EQ(crashes.size(), 1);
  EXPECT_TRUE(ReadAll(m_log + "/" + crashes.first()).contains("SIGSEGV (signal 11)"));

  ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
  ASSERT_TRUE(second.waitForFinished(-1));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  // The logs of both runs are counted: the crashed one must not have written its quitting line,
  // and the second must have written it once.
  EXPECT_EQ(Logs(m_log).count("退出程序"), 1);
  EXPECT_EQ(QDir(m_log).entryList({"*.crash"}).size(), 1);
  EXPECT_FALSE(QFileInfo::exists(m_log + "/crash.pending"));
}

// The started window has loaded no image decoder beyond those of its own pictures and
// icons (GIF, SVG) and the feedback's JPEG: the loader's log names every library it maps.
TEST_F(ShellProgram, StartedWindowLoadsOnlyItsOwnImageDecoders) {
  if (::geteuid() != 0) GTEST_SKIP() << "the program relaunches itself without root rights";
  const QString loaderLog = m_dir.path() + "/loader";
  m_env.insert("LD_DEBUG", "files");
  // The loader appends a dot and the process id to this name, hence the path that is read after
  // the program has ended.
  m_env.insert("LD_DEBUG_OUTPUT", loaderLog);
  QProcess program;
  Start(program);
  const qint64 pid = program.processId();
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(-1));
  const QString mapped = ReadAll(loaderLog + "." + QString::number(pid));
  // Without this check an empty or missing log would let all the checks below pass with nothing
  // tested.
  ASSERT_TRUE(mapped.contains("libQt6Widgets")) << "no loader log";
  QStringList decoders;
  // Captures the bare library name: a path ending in /imageformats/libqsvg.so and followed by a
  // blank gives libqsvg.
  static const QRegularExpression plugin(QStringLiteral("file=\\S*/imageformats/(lib\\w+)\\.so\\s"));
  for (auto match = plugin.globalMatch(mapped); match.hasNext();) decoders << match.next().captured(1);
  decoders.removeDuplicates();
  for (const QString& decoder : decoders)
    EXPECT_TRUE(QStringList({"libqgif", "libqjpeg", "libqsvg"}).contains(decoder)) << decoder.toStdString();
  // Searches the whole log and not just the plugin folder, so a library pulled in as another one's
  // dependency is caught too.
  for (const char* library : {"libtiff", "libwebp", "libmng"}) EXPECT_FALSE(mapped.contains(library)) << library;
}

// A run killed while it wrote a scan record left its temporary file in the record folder:
// the next start removes it, and leaves the records and a file of another name there.
TEST_F(ShellProgram, AStartClearsWhatAWriteKilledMidwayLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "the program relaunches itself without root rights";
  m_env.insert("PKEXEC_UID", "0");  // the console user is root: its record folder
  const passwd* root = ::getpwuid(0);
  ASSERT_NE(root, nullptr);
  // This is root's real home folder, not the temporary one. The process id in the names keeps them
  // apart from other files there, and the test removes both at its end.
  const QString folder = QString::fromLocal8Bit(root->pw_dir) + "/.cache/com.Tovrel.data.recovery";
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString tag = QString::number(::getpid());
  // The two names share their middle part; only the leading dot and the ".2718281828.tmp" ending
  // mark the leftover.
  const QString left = folder + "/.start-test-" + tag + "-1000-0a1b2c3d.2718281828.tmp";
  const QString record = folder + "/start-test-" + tag + "-1000-0a1b2c3d";
  for (const QString& path : {left, record}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Both files get the same cut-off content, so only the name can tell the program which one to
    // remove.
    f.write("<?xml");
  }
  QProcess program;
  Start(program);
  // No wait comes before this check: the cleaning has to be done by the time the first window is
  // logged.
  EXPECT_FALSE(QFileInfo::exists(left));
  EXPECT_TRUE(QFileInfo::exists(record));
  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(-1));
  // A failed EXPECT lets the test run on, so the leftover is removed here even when the program
  // did not do it.
  QFile::remove(left);
  QFile::remove(record);
}

// Without root rights the program starts the launcher beside it and quits.
TEST_F(ShellProgram, UnprivilegedStartRunsTheLauncherAndQuits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start as another user";
  // A private copy of the program is needed because it starts the launcher beside it; here that is
  // a script which records its arguments.
  const QString app = m_dir.path() + "/app";
  ASSERT_TRUE(QDir().mkpath(app + "/bin"));
  ASSERT_TRUE(QDir().mkpath(app + "/share"));
  ASSERT_TRUE(QFile::copy(kBin + "/Tovrel", app + "/bin/Tovrel"));
  ::chmod(QFile::encodeName(app + "/bin/Tovrel").constData(), 0755);
  ASSERT_TRUE(QFile::link(QString::fromUtf8(TOVREL_SOURCE_DIR) + "/resources", app + "/share/tovrel"));
  // The program and the script run as uid 65534 and cannot write to root's folders, so the record,
  // the configuration and the logs go to a folder open to all.
  const QString shared = m_dir.path() + "/shared";
  ASSERT_TRUE(QDir().mkpath(shared));
  ::chmod(QFile::encodeName(shared).constData(), 0777);
  const QString record = shared + "/launcher-args";
  // The script writes under another name and then renames, so the record is complete as soon as it
  // exists and the wait below cannot read half of it.
  WriteScript(app + "/bin/tovrel-launcher", "printf '%s\\n' \"$@\" > '" + record.toUtf8() + ".tmp' && mv '" +
                                                record.toUtf8() + ".tmp' '" + record.toUtf8() + "'\n");
  QProcessEnvironment env = m_env;
  env.insert("XDG_CONFIG_HOME", shared + "/config");
  env.insert("TOVREL_LOG_DIR", shared + "/log");
  env.insert("DISPLAY", ":42");
  // These could name another user, left over from however the tests were started; without them the
  // expected 65534 has to come from the process itself.
  env.remove("PKEXEC_UID");
  env.remove("SUDO_UID");
  env.remove("SUDO_USER");
  QProcess p;
  p.setProcessEnvironment(env);
  p.start("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--", app + "/bin/Tovrel"});
  ASSERT_TRUE(p.waitForFinished(-1)) << "the program kept running";
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  // The program may quit before the launcher script has written its record, so its end alone is
  // not enough to wait for.
  ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(record); }));
  const QStringList args = ReadAll(record).split('\n', Qt::SkipEmptyParts);
  // Stops the test before the fixed indexes below could run past the end of a short list.
  ASSERT_GE(args.size(), 3);
  EXPECT_EQ(args[0], "--user");
  EXPECT_EQ(args[1], "65534");
  EXPECT_TRUE(args.contains("DISPLAY=:42"));
}

// Puts a copy of the real launcher beside a script named Tovrel, so that a test can read which
// environment and arguments the launcher passes on.
class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    m_app = m_dir.path() + "/RecoveryApp";
    ASSERT_TRUE(QDir().mkpath(m_app));
    ASSERT_TRUE(QFile::copy(kBin + "/tovrel-launcher", m_app + "/tovrel-launcher"));
    ::chmod(QFile::encodeName(m_app + "/tovrel-launcher").constData(), 0755);
    m_shared = m_dir.path() + "/shared";
    ASSERT_TRUE(QDir().mkpath(m_shared));
    ::chmod(QFile::encodeName(m_shared).constData(), 0777);
    // The "program" beside the launcher records its environment and arguments.
    WriteScript(m_app + "/Tovrel", "{ env; echo ARGS=\"$*\"; } > '" + m_shared.toUtf8() + "/program'\n");
  }
  QTemporaryDir m_dir;
  QString m_app, m_shared;
};

TEST_F(Launcher, AsRootRunsTheProgramBesideItWithOnlyAllowedValues) {
  QProcess p;
  // The launcher starts with PATH alone, so any display or language value in the record must have
  // come through its arguments.
  QProcessEnvironment env;
  env.insert("PATH", "/usr/bin:/bin");
  p.setProcessEnvironment(env);
  // The refused arguments fail for different reasons: XAUTHORITY is not an absolute path,
  // QT_QPA_PLATFORM holds a path, and EVIL, LD_PRELOAD and DISPLAY2 are names not on the list.
  // DISPLAY2 also shows that names are compared whole and not by their beginning.
  p.start(m_app + "/tovrel-launcher", {"--elevated", "--user", "1000", "DISPLAY=:7", "XAUTHORITY=relative",
                                       "EVIL=1", "LD_PRELOAD=/tmp/x.so", "LANG=ar_EG.UTF-8", "WAYLAND_DISPLAY=wayland-0",
                                       "DISPLAY2=:1", "QT_QPA_PLATFORM=../../x"});
  ASSERT_TRUE(p.waitForFinished(-1));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  const QStringList lines = ReadAll(m_shared + "/program").split('\n');
  EXPECT_TRUE(lines.contains("DISPLAY=:7"));
  EXPECT_TRUE(lines.contains("LANG=ar_EG.UTF-8"));
  EXPECT_TRUE(lines.contains("WAYLAND_DISPLAY=wayland-0"));
  // The exact line "ARGS=" means the program got no arguments: the launcher keeps --elevated,
  // --user and the values for itself.
  EXPECT_TRUE(lines.contains("ARGS="));
  for (const char* forbidden : {"EVIL=", "LD_PRELOAD=", "XAUTHORITY=", "DISPLAY2=", "QT_QPA_PLATFORM="})
    for (const QString& line : lines) EXPECT_FALSE(line.startsWith(forbidden)) << line.toStdString();

  // A program that others could have replaced is never run as root.
  QFile::remove(m_shared + "/program");
  ::chmod(QFile::encodeName(m_app + "/Tovrel").constData(), 0777);
  QProcess again;
  again.setProcessEnvironment(env);
  again.start(m_app + "/tovrel-launcher", {});
  ASSERT_TRUE(again.waitForFinished(-1));
  EXPECT_NE(again.exitCode(), 0);
  // The first run's record was deleted above, so a file here could only come from a second run of
  // the program.
  EXPECT_FALSE(QFileInfo::exists(m_shared + "/program"));
}

// TOVREL_PKEXEC points the launcher at a script that records what pkexec would have been asked to
// run, so no password prompt appears.
TEST_F(Launcher, AsUserReexecutesItselfThroughPkexecWithTheDisplay) {
  const QString record = m_shared + "/pkexec-args";
  const QString fakePkexec = m_dir.path() + "/pkexec";
  WriteScript(fakePkexec, "printf '%s\\n' \"$@\" > '" + record.toUtf8() + "'\n");
  QProcess p;
  QProcessEnvironment env;
  env.insert("PATH", "/usr/bin:/bin");
  env.insert("DISPLAY", ":9");
  env.insert("XAUTHORITY", "/home/u/.Xauthority");
  env.insert("SECRET", "x");
  env.insert("TOVREL_PKEXEC", fakePkexec);
  p.setProcessEnvironment(env);
  // One display value comes as an argument and two come from the environment; the record must hold
  // all three.
  p.start("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--", m_app + "/tovrel-launcher",
                               "WAYLAND_DISPLAY=wayland-1"});
  ASSERT_TRUE(p.waitForFinished(-1));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  const QStringList args = ReadAll(record).split('\n', Qt::SkipEmptyParts);
  ASSERT_GE(args.size(), 4);
  EXPECT_EQ(args[0], m_app + "/tovrel-launcher");
  // The uid is the caller's own, taken before rights are raised, since the elevated launcher runs
  // as root.
  EXPECT_EQ(args.mid(1, 3), (QStringList{"--elevated", "--user", "65534"}));
  EXPECT_TRUE(args.contains("WAYLAND_DISPLAY=wayland-1"));
  EXPECT_TRUE(args.contains("DISPLAY=:9"));
  EXPECT_TRUE(args.contains("XAUTHORITY=/home/u/.Xauthority"));
  // Searching the joined text finds the name at any position, even inside another argument.
  EXPECT_FALSE(args.join(' ').contains("SECRET"));
}

}  // namespace
