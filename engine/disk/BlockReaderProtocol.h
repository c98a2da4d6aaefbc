#pragma once
// TovrelBlockReaderProtocol: the block-reader helper com.tovrel.data.BlockReader.
//   Hello     {}                                -> {Version: uint64}
//   OpenDisk  {Name: 24 bytes (KextDiskName)}    -> {Size: 8 bytes (KextMediaSize)}, or {} on failure
//   ReadBlock {Request: 16 bytes (InReadMediaData)} -> {Block: 4096 bytes}, or {} on failure
//   ExitXPC                                      one-way; the helper ends
// The helper opens only block devices named by a kernel device name (or /dev/<name>).
#include "engine/disk/KextRecords.h"
#include "platform/ipc/Ipc.h"

namespace tovrel {

inline constexpr const char* kBlockReaderServiceName = "com.tovrel.data.BlockReader";
inline constexpr const char* kBlockReaderVersion = "Version";
inline constexpr const char* kBlockReaderName = "Name";
inline constexpr const char* kBlockReaderSize = "Size";
inline constexpr const char* kBlockReaderRequest = "Request";
inline constexpr const char* kBlockReaderBlock = "Block";
inline constexpr uint64_t kBlockReaderProtocolVersion = 1;
// Arguments of the helper: run the channel on standard input (after an elevating
// launcher, which keeps only descriptors 0 to 2) ...
inline constexpr const char* kBlockReaderChannelStdin = "--channel-stdin";
// ... and the first step of that: "--via PROGRAM" moves the channel to standard input
// and executes PROGRAM with this helper's path and --channel-stdin.
inline constexpr const char* kBlockReaderVia = "--via";

// The largest answer read: a 4096-byte block with its frame and key.
inline constexpr uint32_t kBlockReaderReplyBound = 64 * 1024;

inline ipc::Protocol BlockReaderProtocol() {
  using T = KeyedValue::Type;
  return ipc::Protocol("TovrelBlockReaderProtocol",
                       {
                           {"Hello", {}, true, {{kBlockReaderVersion, T::UInt64, true}}, false, kBlockReaderReplyBound},
                           {"OpenDisk", {{kBlockReaderName, T::Bytes, true}}, true, {{kBlockReaderSize, T::Bytes, false}},
                            false, kBlockReaderReplyBound},
                           {"ReadBlock", {{kBlockReaderRequest, T::Bytes, true}}, true, {{kBlockReaderBlock, T::Bytes, false}},
                            false, kBlockReaderReplyBound},
                       });
}

}  // namespace tovrel
