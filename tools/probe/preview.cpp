// preview: what the preview provider makes of one found file, in process.
// thumbnail: the same file's thumbnail or text from the thumbnail service process.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
  // After ParseTarget succeeds, only one of these two pointers has been assigned; Preview and
  // Thumbnail choose their call by testing deep.
  NSDeletedFileModelPtr deleted;
  NSDeepScanFileModelPtr deep;
  // Filled for a deleted file only; with a deep record these and mode keep their defaults and go
  // unused.
  std::string kind, type, root;
  uint64_t mode = 1;
};

// Returns an exit code, and t is fit for use only on kExitOk. When both options are given,
// --deep-record wins and --record is not read.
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
  // An absent --mode leaves the default of 1; any value but 1 or 2 ends as a usage error.
  if (auto m = args.option("mode"); m && (!ParseU64(*m, t.mode) || (t.mode != 1 && t.mode != 2))) return kExitUsage;
  t.root = args.option("root").value_or("/");
  // The root handed on always ends in a slash: "/a" becomes "/a/", and an empty --root becomes
  // "/".
  if (t.root.empty() || t.root.back() != '/') t.root += '/';
  return kExitOk;
}

// Image bytes into --out (or their size on standard error), text on standard output.
int Show(const Args& args, const std::optional<std::vector<uint8_t>>& image, const std::optional<std::string>& text) {
  // An image wins over text when both are present. The tests ask whether a value exists, so an
  // empty text still counts as an answer and exits with kExitOk.
  if (image) {
    if (auto out = args.option("out"); out && !WriteOutputFile(*out, *image)) return kExitFailure;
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
  // Show reads these two locals as soon as the provider call returns, so the answer has to come
  // through keep before then. If keep is not called, both stay empty and the run ends with "no
  // preview".
  auto keep = [&](std::optional<NSFilePreview::Bytes> i, std::optional<std::string> s) {
    image = std::move(i);
    text = std::move(s);
  };
  if (t.deep) preview.GetDeepFilePreview(t.deep, keep);
  else preview.GetDeleteFilePreview(t.deleted, source, t.root, t.kind, t.type, t.mode, keep);
  return Show(args, image, text);
}

// A thumbnail reply's pixel frame (width, height, premultiplied ARGB32 words) as PNG bytes,
// 8-bit RGBA; nullopt for a frame that is not well formed. The probe loads no image library.
std::optional<std::vector<uint8_t>> FrameAsPng(const std::vector<uint8_t>& frame) {
  // Reads four bytes, lowest first, without a bounds check, so the size tests below must come
  // before any use. Each byte is widened to unsigned first, as a shift by 24 could otherwise reach
  // the sign bit of an int.
  auto u32le = [&](size_t at) {
    return uint32_t(frame[at]) | uint32_t(frame[at + 1]) << 8 | uint32_t(frame[at + 2]) << 16 | uint32_t(frame[at + 3]) << 24;
  };
  if (frame.size() < 8) return std::nullopt;
  const uint32_t width = u32le(0), height = u32le(4);
  // The byte count must match exactly: a 2 by 3 frame takes 8 + 2 * 3 * 4 = 32 bytes. This is what
  // keeps every pixel read in the loops inside the frame.
  if (width == 0 || height == 0 || width > 16384 || height > 16384 || frame.size() != 8 + uint64_t(width) * height * 4)
    return std::nullopt;
  std::vector<uint8_t> raw;
  // Each row takes one filter byte plus four bytes a pixel, so a 2 by 3 frame gives 3 * (1 + 8) =
  // 27 bytes.
  raw.reserve(size_t(height) * (1 + size_t(width) * 4));
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t argb = u32le(8 + (size_t(y) * width + x) * 4);
      const uint32_t a = argb >> 24;
      // Undoes the premultiplication, since PNG stores plain colour: 64 at alpha 128 becomes 64 *
      // 255 / 128 = 127. A channel larger than its alpha is capped at 255, and alpha 0 gives 0
      // instead of a division by zero.
      auto channel = [&](int shift) { return uint8_t(a ? std::min<uint32_t>(255, ((argb >> shift) & 0xff) * 255 / a) : 0); };
      raw.insert(raw.end(), {channel(16), channel(8), channel(0), uint8_t(a)});
    }
  }
  // Goes in as the buffer's capacity and comes out of compress2 as the length used, hence the
  // resize afterwards.
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 6) != Z_OK) return std::nullopt;
  packed.resize(packedSize);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Appends one PNG chunk with big-endian numbers. The length counts the data alone, while the CRC
  // also covers the type, so start is taken after the length is written.
  auto chunk = [&png](const char* type, const std::vector<uint8_t>& data) {
    const uint32_t n = uint32_t(data.size());
    png.insert(png.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    const uint32_t crc = uint32_t(crc32(0, png.data() + start, uInt(png.size() - start)));
    png.insert(png.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  };
  // The last five bytes are bit depth 8, colour type 6 (RGBA), then the standard compression and
  // filter methods and no interlacing. The colour type must agree with the channel order pushed
  // above.
  chunk("IHDR", {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 24),
                 uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height), 8, 6, 0, 0, 0});
  chunk("IDAT", packed);
  chunk("IEND", {});
  return png;
}

int Thumbnail(const Args& args) {
  const std::string& source = args.positional[1];
  // Required even though the service may answer with text, which goes to standard output; checked
  // before any service is contacted.
  if (!args.option("out")) return kExitUsage;
  Target t;
  if (int rc = ParseTarget(args, source, t); rc != kExitOk) return rc;
  ipc::Connection::Options options;
  struct stat st {};
  // Only an absolute path to a regular file, directly or through a link, is passed as an image
  // argument; for a device node the options stay at their defaults.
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
  // Sent before the reply is tested, so the service is told to exit after a failed call too.
  connection->exitService();
  if (!reply) {
    std::fprintf(stderr, "no answer from %s\n", kThumbnailServiceName);
    return kExitFailure;
  }
  std::optional<std::vector<uint8_t>> image;
  // A malformed frame ends the run as a failure, without falling back to the text; only a reply
  // with no image leaves the choice to Show.
  if (const auto* frame = reply->decodeBytes(thumbnail_key::kImage)) {
    image = FrameAsPng(*frame);
    if (!image) {
      std::fprintf(stderr, "%s: picture refused\n", kThumbnailServiceName);
      return kExitFailure;
    }
  }
  return Show(args, image, reply->decodeText(thumbnail_key::kText));
}

}  // namespace tovrel::probe
