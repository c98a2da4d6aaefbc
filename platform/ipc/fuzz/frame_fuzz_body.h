// One fuzz input through the IPC frame decoder, frame after frame, then the protocol
// check and a re-encoding that must be stable; the fuzz target and the malformed-input
// test both run it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/ipc/Ipc.h"

namespace frame_fuzz {

inline int FuzzFrames(const uint8_t* data, size_t size) {
  using T = tovrel::KeyedValue::Type;
  static const tovrel::ipc::Protocol protocol(
      "fuzz", {{"Get", {{"Key", T::Text}}, true, {{"Image", T::Bytes, false}, {"Text", T::Text, false}}},
               {"Save", {{"Key", T::Text, false}, {"Image", T::Bytes, false}}, false, {}}});
  std::span<const uint8_t> rest(data, size);
  for (;;) {
    tovrel::ipc::Frame frame;
    size_t consumed = 0;
    if (tovrel::ipc::DecodeFrame(rest, frame, consumed) != tovrel::ipc::DecodeStatus::Complete) break;
    if (consumed == 0 || consumed > rest.size()) std::abort();
    protocol.checkMessage(frame.name, frame.args);
    if (frame.kind == tovrel::ipc::FrameKind::Reply) protocol.checkReply(frame.name, frame.args);
    // What decodes encodes again, and that encoding is stable.
    const auto again = tovrel::ipc::EncodeFrame(frame);
    tovrel::ipc::Frame back;
    size_t backSize = 0;
    if (tovrel::ipc::DecodeFrame(again, back, backSize) != tovrel::ipc::DecodeStatus::Complete || backSize != again.size() ||
        tovrel::ipc::EncodeFrame(back) != again)
      std::abort();
    rest = rest.subspan(consumed);
  }
  return 0;
}

}  // namespace frame_fuzz
