// A stand-in for the disk-scan service, for tests of what the program keeps of a service
// it cannot trust: it never ends its scan and answers every poll with a batch of new
// records, TOVREL_STANDIN_BATCH_RECORDS of them (1000 when unset), or, with
// TOVREL_STANDIN_BATCH_BYTES set, as many deleted files as that many bytes of text hold,
// each in a folder of its own with TOVREL_STANDIN_OWN_FOLDERS set. With
// TOVREL_STANDIN_DEEP set the records are carved ones, poll k's batch holding the files
// at [(k - 1) × 4096, k × 4096) and its position answering k × 4096; otherwise they are
// deleted files. With TOVREL_STANDIN_BATCH_FORM set to "commas" or "empty-records" and
// TOVREL_STANDIN_BATCH_BYTES, every batch is instead a list of that many bytes of bare commas
// or of empty records, `{}`. With TOVREL_STANDIN_ERROR set, its scan has ended, failed in
// those words, at every look. Built as com.tovrel.data.Scan in a folder of its own.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ipc/Ipc.h"
#include "services/scan/ScanProtocol.h"

namespace {

// Deleted files from `first` on, `count` of them or, when `bytes` is set, as many as
// `bytes` of text hold; `count` becomes how many there are.
std::string DeletedBatch(uint64_t first, uint64_t& count, uint64_t bytes, bool ownFolders) {
  std::string text = "{\"FileList\":[";
  if (bytes) {
    text.reserve(bytes);
    count = UINT64_MAX - first;
  }
  for (uint64_t i = first; i < first + count; ++i) {
    if (bytes && text.size() + 256 > bytes) {
      count = i - first;
      break;
    }
    if (i > first) text += ',';
    const std::string n = std::to_string(i);
    const std::string folder = ownFolders ? "/standin/folder-" + n + "/" : "/standin/";
    text += "{\"FileName\":\"found-" + n + ".txt\",\"Path\":\"" + folder + "\",\"WriteTime\":\"2024-05-06 07:08:09\"," +
            "\"FileSize\":\"4096\",\"StartCluster\":\"" + n + "\",\"PerRecoverSuccess\":\"100\",\"FileRecord\":\"" +
            n + "\",\"DeleteMark\":\"1\"}";
  }
  return text + "]}";
}

// A batch of `bytes` bytes whose list holds only commas, or only empty records.
std::string HollowBatch(const std::string& form, uint64_t bytes) {
  std::string text = "{\"FileList\":[";
  const std::string element = form == "commas" ? "," : "{},";
  text.reserve(bytes);
  while (text.size() + element.size() + 4 <= bytes) text += element;
  if (form != "commas") text += "{}";
  return text + "]}";
}

std::string DeepBatch(uint64_t poll, uint64_t count) {
  std::string text = "{\"FileList\":[";
  for (uint64_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    const uint64_t offset = (poll - 1) * 4096 + i * (4096 / count);
    text += "{\"Base\":\"0\",\"Offset\":\"" + std::to_string(offset) +
            "\",\"FileSize\":\"100\",\"ReadBlockSize\":\"512\",\"ScanBlockSize\":\"512\",\"Extname\":\"jpg\"," +
            "\"VolumeName\":\"standin\"}";
  }
  return text + "]}";
}

}  // namespace

int main() {
  using namespace tovrel;
  using namespace tovrel::disk_scan;
  const char* records = std::getenv("TOVREL_STANDIN_BATCH_RECORDS");
  const uint64_t perBatch = records ? std::strtoull(records, nullptr, 10) : 1000;
  const char* bytes = std::getenv("TOVREL_STANDIN_BATCH_BYTES");
  const uint64_t batchBytes = bytes ? std::strtoull(bytes, nullptr, 10) : 0;
  const bool deep = std::getenv("TOVREL_STANDIN_DEEP") != nullptr;
  const bool ownFolders = std::getenv("TOVREL_STANDIN_OWN_FOLDERS") != nullptr;
  const char* form = std::getenv("TOVREL_STANDIN_BATCH_FORM");
  const std::string hollow = form ? HollowBatch(form, batchBytes) : std::string();
  uint64_t polls = 0, handedOut = 0;
  ipc::Listener listener(DiskScanProtocol());
  for (const char* command : {kDeleteScan, kFormatScan, kDeepScan, kScanStop, kScanPause, kResumeScan,
                              kGenerateThumbnail, kCancelGenerateThumbnail})
    listener.on(command, [](const KeyedArchive&, const ipc::Listener::Reply&) {});
  listener.on(kScanProgress, [&](const KeyedArchive&, const ipc::Listener::Reply& reply) {
    ++polls;
    KeyedArchive answer;
    answer.encodeInt64(kCurrent, int64_t(polls * 4096));
    answer.encodeInt64(kTotal, int64_t(1) << 50);
    reply(answer);
  });
  auto batch = [&](bool ofDeep) {
    return [&, ofDeep](const KeyedArchive&, const ipc::Listener::Reply& reply) {
      KeyedArchive answer;
      std::string text;
      if (ofDeep == deep && form) {
        text = hollow;
      } else if (ofDeep == deep) {
        uint64_t count = perBatch;
        text = deep ? DeepBatch(polls, perBatch) : DeletedBatch(handedOut, count, batchBytes, ownFolders);
        handedOut += count;
      }
      answer.encodeObject(kText, text);
      reply(answer);
    };
  };
  listener.on(kScanDeepFile, batch(true));
  listener.on(kScanDeleteFile, batch(false));
  const char* error = std::getenv("TOVREL_STANDIN_ERROR");
  listener.on(kScanState, [error](const KeyedArchive&, const ipc::Listener::Reply& reply) {
    KeyedArchive answer;
    answer.encodeBool(kEnd, error != nullptr);
    if (error) answer.encodeObject(kErrInfo, error);
    reply(answer);
  });
  return listener.run();
}
