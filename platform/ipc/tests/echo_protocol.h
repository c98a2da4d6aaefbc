#pragma once
// The protocol of the tests' echo service.
#include "platform/ipc/Ipc.h"

namespace tovrel::ipc::test {

// The largest answer to Raw the client reads.
inline constexpr uint32_t kRawReplyBound = 64 * 1024;
// The largest text of an answer to RawBounded.
inline constexpr uint32_t kRawTextBound = 1024;

inline Protocol EchoProtocol() {
  using T = KeyedValue::Type;
  return Protocol("com.tovrel.test.Echo",
                  {
                      {"Echo", {{"Text", T::Text, false}, {"Bytes", T::Bytes, false}, {"Number", T::Int64, false}}, true,
                       {{"Text", T::Text, false}, {"Bytes", T::Bytes, false}, {"Number", T::Int64, false}}},
                      {"Note", {{"Text", T::Text}}, false, {}},
                      {"Notes", {}, true, {{"List", T::List}}},
                      {"Pid", {}, true, {{"Pid", T::Int64}}},
                      {"Sleep", {{"Milliseconds", T::Int64}}, true, {}},
                      {"Crash", {}, false, {}},
                      // Writes the given bytes to the channel as they are, in place of a reply.
                      {"Raw", {{"Bytes", T::Bytes}}, true, {{"Text", T::Text, false}}, false, kRawReplyBound},
                      // The same, with a reply whose values have bounds of their own.
                      {"RawBounded", {{"Bytes", T::Bytes}}, true,
                       {{"Number", T::Int64, false},
                        {"Text", T::Text, false, kRawTextBound},
                        {"Bytes", T::Bytes, false},
                        {"List", T::List, false}},
                       false, kRawReplyBound},
                      // Prints the text to standard error, the given number of times.
                      {"Print", {{"Text", T::Text}, {"Times", T::Int64}}, true, {}},
                      // Notes what the file it is handed holds (up to 64 bytes).
                      {"NoteFile", {}, false, {}, true},
                      // Answers, then takes no more of the channel: with Peek, it still answers
                      // each Echo it finds by peeking.
                      {"StopReading", {{"Peek", T::Bool}}, true, {}},
                      // The service's open descriptors beyond its channel.
                      {"Descriptors", {}, true, {{"Count", T::Int64}}},
                      // From now on the service outlives the end of its channel, and so does a
                      // helper it starts in its process group; answers the helper's pid.
                      {"Linger", {}, true, {{"Helper", T::Int64}}},
                  });
}

}  // namespace tovrel::ipc::test
