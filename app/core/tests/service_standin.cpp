// A stand-in for the thumbnail and thumbnail-cache services, for tests of what the
// program takes from a service it cannot trust: every request that may be answered gets
// the bytes of the file named by TOVREL_STANDIN_IMAGE as its picture, or, with
// TOVREL_STANDIN_TEXT_BYTES set, a text of that many bytes. Built under the services'
// names in a folder of its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ipc/Ipc.h"
#include "services/snapcellar/SnapcellarProtocol.h"
#include "services/thumbnail/ThumbnailProtocol.h"

int main(int, char** argv) {
  using namespace tovrel;
  const char* path = std::getenv("TOVREL_STANDIN_IMAGE");
  std::vector<uint8_t> image;
  if (path) {
    std::ifstream in(path, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string self = argv[0];
  const bool cache = self.find(kSnapcellarServiceName) != std::string::npos;
  ipc::Listener listener(cache ? SnapcellarProtocol() : ThumbnailProtocol());
  const char* textBytes = std::getenv("TOVREL_STANDIN_TEXT_BYTES");
  const std::string text(textBytes ? std::strtoull(textBytes, nullptr, 10) : 0, 'a');
  auto answer = [&image, &text, textBytes](const KeyedArchive&, const ipc::Listener::Reply& reply) {
    KeyedArchive out;
    if (textBytes)
      out.encodeObject(thumbnail_key::kText, text);
    else
      out.encodeBytes(thumbnail_key::kImage, image);
    reply(out);
  };
  if (cache) {
    listener.on("GetSnapcellar", answer);
    listener.on("SaveSnapcellar", [](const KeyedArchive&, const ipc::Listener::Reply&) {});
  } else {
    for (const char* message : {"DeleteScanFileThumbnai", "DeepScanFileThumbnai", "DeleteScanFilePreview", "DeepScanFilePreview"})
      listener.on(message, answer);
  }
  return listener.run();
}
