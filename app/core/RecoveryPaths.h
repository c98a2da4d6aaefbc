#pragma once
// Turning names and folders read from a scanned disk into safe places inside the
// chosen target folder. Every component is cleaned (no '/', NUL or control
// characters, never "." or "..", never empty, at most kMaxComponentBytes bytes);
// folders are made and entered one component at a time under an open folder, never
// following a symbolic link, so nothing lands outside the target folder.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/ConsoleUser.h"

namespace tovrel::recovery_paths {

// Room left below NAME_MAX for the "(n)" of a free name.
inline constexpr size_t kMaxComponentBytes = 240;
// Deepest folder chain a file is filed under; deeper folders are dropped from the top.
inline constexpr size_t kMaxFolderDepth = 64;

// One cleaned path component. '/', '\\', NUL and control characters become '_';
// a component beginning with "." gets "·" for that dot when `hideDot` or when it is
// "." or ".."; longer components are cut at a character boundary, keeping the
// extension where it fits; an empty result is "_".
std::string SafeComponent(std::string_view name, bool hideDot = false);

// A folder path from the disk as cleaned components: split at '/' and '\\' (NTFS
// paths name their folders below the root with backslashes, and no scanned file
// system allows one in a name), empty components dropped, each cleaned with hideDot
// (so ".config" becomes "·config").
std::vector<std::string> SafeFolder(std::string_view path);

// Base and extension as the free name uses them: the extension follows the last dot
// (empty when there is none).
void SplitName(const std::string& fileName, std::string& base, std::string& extension);

// Mode of the folders a save makes: recovered data is private to its user.
inline constexpr unsigned kFolderMode = 0700;

// Opens (making when missing, mode 0700) the chain of folders under `rootFd`; a
// component that exists but is not a folder, or is a link, fails. With `owner` the
// folders are made and entered with that user's rights (so they are the user's). The
// answer is an O_DIRECTORY descriptor the caller closes, or -1 with errno set.
int OpenFolderChain(int rootFd, const std::vector<std::string>& components, const sys::UserAccount* owner = nullptr);

// Opens the folder the user chose, one component at a time: existing folders as named
// (links followed), missing ones made (0700) and entered without following links. With
// `owner` all of it is done with that user's rights, so a folder the user may not
// enter or write in is refused by the kernel. -1 with errno set on failure.
int OpenTargetFolder(const std::string& path, const sys::UserAccount* owner = nullptr);

// A name for `fileName` free in the folder `dirFd`: "base.ext", then "base(1).ext",
// "base(2).ext" ... ("README" gives "README." and "README(1)."; ".bashrc", whose only
// dot starts it, gives ".bashrc" and ".bashrc(1)"). None after 100000 tries.
std::optional<std::string> FreeName(int dirFd, const std::string& fileName);

// A hidden name, free in `dirFd`, for `fileName` while it is being saved
// (".<name>.<random>.part"); nothing is made.
std::optional<std::string> PartialName(int dirFd, const std::string& fileName);

// Makes the saved file `partial` final: synced, then renamed to the free name of
// `fileName` without ever replacing a file (RENAME_NOREPLACE, else a hard link, else a
// new file made with O_EXCL at that name and the bytes copied into it). Answers the
// name it took; on failure the partial file (and what was made of the final one) is
// removed and `error` holds the errno. With `exactName` only `fileName` itself is
// tried. The caller acts with the user's rights.
std::optional<std::string> CommitPartial(int dirFd, const std::string& partial, const std::string& fileName,
                                         int& error, bool exactName = false);

// A path naming `name` inside the open folder `dirFd` through /proc/self/fd, so a
// save by path lands in that very folder whatever links are put up meanwhile.
std::string PathInFolder(int dirFd, const std::string& name);

// Called with the name CommitPartial has chosen just before it tries to take it: first
// before the no-replace rename (`fallback` false), again before the fallback where
// neither that rename nor a hard link exists (true). Tests put a file there to see that
// it is never replaced. Null: nothing.
void SetBeforeCommitForTesting(void (*hook)(int dirFd, const std::string& name, bool fallback));

}  // namespace tovrel::recovery_paths
