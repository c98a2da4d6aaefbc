// Ending a connection never waits on its service: the caller returns at once, whatever the
// service does with the end of its channel, and the service is still ended and reaped with
// every process of its group, also when the program exits right after.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <ostream>
#include <string>
#include <thread>

#include "OwnClock.h"
#include "ProcessGone.h"
#include "TempDir.h"
#include "platform/ipc/Ipc.h"
#include "platform/ipc/tests/echo_client.h"

namespace tovrel::ipc {
namespace {

using namespace std::chrono_literals;

using fixtures::OwnTimeOf;
using fixtures::WaitProcessAndGroupGone;
using test::ConnectEcho;
using test::Interruptions;
using test::Text;

struct Ending {
  const char* name;
  bool linger;      // the service and a helper of its group outlive the end of the channel
  bool stopReading;  // the service takes nothing more: what follows waits in the connection
  bool exit;        // ExitXPC is sent before the connection goes
  bool invalidate;  // invalidate() first, then the connection goes
};

void PrintTo(const Ending& e, std::ostream* out) { *out << e.name; }

class ServiceEnd : public ::testing::TestWithParam<Ending> {};

TEST_P(ServiceEnd, TheCallerReturnsAtOnceAndTheServiceAndItsGroupGo) {
  const Ending& e = GetParam();
  Interruptions lost;
  auto c = ConnectEcho(&lost);
  ASSERT_TRUE(c);
  const pid_t pid = c->pid();
  pid_t helper = -1;
  if (e.linger) {
    const auto answer = c->call("Linger", {}, 30s);
    ASSERT_TRUE(answer);
    helper = pid_t(answer->decodeInt64("Helper").value_or(-1));
    ASSERT_GT(helper, 0);
  }
  if (e.stopReading) {
    KeyedArchive deaf;
    deaf.encodeBool("Peek", false);
    ASSERT_TRUE(c->call("StopReading", deaf, 30s));
    // More than the socket takes: the rest waits in the connection, ExitXPC behind it.
    const std::string text(64 * 1024, 'x');
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(c->send("Note", Text(text)));
  }
  if (e.exit) c->exitService();
  const auto took = OwnTimeOf([&] {
    if (e.invalidate) c->invalidate();
    c.reset();
  });
  EXPECT_LT(took, 100ms) << "the caller waited on the service";
  const bool gone = WaitProcessAndGroupGone(pid);
  EXPECT_TRUE(gone) << "the service or its group is still there";
  if (helper > 0) {
    EXPECT_TRUE(fixtures::ProcessGone(helper)) << "the helper of its group is still there";
  }
  if (!gone) ::kill(-pid, SIGKILL);
  EXPECT_EQ(lost.value(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Services, ServiceEnd,
    ::testing::Values(Ending{"IgnoresTheEndOfItsChannel", true, false, false, false},
                      Ending{"IgnoresTheEndAfterInvalidate", true, false, false, true},
                      Ending{"ExitBehindWhatItDoesNotRead", true, true, true, false},
                      Ending{"EndsOnExitLeavingAHelper", true, false, true, false},
                      Ending{"EndsOnExit", false, false, true, false},
                      Ending{"EndsWithItsChannel", false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A connection invalidated from its own reply handler ends the same way, the handler
// returning at once.
TEST(ServiceEndFromAHandler, InvalidateInsideAReplyReturnsAtOnce) {
  auto c = ConnectEcho();
  ASSERT_TRUE(c);
  const pid_t pid = c->pid();
  ASSERT_TRUE(c->call("Linger", {}, 30s));
  std::promise<std::chrono::milliseconds> took;
  ASSERT_TRUE(c->send("Echo", Text("x"), [&](const KeyedArchive&) {
    took.set_value(OwnTimeOf([&] { c->invalidate(); }));
  }));
  auto future = took.get_future();
  ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
  EXPECT_LT(future.get(), 100ms);
  c.reset();
  const bool gone = WaitProcessAndGroupGone(pid);
  EXPECT_TRUE(gone);
  if (!gone) ::kill(-pid, SIGKILL);
}

// A program that exits with services still ending leaves none behind, and exits cleanly
// (under a sanitizer too): dropped in main just before it returns, or held until the
// program's static objects go.
class ServiceEndAtExit : public ::testing::TestWithParam<const char*> {};

TEST_P(ServiceEndAtExit, NoServiceOutlivesTheProgram) {
  fixtures::TempDir dir;
  const std::string report = dir.path() + "/pids";
  const std::string program = std::string(TOVREL_IPC_TEST_SERVICE_DIR) + "/ipc_exit_probe";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(program.c_str(), program.c_str(), GetParam(), report.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::ifstream in(report);
  pid_t service = -1, helper = -1;
  ASSERT_TRUE(in >> service >> helper) << "the program reported no service";
  const bool gone = WaitProcessAndGroupGone(service, 30s);
  EXPECT_TRUE(gone) << "the service or its group outlived the program";
  EXPECT_TRUE(fixtures::ProcessGone(helper));
  if (!gone) ::kill(-service, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Programs, ServiceEndAtExit, ::testing::Values("dropped", "static"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace tovrel::ipc
