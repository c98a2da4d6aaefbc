/*
 * Decides which name=value pairs may enter an environment. FilterPairs splits each pair, and
 * ValidPair looks the name up in AllowedNames and then applies that name's own rule to the value;
 * passing pairs are kept, the names of others are listed as dropped. Values tied to a user's
 * session need a known user id. The rules judge the text alone, except for the authority file,
 * which is looked up on disk. RootOwned stands apart and checks a path's owner and write
 * permissions.
 */
#include "app/launcher/LauncherEnvironment.h"

#include <sys/stat.h>

#include <algorithm>

namespace tovrel::launcher {
namespace {

bool Digits(std::string_view text) {
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares ranges directly, so the result does not depend on the process's locale and non-ASCII
// bytes are refused.
bool Alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// "C", "POSIX", "en_US.UTF-8", "sr_RS@latin": never a path.
bool LocaleName(std::string_view text) {
  if (text.empty() || text.size() > 128 || text.front() == '.') return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return Alnum(c) || c == '_' || c == '.' || c == '@' || c == '-'; });
}

// LANGUAGE: locale names joined by ':'.
bool LocaleList(std::string_view text) {
  if (text.empty()) return false;
  for (size_t start = 0;;) {
    const size_t colon = text.find(':', start);
    // For the last name colon is npos, and substr cuts the oversized count to the end. Empty parts
    // fail, so "en::de" and "en:" are refused.
    if (!LocaleName(text.substr(start, colon - start))) return false;
    if (colon == std::string_view::npos) return true;
    start = colon + 1;
  }
}

// ":0" or ":0.1": a display of this machine, never a host's.
bool LocalDisplay(std::string_view text) {
  if (text.size() < 2 || text.front() != ':') return false;
  const std::string_view rest = text.substr(1);
  const size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return Digits(rest);
  // Both sides need digits, so ":0." and ":0.1.2" are refused.
  return Digits(rest.substr(0, dot)) && Digits(rest.substr(dot + 1));
}

// "wayland-0": a socket in the runtime folder, not a path.
bool PlainName(std::string_view text) {
  if (text.empty() || text.size() > 64 || text.front() == '.') return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return Alnum(c) || c == '_' || c == '.' || c == '-'; });
}

// A path below `folder`: plain components only, no "." or "..".
bool Below(std::string_view path, const std::string& folder) {
  // The length test comes first and keeps the index in range. Requiring the slash stops
  // "/run/user/10001/x" from passing as below "/run/user/1000".
  if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/')
    return false;
  std::string_view rest = path.substr(folder.size() + 1);
  for (;;) {
    const size_t slash = rest.find('/');
    if (!PlainName(rest.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

std::string RuntimeFolder(uid_t user) { return "/run/user/" + std::to_string(user); }

// lstat does not follow a symbolic link in the last component, so such a link is not a regular
// file here and is refused.
bool OwnedFile(const std::string& path, uid_t user) {
  struct stat st {};
  return !path.empty() && path.front() == '/' && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == user;
}

}  // namespace

// A name added here also needs a rule in ValidPair, which otherwise refuses it at its end.
const std::vector<std::string>& AllowedNames() {
  static const std::vector<std::string> names = {
      "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE",
      "LANG",    "LANGUAGE",   "LC_ALL",          "LC_MESSAGES",     "QT_QPA_PLATFORM"};
  return names;
}

bool ValidPair(const std::string& name, const std::string& value, std::optional<uid_t> user) {
  const auto& names = AllowedNames();
  if (std::find(names.begin(), names.end(), name) == names.end()) return false;
  if (value.empty() || value.size() > 4096) return false;
  // Unsigned, so that bytes from 0x80 up are not taken for control characters.
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) return false;
  if (name == "QT_QPA_PLATFORM") return value == "xcb" || value == "wayland";
  if (name == "LANG" || name == "LC_ALL" || name == "LC_MESSAGES") return LocaleName(value);
  if (name == "LANGUAGE") return LocaleList(value);
  if (name == "DISPLAY") return LocalDisplay(value);
  if (name == "WAYLAND_DISPLAY") return PlainName(value);
  if (name == "XDG_SESSION_TYPE") return PlainName(value);
  if (!user) return false;  // the rest belongs to the user's own session
  if (name == "XDG_RUNTIME_DIR") return value == RuntimeFolder(*user);
  if (name == "DBUS_SESSION_BUS_ADDRESS") {
    const std::string prefix = "unix:path=";
    // A comma is not allowed in a component, so an address with further options or a second
    // address is refused.
    return value.compare(0, prefix.size(), prefix) == 0 && Below(std::string_view(value).substr(prefix.size()), RuntimeFolder(*user));
  }
  if (name == "XAUTHORITY") return OwnedFile(value, *user);
  return false;
}

Environment FilterPairs(const std::vector<std::string>& pairs, std::optional<uid_t> user) {
  Environment out;
  for (const std::string& pair : pairs) {
    // Splits at the first '=', as a value such as "unix:path=..." holds one itself. Without any,
    // the whole text becomes the dropped name.
    const size_t eq = pair.find('=');
    const std::string name = pair.substr(0, eq);
    if (eq == std::string::npos || eq == 0 || !ValidPair(name, pair.substr(eq + 1), user)) {
      out.dropped.push_back(name);
      continue;
    }
    // The last valid pair of a name wins; an invalid later one leaves the earlier in place.
    std::erase_if(out.kept, [&](const auto& kept) { return kept.first == name; });
    out.kept.emplace_back(name, pair.substr(eq + 1));
  }
  return out;
}

bool RootOwned(const std::string& path) {
  struct stat st {};
  // stat follows links, so the target is judged; a path that cannot be read gives false.
  return ::stat(path.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace tovrel::launcher
