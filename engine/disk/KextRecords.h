#pragma once
// The two calls of the block reader and their records (little-endian wire formats):
// call 0 opens a disk by its 24-byte name and answers its 8-byte size; call 1 reads
// the 4096-byte block at a byte offset. Shared by the manager and the helper.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

namespace tovrel {

inline constexpr uint32_t kKextSelectorOpenDisk = 0;
inline constexpr uint32_t kKextSelectorReadBlock = 1;
inline constexpr size_t kKextDiskNameBytes = 24;  // name, NUL, zeros: names have at most 23 bytes
inline constexpr size_t kKextMediaSizeBytes = 8;
inline constexpr size_t kKextReadRequestBytes = 16;  // bool (false), 7 zero bytes, u64 offset
inline constexpr size_t kKextBlockBytes = 4096;

using KextDiskName = std::array<uint8_t, kKextDiskNameBytes>;
using KextMediaSize = std::array<uint8_t, kKextMediaSizeBytes>;
using InReadMediaData = std::array<uint8_t, kKextReadRequestBytes>;
using OutReadMediaData = std::array<uint8_t, kKextBlockBytes>;

// nullopt for an empty name, a name of more than 23 bytes or one holding a NUL.
inline std::optional<KextDiskName> EncodeKextDiskName(const std::string& name) {
  if (name.empty() || name.size() >= kKextDiskNameBytes || name.find('\0') != std::string::npos) return std::nullopt;
  KextDiskName out{};
  std::memcpy(out.data(), name.data(), name.size());
  return out;
}

// The name, or nullopt unless the bytes are a non-empty name, a NUL and zeros.
inline std::optional<std::string> DecodeKextDiskName(std::span<const uint8_t> bytes) {
  if (bytes.size() != kKextDiskNameBytes) return std::nullopt;
  size_t length = 0;
  while (length < bytes.size() && bytes[length] != 0) ++length;
  if (length == 0 || length == bytes.size()) return std::nullopt;
  for (size_t i = length; i < bytes.size(); ++i)
    if (bytes[i] != 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes.data()), length);
}

inline KextMediaSize EncodeKextMediaSize(uint64_t size) {
  KextMediaSize out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(size >> (8 * i));
  return out;
}

inline std::optional<uint64_t> DecodeKextMediaSize(std::span<const uint8_t> bytes) {
  if (bytes.size() != kKextMediaSizeBytes) return std::nullopt;
  uint64_t v = 0;
  for (size_t i = 0; i < bytes.size(); ++i) v |= uint64_t(bytes[i]) << (8 * i);
  return v;
}

inline InReadMediaData EncodeKextReadRequest(uint64_t offset) {
  InReadMediaData out{};
  for (size_t i = 0; i < 8; ++i) out[8 + i] = uint8_t(offset >> (8 * i));
  return out;
}

// The offset, or nullopt unless the record has 16 bytes with the flag and padding zero.
inline std::optional<uint64_t> DecodeKextReadRequest(std::span<const uint8_t> bytes) {
  if (bytes.size() != kKextReadRequestBytes) return std::nullopt;
  for (size_t i = 0; i < 8; ++i)
    if (bytes[i] != 0) return std::nullopt;
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= uint64_t(bytes[8 + i]) << (8 * i);
  return v;
}

}  // namespace tovrel
