/*
 * Finds the account that per-user work belongs to and reads accounts from the system's password
 * and group databases. ResolveConsoleUser tries its sources in a fixed order and the first usable
 * one decides. An id goes through ParseUid and the database, with IdOnlyAccount as the fallback; a
 * name without an entry has no fallback and passes to the next source.
 */
#include "platform/system/ConsoleUser.h"

#include "platform/system/SystemInfo.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tovrel::sys {

namespace {
// Looks up by uid or by name, as byUid says, and ignores the other argument. Both a missing entry
// and a failed lookup give nullopt. The strings of entry point into buffer, so they are copied
// before it goes away.
std::optional<UserAccount> FromPasswd(bool byUid, uid_t uid, const std::string& name) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<size_t>(size));
  struct passwd entry {};
  struct passwd* result = nullptr;
  // The buffer doubles after each ERANGE; from 16384 bytes the sixth try has 524288.
  for (int attempt = 0; attempt < 6; ++attempt) {
    const int rc = byUid ? ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result)
                         : ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result);
    if (rc == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !result) return std::nullopt;
    UserAccount account;
    account.uid = entry.pw_uid;
    account.gid = entry.pw_gid;
    account.name = entry.pw_name ? entry.pw_name : "";
    account.home = entry.pw_dir ? entry.pw_dir : "";
    return account;
  }
  return std::nullopt;
}
}  // namespace

std::optional<UserAccount> AccountByUid(uid_t uid) { return FromPasswd(true, uid, {}); }

gid_t NoGroupId() {
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* result = nullptr;
  // A group with id 0 is passed over, so an id-only user never gets root's group.
  if (::getgrnam_r("nogroup", &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->gr_gid != 0)
    return result->gr_gid;
  return 65534;
}

UserAccount IdOnlyAccount(uid_t uid) {
  UserAccount account;
  account.uid = uid;
  account.gid = NoGroupId();
  account.name = std::to_string(uid);
  account.idOnly = true;
  return account;
}

std::optional<UserAccount> AccountByName(const std::string& name) {
  // A zero byte would end the name early in c_str(), and another account could be found.
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  return FromPasswd(false, 0, name);
}

ConsoleUserSources ConsoleUserSources::System() {
  ConsoleUserSources sources;
  sources.getenv = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
  sources.ownUid = ::geteuid();
  return sources;
}

std::optional<uid_t> ParseUid(const std::string& text) {
  // Ten digits are enough for 4294967295 and cannot overflow value.
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // (uid_t)-1 means "no user" to the kernel.
  if (value >= 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uid_t>(value);
}

std::optional<uid_t> ParseSeatActiveUid(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    // Matches at the start of a line only, and 11 is the length of the prefix. The first such line
    // decides, even if its number is unusable.
    if (line.rfind("ACTIVE_UID=", 0) == 0) return ParseUid(line.substr(11));
    pos = end + 1;
  }
  return std::nullopt;
}

UserAccount ResolveConsoleUser(const ConsoleUserSources& s) {
  auto env = [&](const char* name) -> std::optional<std::string> {
    if (!s.getenv) return std::nullopt;
    return s.getenv(name);
  };
  // The account of a known id, or the id alone: never another user in its place.
  auto byId = [](uid_t uid) {
    if (auto account = AccountByUid(uid)) return *account;
    return IdOnlyAccount(uid);
  };
  bool namesNoOne = false;  // a caller was given in a form that names no one
  for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
    if (const auto text = env(name)) {
      if (const auto uid = ParseUid(*text)) return byId(*uid);
      namesNoOne = true;
    }
  }
  if (const auto name = env("SUDO_USER")) {
    if (auto account = AccountByName(*name)) return *account;
    namesNoOne = true;
  }
  if (!s.seatFile.empty())
    if (const auto text = ReadSmallFile(s.seatFile, 64 * 1024))
      if (const auto uid = ParseSeatActiveUid(*text)) return byId(*uid);
  // Other processes fall through to their own user, as does root when no caller was named.
  if (s.ownUid == 0 && namesNoOne) {
    UserAccount none;
    none.noWriter = true;
    return none;
  }
  return byId(s.ownUid);
}

UserAccount ConsoleUser() { return ResolveConsoleUser(ConsoleUserSources::System()); }

}  // namespace tovrel::sys
