#pragma once
// One connection's thumbnail cache: at most kCapacity images keyed by file name,
// evicted in the order their keys were first stored. Images stay the PNG bytes
// they arrived as. Used by one thread (the connection's).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ipc/Ipc.h"

namespace tovrel {

class TovrelSnapcellar {
 public:
  static constexpr size_t kCapacity = 1000;
  using Image = std::vector<uint8_t>;

  // The image stored under `key`, or null (always for an empty key).
  const Image* GetSnapcellar(const std::string& key) const;
  // Stores or replaces; storing again does not make a key younger. An empty image is no image.
  void SaveSnapcellar(const std::string& key, Image image);
  size_t count() const { return ThumbnailCacheList.size(); }

  // Serves the protocol on the inherited channel until it ends; the process's exit status.
  static int Serve(int fd = ipc::kServiceFd);

 private:
  // Keys in order of first storing; each key once, so the list never outgrows the map.
  std::deque<std::string> ThumbnailCacheFileNameList;
  std::unordered_map<std::string, Image> ThumbnailCacheList;
};

}  // namespace tovrel
