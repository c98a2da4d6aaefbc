// A stand-in for the disk-scan and thumbnail services that answers the first request it gets
// and then takes no more of the program's bytes: with TOVREL_UNREAD=peek it still answers
// each later request it finds by peeking, with anything else it answers nothing more. Built
// as com.tovrel.data.Scan and com.tovrel.data.Thumbnail in a folder of their own.
#include <cstdlib>
#include <string>

#include "platform/ipc/Ipc.h"
#include "services/scan/ScanProtocol.h"
#include "services/thumbnail/ThumbnailProtocol.h"
#include "tests/fixtures/UnreadChannel.h"

int main() {
  using namespace tovrel;
  namespace ds = disk_scan;
  const char* mode = std::getenv("TOVREL_UNREAD");
  const bool peek = mode && std::string(mode) == "peek";
  fixtures::AnswerOnceThenStopReading(
      ipc::kServiceFd,
      [](const ipc::Frame& request) -> std::optional<KeyedArchive> {
        KeyedArchive answer;
        if (request.name == ds::kScanProgress) {
          answer.encodeInt64(ds::kCurrent, 0);
          answer.encodeInt64(ds::kTotal, 1);
        } else if (request.name == ds::kScanDeepFile || request.name == ds::kScanDeleteFile) {
          answer.encodeObject(ds::kText, std::string("{\"FileList\":[]}"));
        } else if (request.name == ds::kScanState) {
          answer.encodeBool(ds::kEnd, false);
        } else {
          // A thumbnail's or a preview's answer: the preview text of a file without a picture.
          answer.encodeObject(thumbnail_key::kText, std::string("standin"));
        }
        return answer;
      },
      peek, std::chrono::milliseconds(10));
  return 0;
}
