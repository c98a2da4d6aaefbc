#pragma once
// What the launcher hands to the program it starts as root: the few values a desktop
// program needs to show its window to the user who asked for it, each in the one form
// that user's own session gives it. Nothing here uses Qt or more than the C library.
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrel::launcher {

// The names the launcher passes on (others are never even looked at).
const std::vector<std::string>& AllowedNames();

// Whether NAME=VALUE may reach the root program for the user `user` (nullopt: none
// named): QT_QPA_PLATFORM only "xcb" or "wayland"; LANG, LC_ALL, LC_MESSAGES and
// LANGUAGE only locale names; DISPLAY only a local display (":N" or ":N.M");
// WAYLAND_DISPLAY only a socket name; XDG_RUNTIME_DIR only /run/user/UID and
// DBUS_SESSION_BUS_ADDRESS only "unix:path=" below it; XAUTHORITY only a regular file
// (not a link) the user owns. Values with control characters or above 4096 bytes never.
bool ValidPair(const std::string& name, const std::string& value, std::optional<uid_t> user);

struct Environment {
  std::vector<std::pair<std::string, std::string>> kept;
  std::vector<std::string> dropped;  // the names of the pairs left out, in their order
};

// The pairs of `pairs` ("NAME=VALUE") that may reach the program; the later of two
// with one name wins.
Environment FilterPairs(const std::vector<std::string>& pairs, std::optional<uid_t> user);

// Owned by root and writable by nobody else (what runs as root must be root's alone).
bool RootOwned(const std::string& path);

}  // namespace tovrel::launcher
