#pragma once
// The person at the console. The program runs as root, yet its per-user files belong
// in that person's home: the user is taken from PKEXEC_UID, else SUDO_UID / SUDO_USER,
// else the active session of logind's seat0, else the process's own user; the home
// always comes from the password database.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace tovrel::sys {

struct UserAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
};

std::optional<UserAccount> AccountByUid(uid_t uid);
std::optional<UserAccount> AccountByName(const std::string& name);

// Where each source is read from; tests replace them.
struct ConsoleUserSources {
  std::function<std::optional<std::string>(const char*)> getenv;  // process environment
  std::string seatFile = "/run/systemd/seats/seat0";               // logind's seat state
  uid_t ownUid = 0;                                                  // geteuid()
  static ConsoleUserSources System();
};

// Decimal user id text as the environment carries it (digits only, in range).
std::optional<uid_t> ParseUid(const std::string& text);
// ACTIVE_UID of logind's seat state text.
std::optional<uid_t> ParseSeatActiveUid(const std::string& text);

// The console user. Never fails: with nothing else known it is the process's own user
// (name = the decimal id and home = "/" when even that has no account).
UserAccount ResolveConsoleUser(const ConsoleUserSources& sources);
UserAccount ConsoleUser();

}  // namespace tovrel::sys
