// libFuzzer target: the frame decoder over a byte stream, then the protocol check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/ipc/Ipc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using T = tovrel::KeyedValue::Type;
  // Static, so the protocol is built once and shared by the runs on all inputs.
  static const tovrel::ipc::Protocol protocol(
      "fuzz", {{"Get", {{"Key", T::Text}}, true, {{"Image", T::Bytes, false}, {"Text", T::Text, false}}},
               {"Save", {{"Key", T::Text, false}, {"Image", T::Bytes, false}}, false, {}}});
  std::span<const uint8_t> rest(data, size);
  for (;;) {
    tovrel::ipc::Frame frame;
    size_t consumed = 0;
    if (tovrel::ipc::DecodeFrame(rest, frame, consumed) != tovrel::ipc::DecodeStatus::Complete) break;
    // A complete frame must move the loop forward and stay within the input: zero would repeat the
    // same frame forever, and more than the rest would make the subspan below undefined.
    if (consumed == 0 || consumed > rest.size()) std::abort();
    protocol.checkMessage(frame.name, frame.args);
    if (frame.kind == tovrel::ipc::FrameKind::Reply) protocol.checkReply(frame.name, frame.args);
    // What decodes encodes again, and that encoding is stable.
    const auto again = tovrel::ipc::EncodeFrame(frame);
    tovrel::ipc::Frame back;
    size_t backSize = 0;
    // The second encoding is compared with the first, not with the input, so input bytes that
    // decode but are laid out differently from the encoder's do not count as a failure.
    if (tovrel::ipc::DecodeFrame(again, back, backSize) != tovrel::ipc::DecodeStatus::Complete || backSize != again.size() ||
        tovrel::ipc::EncodeFrame(back) != again)
      std::abort();
    rest = rest.subspan(consumed);
  }
  return 0;
}
