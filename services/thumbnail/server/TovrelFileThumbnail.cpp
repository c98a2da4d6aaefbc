/*
 * Answers requests for the picture or text of one found file over a channel inherited from the
 * parent process. Serve checks the arguments and the channel, starts loading the decoders on a
 * thread, and registers one handler per request. A handler decodes the record strictly, asks
 * Sources whether the record's source may be read, has the preview provider read the file, and
 * sends back a picture, a text or an empty answer. The order matters: decoders need files that can
 * be opened, so root is given up only after they are loaded, and before the first source is read.
 */
#include "services/thumbnail/server/TovrelFileThumbnail.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "engine/deepscan/CodePageText.h"
#include "platform/device/Device.h"
#include "platform/system/Privileges.h"
#include "services/thumbnail/PixelFrame.h"
#include "services/thumbnail/ThumbnailGenerator.h"
#include "services/thumbnail/ThumbnailProtocol.h"
#include "services/thumbnail/server/PreviewRender.h"

namespace tovrel {
namespace {

// The expected shape comes from encoding a default-constructed Record, so a field added to a
// record's encoding is required here without further change. Null comes back for a null archive or
// for one that differs in any field's presence or type.
template <typename Record>
std::shared_ptr<Record> DecodeStrictly(const KeyedArchive* archive) {
  if (!archive) return nullptr;
  KeyedArchive shape;
  Record().encodeWithCoder(shape);
  // Equal counts and the loop below together prove that the keys are the same. An archive with one
  // field missing and one foreign field passes the count but fails at find().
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
  // If the parent has already ended, getppid() names the process that adopted this one, the ids
  // differ, and the channel is refused.
  return peer.pid == ::getppid();
}

// A picture takes precedence over a text. The reply is sent exactly once on every path: with
// neither, or with a picture for which PixelFrameOf gives an empty frame, the caller receives an
// empty archive instead of waiting.
void SendAnswer(const ipc::Listener::Reply& reply, const QImage& image, const QString& text) {
  KeyedArchive answer;
  if (!image.isNull()) {
    auto frame = PixelFrameOf(image);
    if (!frame.empty()) answer.encodeBytes(thumbnail_key::kImage, std::move(frame));
  } else if (!text.isEmpty()) {
    answer.encodeObject(thumbnail_key::kText, PreviewTextOf(text.toStdString()));
  }
  reply(answer);
}

// Everything decoding loads from files, loaded while files can still be opened: every
// image plug-in (a reader over bytes no format claims asks each of them), the PDF engine
// and the C library's converter of every code page a document's text may name, kept
// open so that the converters stay loaded.
void LoadDecoders() {
  LoadPdfEngine();
  QByteArray nothing(64, '\0');
  for (const QByteArray& format : QImageReader::supportedImageFormats()) {
    QBuffer buffer(&nothing);
    // Naming the format directs the reader to that format's plug-in. The result of canRead() is
    // ignored, since only the loading it causes is wanted.
    QImageReader reader(&buffer, format);
    reader.canRead();
  }
  QBuffer buffer(&nothing);
  QImageReader any(&buffer);
  any.canRead();
  // Allocated and never deleted, so no destructor closes the converters at the process's end while
  // another thread may still use them.
  static CodePageDecoder* const kept = new CodePageDecoder();
  std::string out;
  for (uint32_t page : {437u, 850u, 874u, 932u, 936u, 949u, 950u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u,
                        1257u, 1258u, 1361u, 10000u, 10007u, 10029u, 20127u, 20866u, 20932u, 20936u, 21866u, 51949u,
                        54936u})
    kept->Append(page, "A", out);
  // Both ends are included, which makes sixteen pages.
  for (uint32_t page = 28591; page <= 28606; ++page) kept->Append(page, "A", out);
}

// Called once the first source is open, before a byte of it is read.
bool GiveUpRoot() {
  // Returns only when root is gone; the false case never reaches the caller, because the process
  // ends with status 3. _Exit runs no static destructors or exit handlers.
  std::string error;
  if (sys::DropPrivileges(&error)) return true;
  std::fprintf(stderr, "%s: refuses to read as root: %s\n", kThumbnailServiceName, error.c_str());
  std::_Exit(3);
}

}  // namespace

// Records the file's device and inode rather than its path, so the same file is recognised under
// another name or through a link, while a copy with equal bytes is not. Relative paths, and
// anything that is not a regular file, are dropped without a message.
void TovrelFileThumbnail::Sources::NameImage(const std::string& path) {
  struct stat st {};
  if (!path.empty() && path.front() == '/' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    m_images.emplace_back(st.st_dev, st.st_ino);
}

// Besides answering, this remembers the first allowed path, which is why m_allowed is mutable in a
// const method. A later source that passes the checks is still answered true here; the limit to
// one source is kept by device::KeepFirstSource, set up in Serve.
bool TovrelFileThumbnail::Sources::Allows(const std::string& name) const {
  auto path = device::DevicePath(name);
  if (!path) return false;
  // A service that gave up root may no longer see the path; it still holds the source open.
  if (m_allowed == *path) return true;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return false;
  // Character devices, directories and sockets stay refused, as do regular files whose device and
  // inode match no named image.
  bool allowed = S_ISBLK(st.st_mode);
  if (S_ISREG(st.st_mode))
    for (const auto& [dev, ino] : m_images)
      if (dev == st.st_dev && ino == st.st_ino) allowed = true;
  if (allowed && m_allowed.empty()) m_allowed = *path;
  return allowed;
}

TovrelFileThumbnail::TovrelFileThumbnail(Sources sources) : m_sources(std::move(sources)) {}

// A provider given through setFilePreview beforehand is kept; otherwise the default one is made
// here and reused by later requests.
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

// When image data is present the text is not looked at, even if the data turns out not to decode.
void TovrelFileThumbnail::Answer(const std::optional<NSFilePreview::Bytes>& imageData,
                                 const std::optional<std::string>& text, const Reply& reply) {
  if (imageData) return reply(ThumbnailGenerator::ThumbnailOf(ThumbnailGenerator::ImageFromData(*imageData)), {});
  reply({}, text ? QString::fromStdString(*text) : QString());
}

// Each refusal still calls `reply`, with nothing in it, so the other end gets an answer. The
// callback given to the provider holds `reply` by reference and must not be called after this
// method has returned.
void TovrelFileThumbnail::DeleteScanFileThumbnai(const NSDeletedFileModelPtr& record, const std::string& BSDName,
                                                 const std::string& RootDir, const std::string& Kind,
                                                 const std::string& VolumeType, uint64_t ScanMode,
                                                 const Reply& reply) {
  if (!record) return reply({}, {});
  if (!m_sources.Allows(BSDName)) {
    std::fprintf(stderr, "%s: source not allowed: %s\n", kThumbnailServiceName, BSDName.c_str());
    return reply({}, {});
  }
  FilePreview().GetDeleteFilePreview(record, BSDName, RootDir, Kind, VolumeType, ScanMode,
                                     [&reply](auto image, auto text) { Answer(image, text, reply); });
}

// The source to check is taken from the record's own VolumeName, not from a separate argument as
// for deleted files.
void TovrelFileThumbnail::DeepScanFileThumbnai(const NSDeepScanFileModelPtr& record, const std::string&,
                                               const Reply& reply) {
  if (!record) return reply({}, {});
  if (!m_sources.Allows(record->VolumeName())) {
    std::fprintf(stderr, "%s: source not allowed: %s\n", kThumbnailServiceName, record->VolumeName().c_str());
    return reply({}, {});
  }
  FilePreview().GetDeepFilePreview(record, [&reply](auto image, auto text) { Answer(image, text, reply); });
}

void TovrelFileThumbnail::AnswerPreview(const std::optional<NSFilePreview::Bytes>& imageData,
                                        const std::optional<std::string>& text, bool pdf,
                                        const PreviewRequest& request, const Reply& reply) {
  // The minimum is taken in 64 bits before the cast. A requested side of 2^40 becomes
  // kMaxPreviewSide; cast to int first, it would lose its upper bits and become 0.
  const QSize bounds(int(std::min<uint64_t>(request.width, kMaxPreviewSide)),
                     int(std::min<uint64_t>(request.height, kMaxPreviewSide)));
  if (imageData) return reply(PreviewPicture(*imageData, pdf, bounds), {});
  reply({}, text ? QString::fromStdString(*text) : QString());
}

void TovrelFileThumbnail::DeleteScanFilePreview(const NSDeletedFileModelPtr& record, const std::string& BSDName,
                                                const std::string& RootDir, const std::string& Kind,
                                                const std::string& VolumeType, uint64_t ScanMode,
                                                const PreviewRequest& request, const Reply& reply) {
  if (!record) return reply({}, {});
  if (!m_sources.Allows(BSDName)) {
    std::fprintf(stderr, "%s: source not allowed: %s\n", kThumbnailServiceName, BSDName.c_str());
    return reply({}, {});
  }
  // With `content` set the file's bytes are used whatever its extension. `pdf` is therefore passed
  // as true: PreviewPicture tries the image plug-ins first and a PDF page only after them. No text
  // can come out of this branch.
  if (request.content)
    return AnswerPreview(FilePreview().GetDeleteFileData(record, BSDName, RootDir, Kind, VolumeType, ScanMode),
                         std::nullopt, true, request, reply);
  const bool pdf = NSFilePreview::Suffix(record->FileName()) == ".pdf";
  FilePreview().GetDeleteFilePreview(record, BSDName, RootDir, Kind, VolumeType, ScanMode,
                                     [&](auto image, auto text) { AnswerPreview(image, text, pdf, request, reply); });
}

void TovrelFileThumbnail::DeepScanFilePreview(const NSDeepScanFileModelPtr& record, const PreviewRequest& request,
                                              const Reply& reply) {
  if (!record) return reply({}, {});
  if (!m_sources.Allows(record->VolumeName())) {
    std::fprintf(stderr, "%s: source not allowed: %s\n", kThumbnailServiceName, record->VolumeName().c_str());
    return reply({}, {});
  }
  if (request.content)
    return AnswerPreview(FilePreview().GetDeepFileData(record), std::nullopt, true, request, reply);
  // Extname is joined to a dot because Suffix is given a file name and its result is compared with
  // the dot included.
  const bool pdf = NSFilePreview::Suffix("." + record->Extname()) == ".pdf";
  FilePreview().GetDeepFilePreview(record,
                                   [&](auto image, auto text) { AnswerPreview(image, text, pdf, request, reply); });
}

// Status 2 stands for a wrong argument or a channel made by another process. Otherwise the status
// is the listener's, and 3 can come from GiveUpRoot.
int TovrelFileThumbnail::Serve(int argc, char** argv, int fd) {
  Sources sources;
  for (int i = 1; i < argc; ++i) {
    // The option needs a path after it. As the last argument it has none and is reported as
    // unknown. The path is consumed by the extra increment of `i`.
    if (std::strcmp(argv[i], kThumbnailImageOption) == 0 && i + 1 < argc) {
      sources.NameImage(argv[++i]);
    } else {
      std::fprintf(stderr, "%s: unknown argument %s\n", kThumbnailServiceName, argv[i]);
      return 2;
    }
  }
  struct stat st {};
  // Without a channel the listener refuses at once, before any decoder loads.
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return ipc::Listener(ThumbnailProtocol()).run(fd);
  if (!PeerIsParent(fd)) {
    std::fprintf(stderr, "%s: the channel was not made by the program that started this service\n",
                 kThumbnailServiceName);
    return 2;
  }
  // The first source read is the only one: the service reads it without root.
  // Decoders load while the service waits for its first request; root is given up
  // once they are loaded.
  // The loading thread is detached: ExitXPC may end the process while it still runs, and
  // nothing is left to join then.
  static std::shared_future<void> loaded = [] {
    std::promise<void> done;
    std::shared_future<void> future = done.get_future().share();
    std::thread([done = std::move(done)]() mutable {
      LoadDecoders();
      done.set_value();
    }).detach();
    return future;
  }();
  // The wait comes first: once GiveUpRoot has run, the files the decoders load from may no longer
  // open.
  device::KeepFirstSource([] {
    loaded.wait();
    return GiveUpRoot();
  });
  TovrelFileThumbnail object(std::move(sources));
  ipc::Listener listener(ThumbnailProtocol());
  namespace k = thumbnail_key;
  // Missing texts become empty and a missing number 0. A record that is missing or misshapen
  // becomes null, which the object answers with nothing. The handlers refer to `object`, which
  // outlives listener.run() below.
  listener.on("DeleteScanFileThumbnai", [&object](const KeyedArchive& args, const ipc::Listener::Reply& reply) {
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
  // Fields that are absent or of another type give a size of 0 and a preview by extension, not by
  // content.
  const auto previewOf = [](const KeyedArchive& args) {
    PreviewRequest request;
    request.width = args.decodeUInt64(k::kWidth).value_or(0);
    request.height = args.decodeUInt64(k::kHeight).value_or(0);
    request.content = args.decodeBool(k::kContent).value_or(false);
    return request;
  };
  listener.on("DeleteScanFilePreview", [&object, previewOf](const KeyedArchive& args, const ipc::Listener::Reply& reply) {
    object.DeleteScanFilePreview(
        DecodeDeletedRecord(args.decodeArchive(k::kRecord)), args.decodeText(k::kBSDName).value_or(""),
        args.decodeText(k::kRootDir).value_or(""), args.decodeText(k::kKind).value_or(""),
        args.decodeText(k::kVolumeType).value_or(""), args.decodeUInt64(k::kScanMode).value_or(0), previewOf(args),
        [&reply](const QImage& image, const QString& text) { SendAnswer(reply, image, text); });
  });
  listener.on("DeepScanFilePreview", [&object, previewOf](const KeyedArchive& args, const ipc::Listener::Reply& reply) {
    object.DeepScanFilePreview(DecodeDeepRecord(args.decodeArchive(k::kRecord)), previewOf(args),
                               [&reply](const QImage& image, const QString& text) { SendAnswer(reply, image, text); });
  });
  const int status = listener.run(fd);
  // The decoders' loading is not cut off by the process's end.
  loaded.wait();
  return status;
}

}  // namespace tovrel
