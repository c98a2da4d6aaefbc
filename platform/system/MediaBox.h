#pragma once
// A box for a helper that decodes a stranger's media and must still play its sound. In
// it the helper reaches its channel and the user's sound server, nothing else: a network
// namespace of its own (no network, and none of the host's abstract local sockets: X11
// displays, session buses), a mount namespace of its own whose mounts never propagate
// back (an empty /tmp and /var/tmp; a fresh /run holding only the user's sound-server
// socket, /run/user/UID/pulse/native), and a PID namespace of its own with a /proc that
// shows the box alone, so that no other process of the user leads back out through its
// /proc/PID/root.
#include <string>

#include "platform/system/ConsoleUser.h"

namespace tovrel::sys {

// What the warden does for the box from outside it: `run` is called on a thread of the
// warden once the warden is `account` under the media filter, with `descriptor`, which
// the warden keeps and the box does not (closed there before EnterMediaBox returns). The
// warden still ends as the box ends.
struct MediaBoxOutside {
  int descriptor = -1;
  void (*run)(int descriptor, const UserAccount& account) = nullptr;
};

// Call as root, with one thread, before anything to decode has arrived. The process
// forks: the box's first process returns true and goes on as the caller (still root:
// it gives up root itself). The calling process stays outside as the box's warden and
// never returns: it keeps only standard input, output and error (and `outside`'s
// descriptor), becomes `account` under the media filter, runs `outside`, waits, and ends
// as the box ends (the same exit code or signal); the box ends when its warden does.
// False, with the reason, when the kernel refuses a namespace or a mount: the caller
// must not go on.
bool EnterMediaBox(const UserAccount& account, const MediaBoxOutside& outside = {}, std::string* error = nullptr);

}  // namespace tovrel::sys
