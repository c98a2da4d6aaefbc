// preview: what the preview provider makes of one found file, in process.
// thumbnail: the same file's thumbnail or text from the thumbnail service process.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "engine/deepscan/NSFilePreview.h"
#include "engine/disk/JsonText.h"
#include "services/thumbnail/ThumbnailProtocol.h"
#include "tools/probe/Probe.h"

namespace tovrel::probe {
namespace {

// A thumbnail request waits this long for the service at most.
constexpr auto kServiceTimeout = std::chrono::minutes(2);

// The found file of --record or --deep-record, with the volume values a deleted file needs.
struct Target {
  NSDeletedFileModelPtr deleted;
  NSDeepScanFileModelPtr deep;
  std::string kind, type, root;
  uint64_t mode = 1;
};

int ParseTarget(const Args& args, const std::string& source, Target& t) {
  if (auto deep = args.option("deep-record")) {
    auto json = ParseJsonObject(*deep);
    if (!json) {
      std::fprintf(stderr, "--deep-record is not a JSON object\n");
      return kExitUsage;
    }
    t.deep = NSDeepScanFileModel::JsonToObj(*json);
    // SOURCE names the device to read, whatever volume name the record carries.
    t.deep->setVolumeName(source);
    return kExitOk;
  }
  auto record = args.option("record");
  if (!record) return kExitUsage;
  auto json = ParseJsonObject(*record);
  if (!json) {
    std::fprintf(stderr, "--record is not a JSON object\n");
    return kExitUsage;
  }
  t.deleted = NSDeletedFileModel::JsonToObj(*json);
  if (!ResolveKind(args, source, t.kind, t.type)) {
    std::fprintf(stderr, "%s\n", kScanFailureNoAccess);
    return kExitFailure;
  }
  if (auto m = args.option("mode"); m && (!ParseU64(*m, t.mode) || (t.mode != 1 && t.mode != 2))) return kExitUsage;
  t.root = args.option("root").value_or("/");
  if (t.root.empty() || t.root.back() != '/') t.root += '/';
  return kExitOk;
}

// Image bytes into --out (or their size on standard error), text on standard output.
int Show(const Args& args, const std::optional<std::vector<uint8_t>>& image, const std::optional<std::string>& text) {
  if (image) {
    if (auto out = args.option("out")) {
      std::ofstream file(*out, std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(image->data()), std::streamsize(image->size()));
      if (!file.flush()) {
        std::fprintf(stderr, "cannot write %s\n", out->c_str());
        return kExitFailure;
      }
    }
    std::fprintf(stderr, "image %zu bytes\n", image->size());
    return kExitOk;
  }
  if (text) {
    std::cout << *text << std::flush;
    return kExitOk;
  }
  std::fprintf(stderr, "no preview\n");
  return kExitFailure;
}

}  // namespace

int Preview(const Args& args) {
  const std::string& source = args.positional[1];
  Target t;
  if (int rc = ParseTarget(args, source, t); rc != kExitOk) return rc;
  NSFilePreview preview;
  std::optional<std::vector<uint8_t>> image;
  std::optional<std::string> text;
  auto keep = [&](std::optional<NSFilePreview::Bytes> i, std::optional<std::string> s) {
    image = std::move(i);
    text = std::move(s);
  };
  if (t.deep) preview.GetDeepFilePreview(t.deep, keep);
  else preview.GetDeleteFilePreview(t.deleted, source, t.root, t.kind, t.type, t.mode, keep);
  return Show(args, image, text);
}

int Thumbnail(const Args& args) {
  const std::string& source = args.positional[1];
  if (!args.option("out")) return kExitUsage;
  Target t;
  if (int rc = ParseTarget(args, source, t); rc != kExitOk) return rc;
  ipc::Connection::Options options;
  struct stat st {};
  if (!source.empty() && source.front() == '/' && ::stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    options.arguments = {kThumbnailImageOption, source};
  std::string error;
  auto connection = ipc::Connection::Connect(kThumbnailServiceName, ThumbnailProtocol(), options, &error);
  if (!connection) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kExitFailure;
  }
  auto reply = t.deep ? connection->call("DeepScanFileThumbnai", DeepScanFileThumbnaiArgs(*t.deep, ""), kServiceTimeout)
                      : connection->call("DeleteScanFileThumbnai",
                                         DeleteScanFileThumbnaiArgs(*t.deleted, source, t.root, t.kind, t.type, t.mode),
                                         kServiceTimeout);
  connection->exitService();
  if (!reply) {
    std::fprintf(stderr, "no answer from %s\n", kThumbnailServiceName);
    return kExitFailure;
  }
  std::optional<std::vector<uint8_t>> image;
  if (const auto* png = reply->decodeBytes(thumbnail_key::kImage)) image = *png;
  return Show(args, image, reply->decodeText(thumbnail_key::kText));
}

}  // namespace tovrel::probe
