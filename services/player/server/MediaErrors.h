#pragma once
// The kind of the first error the media back-end's elements post while they load and play
// the file. QMediaPlayer folds nearly every one into a "resource error" with the element's
// English words; the error's own domain and code (GStreamer's) tell a missing decoder from
// a damaged file and from one that cannot be read. The words stay in the service's log.
// Only the elements made for the load under way count: a sink's error says nothing of the
// file, and an element of an earlier load (one given again) is not this load's.
#include <string>

#include "services/player/PlayerProtocol.h"

namespace tovrel::media {

// Watches every message the back-end's elements post from now on. Call once, after
// GStreamer is initialised (RegisterBoxAudioSink) and before the first pipeline is made.
// False, with the reason, when GStreamer refuses.
bool WatchBackEndErrors(std::string* error = nullptr);

// A load of the file begins: from now on only the errors of the elements made from here
// (up to the next BeginLoad) count, and none was posted yet. Call before the player is
// given the source. Any thread.
void BeginLoad();

// The kind of the first error the current load's elements posted, sinks apart;
// PlayerReason::None while there was none. Any thread.
PlayerReason FirstBackEndError();

}  // namespace tovrel::media
