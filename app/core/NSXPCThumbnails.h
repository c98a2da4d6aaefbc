#pragma once
// A thumbnail worker: makes the thumbnail (150 × 150, the picture letterboxed on a
// transparent square), or failing that the preview text, of one found file at a time.
//
//   NSXPCThumbnails worker;                       // connects to com.tovrel.data.Thumbnail
//   if (!worker.isGenerateThumbnail())
//     worker.ThumbnailPreview(file, bsd, root, kind, type,
//                             [](const QString& key, const QImage& image) { ... });
//
// ThumbnailPreview returns at once; the work runs on the worker's own thread. A request
// made while one is in flight is dropped (neither block runs). Each request is answered
// at most once, on the worker's thread (never the GUI thread): first the caller's handler
// with the file's FileName and the image (null for none), then the file's own
// handlerLoadThumbImage with the file, the image and the text (null for none). The
// worker is busy (isGenerateThumbnail) from the request until that answer was delivered.
//
// Where it renders: in the service process while the setting isXPCScan is on and the
// block-reader helper is not loaded. Otherwise, and whenever the service cannot be
// started, texts are made in process through NSFilePreviewManager, and a picture is not
// decoded at all: the file keeps its category icon. Pictures from the service arrive as
// pixel frames and are taken without a decoder; a frame that is not well formed is no
// picture. A request whose service ends or
// does not answer within Options::requestTimeout (the service is then ended) gets no
// answer: the worker becomes idle, the file keeps its placeholder until it is asked
// for again, and the next request starts a new service process.
#include <QImage>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/core/NSFileData.h"
#include "platform/ipc/Ipc.h"
#include "services/thumbnail/ThumbnailProtocol.h"

namespace tovrel {

class NSXPCThumbnails {
 public:
  using Handler = std::function<void(const QString& key, const QImage& image)>;
  using Answer = std::function<void(const QImage& image, const QString& text)>;

  struct Options {
    // Folder of the service executable; empty = the program's own folder.
    std::filesystem::path executableDir;
    // Image files (absolute paths) the service may read besides block devices.
    std::vector<std::string> namedImages;
    // Whether to render in the service; unset: isXPCScan on and the helper not loaded.
    std::function<bool()> useService;
    std::chrono::milliseconds requestTimeout = std::chrono::minutes(2);
    // Runs (on the worker's thread) each time the worker becomes idle.
    std::function<void()> handlerIdle;
  };

  NSXPCThumbnails();
  explicit NSXPCThumbnails(Options options);
  // Closes the connection; a render still running finishes and delivers on its thread.
  ~NSXPCThumbnails();
  NSXPCThumbnails(const NSXPCThumbnails&) = delete;
  NSXPCThumbnails& operator=(const NSXPCThumbnails&) = delete;

  bool isGenerateThumbnail() const;
  // The time a service has to answer a request sent from now on (Options::requestTimeout).
  void setRequestTimeout(std::chrono::milliseconds timeout);
  void ThumbnailPreview(const NSFileDataPtr& file, const std::string& BSDName, const std::string& RootDir,
                        const std::string& Kind, const std::string& VolumeType, Handler handler);
  // The service path, blocking its caller until the answer, the loss of the service or
  // the timeout; `answer` runs only for an answer (with nothing for a file without a
  // usable record or without a connection). False when the service was lost.
  bool XPC_ThumbnailPreview(const NSFileDataPtr& file, const std::string& BSDName, const std::string& RootDir,
                            const std::string& Kind, const std::string& VolumeType, int64_t ScanMode,
                            const Answer& answer);

  // Why a preview's picture was not asked for, or not answered.
  enum class PictureFailure { None, ServiceOff, ServiceUnavailable };
  struct Picture {
    QImage image;
    QString text;
    PictureFailure failure = PictureFailure::None;
  };
  // A preview's picture (or text) drawn by a service process of its own at the size
  // `request` asks, with `options`' executable folder, named images, decision and time
  // limit; blocks until the answer. No picture is decoded in this process.
  static Picture ServicePicture(const Options& options, const NSFileDataPtr& file, const std::string& BSDName,
                                const std::string& RootDir, const std::string& Kind, const std::string& VolumeType,
                                int64_t ScanMode, const PreviewRequest& request);

  bool XPC_Init();
  void XPC_ReLoad();
  void ClearData();
  std::shared_ptr<ipc::Connection> XPC_ConnectionToService() const;
  NSFileDataPtr XPC_LoadFileData() const;

  struct State;

 private:
  std::shared_ptr<State> m_state;
  std::thread m_thread;
};

}  // namespace tovrel
