/*
 * Tests the text side directly with handwritten reports, and the signal side by letting forked
 * children die for real. In each crash case the parent sets folder and process details before the
 * fork, the child installs the handlers and crashes, and the parent then parses, formats, stores
 * and purges what was left. CrashReporter is a process-wide singleton, so a test that uses it sets
 * its own folder first.
 */
#include "platform/crash/CrashReporter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>

namespace tovrel::crash {
namespace {

TEST(PendingReport, ParsesWhatTheHandlerWrites) {
  const QByteArray data =
      "TovrelCrash 1\nprocess Tovrel\nversion 1.0.0\npid 42\ntime 1700000000\nsignal 11\ncode 1\n"
      "address 0xdeadbeef\nbacktrace\n/x/Tovrel(+0x1234)[0x55]\n/lib/libc.so.6(+0x99)[0x7f]\n";
  const auto r = ParsePendingReport(data);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->signal, 11);
  EXPECT_EQ(r->pid, 42);
  EXPECT_EQ(r->address, 0xdeadbeefu);
  // Two frames, although splitting at newlines also gives an empty piece after the last one.
  EXPECT_EQ(r->frames.size(), 2);
  const QString text = FormatReport(*r);
  EXPECT_TRUE(text.contains("Process:         Tovrel [42]"));
  EXPECT_TRUE(text.contains("SIGSEGV (signal 11)"));
  EXPECT_TRUE(text.contains("0x00000000deadbeef"));
  // The index is left-aligned in three columns and followed by two spaces, hence four spaces after
  // the 1.
  EXPECT_TRUE(text.contains("1    /lib/libc.so.6(+0x99)[0x7f]"));
}

TEST(PendingReport, RejectsDamagedFiles) {
  const char* bad[] = {
      "",
      "TovrelCrash 2\nsignal 11\n",
      "garbage\nsignal 11\n",
      "TovrelCrash 1\npid 3\n",            // no signal
      "TovrelCrash 1\nsignal eleven\n",
      "TovrelCrash 1\nsignal 0\n",
      "TovrelCrash 1\nsignal 11\npid 12x\n",
  };
  for (const char* text : bad) EXPECT_FALSE(ParsePendingReport(QByteArray(text))) << text;
  // Header and signal line are valid here; only the size, above the 1 MiB limit, makes it fail.
  EXPECT_FALSE(ParsePendingReport("TovrelCrash 1\nsignal 11\n" + QByteArray(2 << 20, 'x')));
}

TEST(CrashFile, NamedByLocalTimeAndWrittenWhole) {
  QTemporaryDir dir;
  // Built in local time, so the expected name is the same in whichever zone the test runs.
  const QDateTime moment(QDate(2026, 3, 4), QTime(5, 6, 7));
  EXPECT_EQ(CrashFileName(moment), "20260304-050607.crash");
  const QString path = WriteCrashFile(dir.path(), QStringLiteral("text é\n"), moment);
  ASSERT_EQ(path, dir.filePath("20260304-050607.crash"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("text é\n"));
  EXPECT_TRUE(WriteCrashFile(dir.filePath("missing/folder"), "x", moment).isEmpty());
}

// Permission bits of the path itself, as lstat does not follow a symlink. A failure gives 0, which
// matches none of the expected modes.
mode_t ModeOf(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Crash reports name users' folders and files: 0600, even under a permissive umask.
TEST(CrashFile, OnlyItsOwnerReadsIt) {
  QTemporaryDir dir;
  // The umask belongs to the whole process. It is restored before the first assertion, because a
  // failing ASSERT returns at once and would leave it at 0 for later tests.
  const mode_t old = ::umask(0);
  const QString path = WriteCrashFile(dir.path(), QStringLiteral("x"), QDateTime::currentDateTime());
  ::umask(old);
  ASSERT_FALSE(path.isEmpty());
  EXPECT_EQ(ModeOf(path), 0600u);
}

// Each call holds 4 KiB of volatile data, so an 8 MiB stack is gone after about 2,000 calls.
// Reading pad[0] after the inner call keeps it from becoming a tail call, which would turn the
// recursion into a loop.
int Recurse(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  if (depth == -1) return 0;  // never: keeps the compiler from flagging the recursion
  return Recurse(depth + 1) + pad[0];
}

// `crash` is a plain function pointer, so the lambdas given for it cannot capture anything.
struct CrashCase {
  const char* name;
  int expectedSignal;
  void (*crash)();
};

// Found by GoogleTest through argument-dependent lookup; failure messages then show the case name
// instead of raw bytes.
void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

class CrashInChild : public ::testing::TestWithParam<CrashCase> {};

// The child installs the reporter and dies; the parent turns its pending report into
// one .crash file and purges it, as the next start does.
TEST_P(CrashInChild, LeavesOnePendingReportTurnedIntoOneCrashFile) {
  QTemporaryDir parent;
  // A folder left open (0755) by an earlier version is closed when the reporter starts.
  const QString folder = parent.filePath(QStringLiteral("Tovrel"));
  ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0755), 0);
  // mkdir's mode is reduced by the umask, so chmod sets exactly 0755 and the later check for 0700
  // proves a change.
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
  QDir dir(folder);
  CrashReporter& reporter = CrashReporter::shareInstance();
  reporter.setFolder(dir.path());
  reporter.setProcessInfo("TestProcess", "9.9");
  EXPECT_FALSE(reporter.hasPendingCrashReport());

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Handlers are installed only in the child, leaving the test process's own signal actions
    // alone. _exit avoids running the parent's exit handlers in the copy; 3 means setup failed, 4
    // that the crash did not kill the child.
    if (!reporter.enableCrashReporter()) _exit(3);
    GetParam().crash();
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  // The child must die of the original signal, not exit normally, which shows that the handler
  // passed it on with raise().
  EXPECT_EQ(WTERMSIG(status), GetParam().expectedSignal);

  ASSERT_TRUE(reporter.hasPendingCrashReport());
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(reporter.pendingPath()), 0600u);
  const auto data = reporter.loadPendingCrashReport();
  ASSERT_TRUE(data);
  const auto report = ParsePendingReport(*data);
  ASSERT_TRUE(report) << data->constData();
  EXPECT_EQ(report->signal, GetParam().expectedSignal);
  EXPECT_EQ(report->pid, child);
  EXPECT_EQ(report->process, "TestProcess");
  EXPECT_FALSE(report->frames.isEmpty());

  const QString crashFile = WriteCrashFile(dir.path(), FormatReport(*report), QDateTime::currentDateTime());
  ASSERT_FALSE(crashFile.isEmpty());
  EXPECT_EQ(ModeOf(crashFile), 0600u);
  EXPECT_TRUE(reporter.purgePendingCrashReport());
  EXPECT_FALSE(reporter.hasPendingCrashReport());
  EXPECT_EQ(QDir(dir.path()).entryList({"*.crash"}, QDir::Files).size(), 1);
  // Counting hidden files as well shows that neither the pending file nor a temporary one remains
  // beside the .crash file.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CrashInChild,
    ::testing::Values(CrashCase{"ProtectedWrite", SIGSEGV, [] {
                        // PROT_NONE allows no access, so the write below faults on a mapped page.
                        // SentSegv differs in that nothing faults again after the handler returns:
                        // it ends only because of the raise.
                        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                        *static_cast<volatile int*>(page) = 1;
                      }},
                      CrashCase{"SentSegv", SIGSEGV, [] { kill(getpid(), SIGSEGV); pause(); }},
                      CrashCase{"Abort", SIGABRT, [] { std::abort(); }}
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
                      // Only the alternate stack lets the handler run after an overflow.
                      , CrashCase{"StackOverflow", SIGSEGV, [] { Recurse(0); }}
#endif
                      ),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CrashReporter, UnusableFolderIsAnErrorNotACrash) {
  CrashReporter& reporter = CrashReporter::shareInstance();
  // Folders cannot be created under /proc, not even by root, so this fails whichever user runs the
  // test.
  reporter.setFolder("/proc/no-such-folder/deeper");
  QString error;
  EXPECT_FALSE(reporter.enableCrashReporter(&error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(reporter.loadPendingCrashReport());
}

}  // namespace
}  // namespace tovrel::crash
