#pragma once
// A box for a helper that decodes a stranger's media. In it the helper reaches its
// channel and what it was handed, nothing else of the machine's: a PID namespace of its
// own with a /proc that shows the box alone; a network namespace of its own (no network,
// none of the host's abstract local sockets: X11 displays, session buses); and a root file
// system of its own, read-only, holding only what a media stack reads: the system's
// programs and libraries (/usr and its links), a few files of /etc, a /dev of null, zero,
// random and urandom, an empty /tmp and an empty home. No path socket, no terminal, no
// file of the user's. Its sound leaves through a descriptor handed to a warden outside.
#include <string>

#include "platform/system/ConsoleUser.h"

namespace tovrel::sys {

// What the warden does for the box from outside it: `run` is called on a thread of the
// warden once the warden is `account` under the sound relay's filter (ConfineSoundRelay)
// within an address space of 1 GiB, with `descriptor`, which the warden keeps and the box
// does not (closed there before EnterMediaBox returns). The warden still ends as the box ends.
struct MediaBoxOutside {
  int descriptor = -1;
  void (*run)(int descriptor, const UserAccount& account) = nullptr;
};

// Call as root, with one thread, before anything to decode has arrived. The process
// forks: the box's first process returns true and goes on as the caller (still root: it
// gives up root itself; DropIdentity keeps what ends it with its warden, whose end it sees
// through the warden's pidfd, held for it with HoldParentEnd). The box holds at most 256
// descriptors and locks no memory; a control group of its own bounds its threads and
// processes (256) and all its memory, the kernel's for it included (2 GiB), apart from
// the user's, and goes when the box ends, however long its last task takes to end (where
// none can be made or joined, or no process can be started to remove it, the box says so
// on standard error and goes on); from Linux 6.14 its PID namespace has at most 1,024
// process numbers besides, where that bounds the box alone (else it says so and goes
// on); at most 256 KiB of what the box prints reaches the warden's standard error, and
// its prints past that fail (SIGPIPE is ignored in the box's processes); the system's
// folders bound into it are read-only, without set-id programs or devices, with every
// mount below them. A failure of the group's remover is told in the log of the program
// that started the service (its standard error), where the remover can take it. The
// calling process stays outside, in the host's mount and network namespaces, as the
// box's warden and never returns: it keeps standard input, output and error and
// `outside.descriptor`, becomes `account` under the sound relay's filter, runs
// `outside.run`, and ends as the box ends (the same exit code or signal). The box is
// killed when its warden ends, stopped or not; the warden ends when the process that
// started the service does. False, with the reason, when the kernel refuses a namespace
// or a mount, or the box is left in some of its control group's folders only: the caller
// must not go on.
bool EnterMediaBox(const UserAccount& account, const MediaBoxOutside& outside = {}, std::string* error = nullptr);

namespace detail {
// Writes `bound` into `own` (the pid_max of a PID namespace's /proc) where it bounds that
// namespace alone: the machine's value, read through `machine` (a pid_max opened outside
// the namespace), is the same before and after. Where it changed it is put back through
// `own`, and false is returned with the reason; false too where `own` takes no write.
bool BoundPidMax(int machine, const std::string& own, int bound, std::string* error = nullptr);
}  // namespace detail

}  // namespace tovrel::sys
