#pragma once
// What the stand-in for services that stop reading lists in its one batch of found files.
#include <string>

namespace tovrel::test {

inline constexpr int kUnreadFiles = 3;

// A deleted-file batch as the disk-scan service writes it: kUnreadFiles files.
inline std::string UnreadBatch() {
  std::string text = "{\"FileList\":[";
  for (int i = 0; i < kUnreadFiles; ++i) {
    if (i > 0) text += ",";
    text += "{\"FileName\":\"found-" + std::to_string(i) +
            ".txt\",\"Path\":\"/docs\",\"WriteTime\":\"2020-01-02 03:04:05\",\"FileSize\":\"4096\","
            "\"StartCluster\":\"" + std::to_string(100 + i) +
            "\",\"PerRecoverSuccess\":\"100\",\"FileRecord\":\"0\",\"DeleteMark\":\"1\"}";
  }
  return text + "]}";
}

}  // namespace tovrel::test
