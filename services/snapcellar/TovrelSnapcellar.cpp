/*
 * Keeps one process's thumbnails in a map by key, with a queue beside it that remembers the order
 * in which keys first came. Serve puts both behind the listener, whose two handlers share one
 * cache on the stack, so every stored image goes when the run ends.
 */
#include "services/snapcellar/TovrelSnapcellar.h"

#include "services/snapcellar/SnapcellarProtocol.h"

namespace tovrel {

const TovrelSnapcellar::Image* TovrelSnapcellar::GetSnapcellar(const std::string& key) const {
  if (key.empty()) return nullptr;
  auto it = ThumbnailCacheList.find(key);
  return it == ThumbnailCacheList.end() ? nullptr : &it->second;
}

void TovrelSnapcellar::SaveSnapcellar(const std::string& key, Image image) {
  if (image.empty()) return;
  auto [it, inserted] = ThumbnailCacheList.insert_or_assign(key, std::move(image));
  // Only a new key joins the queue. Were a replaced key queued again, its second entry would
  // outlive the eviction and later remove nothing, letting the map pass kCapacity.
  if (inserted) ThumbnailCacheFileNameList.push_back(key);
  if (ThumbnailCacheList.size() > kCapacity) {
    // Erase first: front() is the key being looked up.
    ThumbnailCacheList.erase(ThumbnailCacheFileNameList.front());
    ThumbnailCacheFileNameList.pop_front();
  }
}

int TovrelSnapcellar::Serve(int fd) {
  TovrelSnapcellar cache;
  ipc::Listener listener(SnapcellarProtocol());
  listener.on("GetSnapcellar", [&cache](const KeyedArchive& args, const ipc::Listener::Reply& reply) {
    KeyedArchive answer;
    if (const Image* image = cache.GetSnapcellar(args.decodeText(kSnapcellarKey).value_or("")))
      answer.encodeBytes(kSnapcellarImage, *image);
    reply(answer);
  });
  listener.on("SaveSnapcellar", [&cache](const KeyedArchive& args, const ipc::Listener::Reply&) {
    const auto key = args.decodeText(kSnapcellarKey);
    const auto* image = args.decodeBytes(kSnapcellarImage);
    if (key && image) cache.SaveSnapcellar(*key, *image);
  });
  return listener.run(fd);
}

}  // namespace tovrel
