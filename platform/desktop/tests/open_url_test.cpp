/*
 * Checks which URLs may be handed to the desktop and what command would open them, without
 * starting anything. The tests pass QUrl values, an account, a root flag and a made-up environment
 * to BuildOpenCommand, then inspect the program, arguments and environment it returns. Nothing
 * here depends on the real user's session.
 */
#include "platform/desktop/OpenUrl.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tovrel::sys {
namespace {

TEST(OpenUrl, OnlyHttpHttpsAndLocalFiles) {
  const struct {
    const char* url;
    bool openable;
  } rows[] = {
      {"https://www.tovrel.com/privacy/", true},
      {"http://www.tovrel.com/pdf/tos.html", true},
      {"HTTPS://example.com/a b", true},
      {"file:///var/log/Tovrel", true},
      {"file://server/share", false},
      {"https://user:pw@example.com/", false},
      {"https:///nohost", false},
      {"ftp://example.com/", false},
      {"javascript:alert(1)", false},
      {"mailto:a@b.c", false},
      {"smb://host/share", false},
      {"-x", false},
      {"", false},
      {"relative/path", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(IsOpenableUrl(QUrl(QString::fromUtf8(row.url))), row.openable) << row.url;
}

// The base environment mimics root's own session, so the test can tell values that must be kept
// (DISPLAY) from those that must be replaced (HOME, XDG_RUNTIME_DIR) or dropped (the bus address).
TEST(OpenUrl, AsRootRunsXdgOpenAsTheConsoleUserWithItsSession) {
  QTemporaryDir runtime;
  ASSERT_TRUE(QDir(runtime.path()).mkpath("1000"));
  UserAccount user{1000, 1000, "alice", "/home/alice"};
  QProcessEnvironment base;
  base.insert("DISPLAY", ":0");
  base.insert("XDG_RUNTIME_DIR", "/run/user/0");
  base.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/0/bus");
  base.insert("HOME", "/root");
  // The semicolon and the spaces must stay inside one argument: "a b" becomes "a%20b", and the
  // whole URL arrives as arguments[4].
  const auto cmd = BuildOpenCommand(QUrl("https://example.com/a b?q=1;rm -rf"), user, true, base, runtime.path());
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(cmd->program.endsWith("/runuser"));
  ASSERT_EQ(cmd->arguments.size(), 5);
  EXPECT_EQ(cmd->arguments.mid(0, 3), (QStringList{"-u", "alice", "--"}));
  EXPECT_TRUE(cmd->arguments[3].endsWith("/xdg-open"));
  EXPECT_EQ(cmd->arguments[4], "https://example.com/a%20b?q=1;rm%20-rf");
  EXPECT_EQ(cmd->environment.value("DISPLAY"), ":0");
  EXPECT_EQ(cmd->environment.value("HOME"), "/home/alice");
  EXPECT_EQ(cmd->environment.value("USER"), "alice");
  EXPECT_EQ(cmd->environment.value("XDG_RUNTIME_DIR"), runtime.path() + "/1000");
  EXPECT_FALSE(cmd->environment.contains("DBUS_SESSION_BUS_ADDRESS"));  // no bus socket there
}

TEST(OpenUrl, WithoutRootOrForRootItselfOpensDirectly) {
  const QUrl folder = QUrl::fromLocalFile("/var/log/Tovrel");
  // Two ways to need no runuser: not being root, and being root with uid 0 as the target account.
  for (const auto& [user, asRoot] : {std::pair{UserAccount{1000, 1000, "bob", "/home/bob"}, false},
                                     std::pair{UserAccount{0, 0, "root", "/root"}, true}}) {
    const auto cmd = BuildOpenCommand(folder, user, asRoot, QProcessEnvironment());
    ASSERT_TRUE(cmd);
    EXPECT_TRUE(cmd->program.endsWith("/xdg-open"));
    EXPECT_EQ(cmd->arguments, QStringList{"file:///var/log/Tovrel"});
  }
  // A refused scheme gives no command at all, even for root.
  EXPECT_FALSE(BuildOpenCommand(QUrl("ftp://x/"), UserAccount{}, true, QProcessEnvironment()));
}

}  // namespace
}  // namespace tovrel::sys
