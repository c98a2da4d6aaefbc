/*
 * Answers thumbnail requests over one channel. Serve collects the named images, checks who made
 * the channel and registers a handler for each request it serves, then runs the listener. A
 * request's record is decoded strictly and its source checked before the preview object is asked
 * for anything; what that finds passes through Answer, which turns image bytes into a thumbnail,
 * and leaves as one keyed answer. A record or source that is turned down gets an empty answer.
 * Both requests share the preview object, made on first use.
 */
#include "services/thumbnail/TovrelFileThumbnail.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/device/Device.h"
#include "services/thumbnail/ThumbnailGenerator.h"
#include "services/thumbnail/ThumbnailProtocol.h"

namespace tovrel {
namespace {

// Accepts only an archive with exactly the fields of a default record, each of the same type.
// Equal counts plus every expected key found rule out extra fields as well as missing ones; the
// record's own decoder runs only after that.
template <typename Record>
std::shared_ptr<Record> DecodeStrictly(const KeyedArchive* archive) {
  if (!archive) return nullptr;
  KeyedArchive shape;
  Record().encodeWithCoder(shape);
  if (archive->values().size() != shape.values().size()) return nullptr;
  for (const auto& [key, value] : shape.values()) {
    const KeyedValue* given = archive->find(key);
    if (!given || given->type() != value.type()) return nullptr;
  }
  return Record::initWithCoder(*archive);
}

// The channel's other end must have been made by this process's parent: a socketpair
// keeps the credentials of the process that created it.
bool PeerIsParent(int fd) {
  struct ucred peer {};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) return false;
  // If the parent has already ended, getppid gives the process that adopted this one, and the
  // comparison fails.
  return peer.pid == ::getppid();
}

// An image takes precedence over a text. With neither, the empty archive is still sent, so the
// caller gets its reply.
void SendAnswer(const ipc::Listener::Reply& reply, const QImage& image, const QString& text) {
  KeyedArchive answer;
  if (!image.isNull()) {
    auto png = ThumbnailGenerator::PngData(image);
    if (!png.empty()) answer.encodeBytes(thumbnail_key::kImage, std::move(png));
  } else if (!text.isEmpty()) {
    answer.encodeObject(thumbnail_key::kText, text.toStdString());
  }
  reply(answer);
}

}  // namespace

// Remembers the file by device and inode, so it is recognised later under another path or through
// a symbolic link. A relative path, a missing file or anything but a regular file is passed over
// without an error.
void TovrelFileThumbnail::Sources::NameImage(const std::string& path) {
  struct stat st {};
  if (!path.empty() && path.front() == '/' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    m_images.emplace_back(st.st_dev, st.st_ino);
}

// Block devices pass without being named; a regular file passes only if its device and inode match
// a named image. Other kinds, such as directories and character devices, are refused, as is a name
// that gives no path.
bool TovrelFileThumbnail::Sources::Allows(const std::string& name) const {
  auto path = device::DevicePath(name);
  struct stat st {};
  if (!path || ::stat(path->c_str(), &st) != 0) return false;
  if (S_ISBLK(st.st_mode)) return true;
  if (!S_ISREG(st.st_mode)) return false;
  for (const auto& [dev, ino] : m_images)
    if (dev == st.st_dev && ino == st.st_ino) return true;
  return false;
}

TovrelFileThumbnail::TovrelFileThumbnail(Sources sources) : m_sources(std::move(sources)) {}

NSFilePreview& TovrelFileThumbnail::FilePreview() {
  if (!m_filePreview) m_filePreview = std::make_unique<NSFilePreview>();
  return *m_filePreview;
}

NSDeletedFileModelPtr TovrelFileThumbnail::DecodeDeletedRecord(const KeyedArchive* archive) {
  return DecodeStrictly<NSDeletedFileModel>(archive);
}

NSDeepScanFileModelPtr TovrelFileThumbnail::DecodeDeepRecord(const KeyedArchive* archive) {
  return DecodeStrictly<NSDeepScanFileModel>(archive);
}

// Image bytes decide the answer even when they do not decode: the null picture passes through
// ThumbnailOf unchanged, and the text is not used in its place.
void TovrelFileThumbnail::Answer(const std::optional<NSFilePreview::Bytes>& imageData,
                                 const std::optional<std::string>& text, const Reply& reply) {
  if (imageData) return reply(ThumbnailGenerator::ThumbnailOf(ThumbnailGenerator::ImageFromData(*imageData)), {});
  reply({}, text ? QString::fromStdString(*text) : QString());
}

void TovrelFileThumbnail::DeleteScanFileThumbnai(const NSDeletedFileModelPtr& record, const std::string& BSDName,
                                                 const std::string& RootDir, const std::string& Kind,
                                                 const std::string& VolumeType, uint64_t ScanMode,
                                                 const Reply& reply) {
  if (!record) return reply({}, {});
  if (!m_sources.Allows(BSDName)) {
    std::fprintf(stderr, "%s: source not allowed: %s\n", kThumbnailServiceName, BSDName.c_str());
    return reply({}, {});
  }
  // The callback holds the reply by reference, so it must be called before this method returns.
  FilePreview().GetDeleteFilePreview(record, BSDName, RootDir, Kind, VolumeType, ScanMode,
                                     [&reply](auto image, auto text) { Answer(image, text, reply); });
}

void TovrelFileThumbnail::DeepScanFileThumbnai(const NSDeepScanFileModelPtr& record, const std::string&,
                                               const Reply& reply) {
  // This test has to come first: here the source's name is read from the record itself.
  if (!record) return reply({}, {});
  if (!m_sources.Allows(record->VolumeName())) {
    std::fprintf(stderr, "%s: source not allowed: %s\n", kThumbnailServiceName, record->VolumeName().c_str());
    return reply({}, {});
  }
  FilePreview().GetDeepFilePreview(record, [&reply](auto image, auto text) { Answer(image, text, reply); });
}

// Returns 2 for arguments it does not know or a socket made by another process; otherwise the
// listener's result.
int TovrelFileThumbnail::Serve(int argc, char** argv, int fd) {
  Sources sources;
  for (int i = 1; i < argc; ++i) {
    // The option needs a path after it: a last argument of --image alone fails this test and ends
    // as unknown.
    if (std::strcmp(argv[i], kThumbnailImageOption) == 0 && i + 1 < argc) {
      sources.NameImage(argv[++i]);
    } else {
      std::fprintf(stderr, "%s: unknown argument %s\n", kThumbnailServiceName, argv[i]);
      return 2;
    }
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && !PeerIsParent(fd)) {
    std::fprintf(stderr, "%s: the channel was not made by the program that started this service\n",
                 kThumbnailServiceName);
    return 2;
  }
  // Declared before the listener, whose handlers refer to it, so that it is destroyed after them.
  TovrelFileThumbnail object(std::move(sources));
  ipc::Listener listener(ThumbnailProtocol());
  namespace k = thumbnail_key;
  listener.on("DeleteScanFileThumbnai", [&object](const KeyedArchive& args, const ipc::Listener::Reply& reply) {
    // A record that fails strict decoding arrives as null and gets an empty answer. Absent texts
    // become empty and an absent scan mode 0.
    object.DeleteScanFileThumbnai(DecodeDeletedRecord(args.decodeArchive(k::kRecord)),
                                  args.decodeText(k::kBSDName).value_or(""), args.decodeText(k::kRootDir).value_or(""),
                                  args.decodeText(k::kKind).value_or(""), args.decodeText(k::kVolumeType).value_or(""),
                                  args.decodeUInt64(k::kScanMode).value_or(0),
                                  [&reply](const QImage& image, const QString& text) { SendAnswer(reply, image, text); });
  });
  listener.on("DeepScanFileThumbnai", [&object](const KeyedArchive& args, const ipc::Listener::Reply& reply) {
    object.DeepScanFileThumbnai(DecodeDeepRecord(args.decodeArchive(k::kRecord)),
                                args.decodeText(k::kFileName).value_or(""),
                                [&reply](const QImage& image, const QString& text) { SendAnswer(reply, image, text); });
  });
  return listener.run(fd);
}

}  // namespace tovrel
