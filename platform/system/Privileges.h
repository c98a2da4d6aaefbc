#pragma once
// Giving up root for good. A helper that decodes bytes from a stranger's disk opens its
// source as root, then becomes an ordinary user with no way back: no supplementary
// groups, one user and group for the real, effective, saved and file-system ids, no new
// privileges through exec, and a system-call filter that leaves it what a running
// service needs (its open descriptors, memory, time, threads, exit) and nothing else.
#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/system/ConsoleUser.h"

namespace tovrel::sys {

// The identity a helper takes: the console user when that is not root, else "nobody".
// Nullopt when neither names an account other than root.
std::optional<UserAccount> UnprivilegedAccount(const UserAccount& consoleUser);

// setgroups(0), then the group and the user for every id (real, effective, saved and
// file-system), then a check that none of them can be taken back. A process that is
// not root keeps its own ids (it cannot change them) and only loses its groups where
// it may. A parent-death signal (PR_SET_PDEATHSIG), which the kernel clears as the ids
// change, is set again. False, with the reason, when any step fails, root remains or the
// parent ended meanwhile: seen through the descriptor given to HoldParentEnd when there
// is one, else through getppid.
bool DropIdentity(uid_t uid, gid_t gid, std::string* error = nullptr);

// The parent of this process as a pidfd, kept for DropIdentity, for a process that cannot
// see its parent (the first process of a PID namespace, whose getppid is 0).
void HoldParentEnd(int pidfd);

// Lowers the soft and the hard limit of `resource` (RLIMIT_AS, ...) to `most` where they
// are above it; never raises either. False, with errno, when the limit cannot be set.
bool LowerLimit(int resource, rlim_t most);

// PR_SET_NO_NEW_PRIVS, then the service filter for every thread of the process. New
// threads are the C library's alone: a clone that shares less (its own descriptor table,
// folders or semaphore adjustments) is refused, as is any new process. Calls outside the
// filter fail with EPERM (a few with ENOSYS, so the C library takes its
// older, filtered path). fcntl may read flags and set or duplicate close-on-exec, not
// change status flags; a file's status is given for a held descriptor only (the
// process's SIGSYS handler answers the C library's fstat; leave it in place). The time
// zone is read first; load everything else the service needs from files (plug-ins,
// converters, fonts) before. In both filters a call made with another architecture's
// numbers (i386, x32) ends the whole process, not the calling thread alone.
bool ConfineSystemCalls(std::string* error = nullptr);

// PR_SET_NO_NEW_PRIVS, then the filter of a media player for every thread. It allows
// what the service filter allows but sending descriptors (its descriptors, memory,
// threads, time, signals to its own threads, exit) and what a media stack is seen to
// call while it plays: plug-ins loaded on demand (files opened for reading only, their
// status, folders), fcntl's status flags, pairs of local sockets. Every other call fails
// with EPERM, calls the kernel adds later too: no other socket (no server reached), no
// descriptor sent, no memory file or file grown, no memory locked, no process or program
// started, no other process signalled, watched or changed, no thread's priority set (set
// it before), no change to the file system, no terminal request (TIOCSTI, TIOCLINUX),
// none of the administrator's calls. clone3 and openat2 answer ENOSYS, so the C library
// takes clone and openat, whose flags the filter reads.
bool ConfineMediaStack(std::string* error = nullptr);

// PR_SET_NO_NEW_PRIVS, then the filter of the player's warden, which plays the box's
// sound into the user's sound server without shared memory: the media filter's calls but
// pairs of sockets, and a local socket connected, its socket-level options set, its
// credentials sent (sendmsg), a child waited for. mkdir answers EEXIST (the sound client
// makes sure of its folders, and makes nothing). No memory file, no file grown, no
// memory locked.
bool ConfineSoundRelay(std::string* error = nullptr);

// Both, with the console user's account (or "nobody"): true when the process now runs
// without root and under the filter. A helper that gets false must not go on.
bool DropPrivileges(std::string* error = nullptr);

}  // namespace tovrel::sys
