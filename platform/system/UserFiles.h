#pragma once
// Files and folders a root process makes inside a user's home: they belong to that
// user and are reached without following links, so a link planted in the home cannot
// send a root write or delete elsewhere.
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/system/ConsoleUser.h"

namespace tovrel::sys {

// Opens (creating what is missing) the folder `relative` below `base`, one component
// at a time with O_NOFOLLOW and with `owner`'s rights (UserIdentity), so the folders
// made are the owner's, with `mode`. `base` itself is trusted (a home may be a link).
// With `enforceLast` the last folder is also given `owner` and `mode` when it already
// existed (a private folder stays private), through its descriptor. Components must not
// be empty, ".", "..". Returns the full path, or nullopt when any component is a link,
// not a folder, or cannot be made.
std::optional<std::string> MakeUserDirectory(const std::string& base, const std::string& relative,
                                             const UserAccount& owner, mode_t mode, bool enforceLast = false);

// Creates a new file `name` in the folder `dir` (O_CREAT|O_EXCL|O_NOFOLLOW) with
// `owner`'s rights, so it is theirs. Returns the open descriptor (write-only) or -1.
int CreateUserFile(const std::string& dir, const std::string& name, const UserAccount& owner, mode_t mode);

// Gives the open file or folder `fd` to `owner` (its mode stays). True when it is
// theirs now; a process without the right to give files away keeps its own.
bool GiveToUser(int fd, const UserAccount& owner);

// Removes `path` and, when it is a real folder, everything below it, never following a
// link (a link is removed itself). Nesting deeper than 256 levels is left in place.
// True when nothing is left at `path` (also when nothing was there).
bool RemoveTreeNoFollow(const std::string& path);

}  // namespace tovrel::sys
