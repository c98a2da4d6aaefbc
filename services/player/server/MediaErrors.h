#pragma once
// The kind of the first error the media back-end's elements post. QMediaPlayer folds
// nearly every one into a "resource error" with the element's English words; the error's
// own domain and code (GStreamer's) tell a missing decoder from a damaged file and from
// one that cannot be read. The words stay in the service's log.
#include <string>

#include "services/player/PlayerProtocol.h"

namespace tovrel::media {

// Watches every message the back-end's elements post from now on. Call once, after
// GStreamer is initialised (RegisterBoxAudioSink) and before the first pipeline is made.
// False, with the reason, when GStreamer refuses.
bool WatchBackEndErrors(std::string* error = nullptr);

// The kind of the first error posted since the watch began; PlayerReason::None while
// there was none. Any thread.
PlayerReason FirstBackEndError();

}  // namespace tovrel::media
