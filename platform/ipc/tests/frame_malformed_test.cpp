// Inputs that once broke, or stand for, the IPC frame fuzz target: every one must be
// handled without a crash (the sanitizer preset checks the memory accesses).
#include <gtest/gtest.h>

#include "TestFiles.h"
#include "platform/ipc/fuzz/frame_fuzz_body.h"

namespace {

using namespace tovrel;

TEST(FrameMalformed, FuzzInputsFailCleanly) {
  auto inputs = fixtures::MalformedInputs("frame-");
  // The fuzz seeds: a message, its reply, a message without reply and one with nested
  // values, one after the other in one stream, and that stream cut at every length.
  ipc::Frame get;
  get.requestId = 7;
  get.name = "Get";
  get.args.encodeObject("Key", "photo");
  ipc::Frame reply{ipc::FrameKind::Reply, 7, "Get", {}};
  reply.args.encodeBytes("Image", {1, 2, 3, 4});
  reply.args.encodeObject("Text", "t");
  ipc::Frame save{ipc::FrameKind::Message, 0, "Save", {}};
  save.args.encodeBytes("Image", {9});
  ipc::Frame nested{ipc::FrameKind::Message, 0, "Nested", {}};
  KeyedArchive inner;
  inner.encodeInt64("i", -5);
  inner.encodeDouble("d", 1.5);
  inner.encodeBool("b", true);
  nested.args.encodeArchive("A", inner);
  nested.args.encodeList("L", {KeyedValue(uint64_t(3)), KeyedValue("x")});
  std::vector<uint8_t> stream;
  for (const ipc::Frame* frame : {&get, &reply, &save, &nested}) {
    const auto bytes = ipc::EncodeFrame(*frame);
    ASSERT_FALSE(bytes.empty()) << frame->name;
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  for (size_t cut = 0; cut <= stream.size(); ++cut)
    inputs.emplace_back("stream-" + std::to_string(cut), std::vector<uint8_t>(stream.begin(), stream.begin() + long(cut)));
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    frame_fuzz::FuzzFrames(input.data(), input.size());
  }
}

}  // namespace
