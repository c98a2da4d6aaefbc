#pragma once
// The person at the console. The program runs as root, yet its per-user files belong
// in that person's home: the user is taken from PKEXEC_UID, else SUDO_UID / SUDO_USER,
// else the active session of logind's seat0, else the process's own user; the home
// always comes from the password database. A caller's id without an account entry is
// still that caller (never root in its place).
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
  // Known by its id only: the caller's id has no account entry (a directory user while
  // the directory is unreachable, a deleted account). It acts with that id, the group
  // "nogroup" and no supplementary groups; its name is the decimal id, its home empty.
  bool idOnly = false;
  // No one to write as: the process is root and the caller's id was given in a form
  // that names no one. Every write as this user is refused, never made as root.
  bool noWriter = false;
};

// The text a refused write of a `noWriter` user is reported with.
inline constexpr const char* kNoWriterMessage =
    "no user to write as: the caller's user id (PKEXEC_UID, SUDO_UID or SUDO_USER) names no one, "
    "and files are never written into users' folders as root";

// The group an id-only user acts with: "nogroup", else the kernel's overflow group 65534.
gid_t NoGroupId();
// A user known by its id only (see UserAccount::idOnly).
UserAccount IdOnlyAccount(uid_t uid);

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

// The console user. PKEXEC_UID, SUDO_UID and seat0's active user are taken by their id
// even without an account entry (idOnly); a value that names no one passes to the next
// source. With nothing else known it is the process's own user, except that a root
// process whose caller's id was given unusable answers a `noWriter` user.
UserAccount ResolveConsoleUser(const ConsoleUserSources& sources);
UserAccount ConsoleUser();

}  // namespace tovrel::sys
