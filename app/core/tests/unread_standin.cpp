// A stand-in for the disk-scan and thumbnail services that answers its first requests and
// then takes no more of the program's bytes: as the scan service, the whole first poll, its
// batch listing kUnreadFiles deleted files; as the thumbnail service, the first request.
// With TOVREL_UNREAD=peek it still answers each later request it finds by peeking (with no
// files more), with anything else it answers nothing more. With TOVREL_UNREAD_LINGER set,
// it and a helper it starts in its process group outlive the end of the channel. Built as
// com.tovrel.data.Scan and com.tovrel.data.Thumbnail in a folder of their own.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/core/tests/unread_standin.h"
#include "platform/ipc/Ipc.h"
#include "services/scan/ScanProtocol.h"
#include "services/thumbnail/ThumbnailProtocol.h"
#include "tests/fixtures/UnreadChannel.h"

int main() {
  using namespace tovrel;
  namespace ds = disk_scan;
  const char* mode = std::getenv("TOVREL_UNREAD");
  const bool peek = mode && std::string(mode) == "peek";
  const bool linger = std::getenv("TOVREL_UNREAD_LINGER") != nullptr;
  const auto end = [linger] {
    while (linger) ::pause();
    return 0;
  };
  if (linger && ::fork() == 0) {
    ::close(ipc::kServiceFd);
    return end();
  }
  bool listed = false;
  const auto answer = [&listed](const ipc::Frame& request) -> std::optional<KeyedArchive> {
    KeyedArchive a;
    if (request.name == ds::kScanProgress) {
      a.encodeInt64(ds::kCurrent, 1);
      a.encodeInt64(ds::kTotal, 4);
    } else if (request.name == ds::kScanDeepFile) {
      a.encodeObject(ds::kText, std::string("{\"FileList\":[]}"));
    } else if (request.name == ds::kScanDeleteFile) {
      a.encodeObject(ds::kText, listed ? std::string("{\"FileList\":[]}") : test::UnreadBatch());
      listed = true;
    } else if (request.name == ds::kScanState) {
      a.encodeBool(ds::kEnd, false);
    } else {
      // A thumbnail's or a preview's answer: the preview text of a file without a picture.
      a.encodeObject(thumbnail_key::kText, std::string("standin"));
    }
    return a;
  };
  // A poll is four requests, of which the state is the last.
  for (;;) {
    const std::optional<ipc::Frame> request = fixtures::ReadExactFrame(ipc::kServiceFd);
    if (!request) return end();
    if (request->requestId == 0) continue;
    if (!fixtures::WriteReply(ipc::kServiceFd, request->requestId, request->name, *answer(*request))) return end();
    if (request->name == ds::kScanState || request->name.rfind("DeepScanFile", 0) == 0 ||
        request->name.rfind("DeleteScanFile", 0) == 0)
      break;
  }
  fixtures::StopReading(ipc::kServiceFd, answer, peek, std::chrono::milliseconds(10));
  return end();
}
