#pragma once
// The relay of the player's sound: outside the box, as the user, it reads the box's end
// of the sound channel (SoundChannel.h) and plays the one stream it describes into a
// sound server through the sound library, as one playback stream of its own. It sends
// the server nothing else: no module, no other stream, no stream of another client
// touched. Where no server answers (none runs, it ends, it refuses the stream), the
// samples are taken at their real-time rate, so that the box's audio clock still runs
// and a video shows its pictures. Either way the box hears how many frames are gone,
// which is how far its clock has come.
#include <string>

#include "platform/system/ConsoleUser.h"

namespace tovrel::sound {

struct RelayEnd {
  bool refused = false;  // the box sent a message out of shape
  std::string why;       // what ended the relay
};

// Relays from `box` into the server at `server` ("unix:PATH"; empty: none) on the calling
// thread until the box's end closes or a message of the box is refused; never connects
// before the first samples of a stream.
RelayEnd RelaySound(int box, const std::string& server);

// The warden's work for the box (a MediaBoxOutside's `run`): RelaySound into `account`'s
// own sound server, /run/user/UID/pulse/native.
void RunSoundRelay(int descriptor, const sys::UserAccount& account);

}  // namespace tovrel::sound
