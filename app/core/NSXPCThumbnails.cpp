/*
 * Makes one file's thumbnail or preview text at a time on a worker thread, asking a service
 * process for it or, for texts only, working in process. A request marks the State busy through
 * loadFile and queues a job; run takes the job, and its result goes to the caller's handler and
 * then to the file's own before becomeIdle clears the mark. The object and its thread share the
 * State, so a job can outlive the object. ServicePicture stands apart: it uses no State, blocks
 * its caller and runs a service of its own.
 */
#include "app/core/NSXPCThumbnails.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "app/core/Configuration.h"
#include "app/core/NSFilePreviewManager.h"
#include "engine/disk/NSKextManager.h"
#include "services/thumbnail/PixelFrame.h"
#include "services/thumbnail/ThumbnailGenerator.h"
#include "services/thumbnail/ThumbnailProtocol.h"

namespace tovrel {

struct NSXPCThumbnails::State {
  Options options;
  mutable std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  bool quit = false;
  // Closed by ClearData: no new service process is started for this worker.
  bool closed = false;
  std::shared_ptr<ipc::Connection> connection;
  // The busy mark: set when a request is accepted and cleared by becomeIdle. Since a request is
  // refused while it is set, at most one job waits in the queue.
  NSFileDataPtr loadFile;

  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return quit || !jobs.empty(); });
        // Reached with an empty queue only after quit, so a job accepted before the end still
        // runs.
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      // Runs without the lock, because the job itself takes the mutex, in currentConnection and
      // becomeIdle among others.
      job();
    }
  }

  void becomeIdle() {
    {
      std::lock_guard lock(mutex);
      loadFile = nullptr;
    }
    // Called after the mark is cleared and the lock released, so the handler may itself ask for
    // the next file with ThumbnailPreview.
    if (options.handlerIdle) options.handlerIdle();
  }

  bool useService() const {
    if (options.useService) return options.useService();
    return Configuration::shareInstance()->isXPCScan() && !isLoadingKextSuccessful();
  }

  std::shared_ptr<ipc::Connection> currentConnection() const {
    std::lock_guard lock(mutex);
    return connection;
  }
};

namespace {

bool Open(const std::shared_ptr<NSXPCThumbnails::State>& state) {
  ipc::Connection::Options options;
  options.executableDir = state->options.executableDir;
  // Each image adds a pair of arguments: for a.img and b.img the list is option, a.img, option,
  // b.img.
  for (const std::string& image : state->options.namedImages)
    options.arguments.insert(options.arguments.end(), {kThumbnailImageOption, image});
  // The request in flight, if any, learns of the loss from its own call; the next
  // request starts a new service.
  options.interruptionHandler = [] { std::fprintf(stderr, "%s: the service ended\n", kThumbnailServiceName); };
  std::string error;
  std::shared_ptr<ipc::Connection> connection =
      ipc::Connection::Connect(kThumbnailServiceName, ThumbnailProtocol(), options, &error);
  if (!connection) {
    std::fprintf(stderr, "thumbnails: %s\n", error.c_str());
    return false;
  }
  std::lock_guard lock(state->mutex);
  state->connection = std::move(connection);
  // A successful connection lifts the ban ClearData set, so XPC_Init after ClearData brings the
  // worker back into service.
  state->closed = false;
  return true;
}

void Close(const std::shared_ptr<NSXPCThumbnails::State>& state, bool forGood) {
  std::shared_ptr<ipc::Connection> connection;
  {
    std::lock_guard lock(state->mutex);
    connection = std::move(state->connection);
    // Set even when there is no connection to close, as the next job would otherwise start a
    // service again.
    if (forGood) state->closed = true;
  }
  if (!connection) return;
  connection->exitService();
  connection->invalidate();
}

}  // namespace

NSXPCThumbnails::NSXPCThumbnails() : NSXPCThumbnails(Options()) {}

NSXPCThumbnails::NSXPCThumbnails(Options options) : m_state(std::make_shared<State>()) {
  m_state->options = std::move(options);
  // A failure here is not fatal: the connection stays null, and a later request that wants the
  // service tries again.
  XPC_Init();
  // The thread owns a reference to the State rather than using this object, which a detached
  // thread may outlive.
  m_thread = std::thread([state = m_state] { state->run(); });
}

NSXPCThumbnails::~NSXPCThumbnails() {
  // Also sets closed, so that a job still in the queue does not start a new service.
  ClearData();
  bool busy;
  {
    std::lock_guard lock(m_state->mutex);
    m_state->quit = true;
    // Read under the same lock that sets quit, so no request can slip in between. The thread check
    // below covers an object destroyed from handlerIdle: the worker is no longer busy then, yet a
    // thread cannot join itself.
    busy = m_state->loadFile != nullptr || !m_state->jobs.empty();
    m_state->cv.notify_all();
  }
  // An idle worker ends now; a render still running finishes (and delivers) on its own.
  if (busy || m_thread.get_id() == std::this_thread::get_id())
    m_thread.detach();
  else
    m_thread.join();
}

bool NSXPCThumbnails::XPC_Init() { return Open(m_state); }

void NSXPCThumbnails::XPC_ReLoad() {
  // Not for good: if the new connection fails, the next request may still start a service.
  Close(m_state, false);
  XPC_Init();
}

void NSXPCThumbnails::ClearData() { Close(m_state, true); }

std::shared_ptr<ipc::Connection> NSXPCThumbnails::XPC_ConnectionToService() const {
  return m_state->currentConnection();
}

NSFileDataPtr NSXPCThumbnails::XPC_LoadFileData() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->loadFile;
}

bool NSXPCThumbnails::isGenerateThumbnail() const { return XPC_LoadFileData() != nullptr; }

void NSXPCThumbnails::setRequestTimeout(std::chrono::milliseconds timeout) {
  // ServicePreview copies the value before it calls, so a request already waiting keeps its old
  // limit.
  std::lock_guard lock(m_state->mutex);
  m_state->options.requestTimeout = timeout;
}

namespace {

// A reply's picture: plain pixels only, never handed to a decoder here.
QImage ReplyImage(const KeyedArchive& reply) {
  const auto* frame = reply.decodeBytes(thumbnail_key::kImage);
  if (!frame) return {};
  // Both a missing frame and a malformed one give a null image, but only the malformed one is
  // logged.
  std::string why;
  QImage image = ImageFromPixelFrame(*frame, &why);
  if (image.isNull())
    std::fprintf(stderr, "%s: picture refused (%zu bytes): %s\n", kThumbnailServiceName, frame->size(), why.c_str());
  return image;
}

QString ReplyText(const KeyedArchive& reply) {
  return QString::fromStdString(PreviewTextOf(reply.decodeText(thumbnail_key::kText).value_or("")));
}

// Returns true whenever the request is settled, even with an empty answer for a file without a
// usable record. False means the service was lost and `answer` was not called, so the caller must
// clear the busy mark itself.
bool ServicePreview(NSXPCThumbnails::State& state, const NSFileDataPtr& file, const std::string& BSDName,
                    const std::string& RootDir, const std::string& Kind, const std::string& VolumeType,
                    int64_t ScanMode, const NSXPCThumbnails::Answer& answer) {
  // This copy keeps the connection alive through the blocking call, even if ClearData or
  // XPC_ReLoad drops the State's own reference.
  auto connection = state.currentConnection();
  const std::chrono::milliseconds timeout = [&] {
    std::lock_guard lock(state.mutex);
    return state.options.requestTimeout;
  }();
  std::optional<KeyedArchive> reply;
  if (!connection || !file) {
    if (answer) answer(QImage(), QString());
    return true;
  }
  if (const auto& record = file->DeletedFile()) {
    // VolumeType may be empty; the other three are required for a deleted file.
    if (BSDName.empty() || RootDir.empty() || Kind.empty()) {
      if (answer) answer(QImage(), QString());
      return true;
    }
    reply = connection->call("DeleteScanFileThumbnai",
                             DeleteScanFileThumbnaiArgs(*record, BSDName, RootDir, Kind, VolumeType, uint64_t(ScanMode)),
                             timeout);
  } else if (const auto& record = file->DeepScanFile()) {
    reply = connection->call("DeepScanFileThumbnai", DeepScanFileThumbnaiArgs(*record, file->FileName().toStdString()),
                             timeout);
  } else {
    if (answer) answer(QImage(), QString());
    return true;
  }
  if (!reply) {
    // Lost, or no answer in time: a service that hangs is ended like one that died.
    std::fprintf(stderr, "%s: no answer for %s\n", kThumbnailServiceName, file->FileName().toUtf8().constData());
    {
      std::lock_guard lock(state.mutex);
      // XPC_ReLoad may have put a new connection in place during the wait; only the one that
      // failed is dropped.
      if (state.connection == connection) state.connection = nullptr;
    }
    connection->invalidate();
    return false;
  }
  if (answer) answer(ReplyImage(*reply), ReplyText(*reply));
  return true;
}

}  // namespace

bool NSXPCThumbnails::XPC_ThumbnailPreview(const NSFileDataPtr& file, const std::string& BSDName,
                                           const std::string& RootDir, const std::string& Kind,
                                           const std::string& VolumeType, int64_t ScanMode, const Answer& answer) {
  return ServicePreview(*m_state, file, BSDName, RootDir, Kind, VolumeType, ScanMode, answer);
}

void NSXPCThumbnails::ThumbnailPreview(const NSFileDataPtr& file, const std::string& BSDName,
                                       const std::string& RootDir, const std::string& Kind,
                                       const std::string& VolumeType, Handler handler) {
  std::lock_guard lock(m_state->mutex);
  // Test and mark happen under one lock, so of two simultaneous requests only one is accepted. A
  // refused request is dropped without calling its handler.
  if (m_state->loadFile || !file || m_state->quit) return;
  m_state->loadFile = file;
  m_state->jobs.push_back([this_state = m_state, file, BSDName, RootDir, Kind, VolumeType,
                           handler = std::move(handler)] {
    State& state = *this_state;
    auto deliver = [&](const QImage& image, const QString& text) {
      if (handler) handler(file->FileName(), image);
      if (auto show = file->handlerLoadThumbImage()) show(file, image, text);
      // Comes last, so a request made from either receiver above is still refused as busy.
      state.becomeIdle();
    };
    if (state.useService()) {
      bool connected = state.currentConnection() != nullptr;
      bool closed;
      {
        // The lock covers only this read, since Open takes the same mutex.
        std::lock_guard lock(state.mutex);
        closed = state.closed;
      }
      // A service lost earlier is started again for this request.
      if (!connected && !closed) connected = Open(this_state);
      if (connected) {
        // Lost or timed out: no answer; the worker is idle again.
        if (!ServicePreview(state, file, BSDName, RootDir, Kind, VolumeType, file->ScanMode(), deliver))
          state.becomeIdle();
        // A request lost with its service also ends here; it is not tried again in process.
        return;
      }
      // The service cannot be started: texts are made here instead; pictures are
      // decoded by the service alone, so they keep their category icon.
    }
    // Also the path when the service is not wanted. The manager's image is ignored and a null one
    // delivered, so only its text gets through.
    NSFilePreviewManager::shareInstance()->Preview(file, BSDName, RootDir, Kind, VolumeType, file->ScanMode(),
                                                   [&](const QImage&, const QString& text) { deliver(QImage(), text); });
  });
  m_state->cv.notify_all();
}

// An unusable file returns an empty Picture with failure None; the other failure values mean that
// the service was not wanted, could not be started or gave no reply.
NSXPCThumbnails::Picture NSXPCThumbnails::ServicePicture(const Options& options, const NSFileDataPtr& file,
                                                         const std::string& BSDName, const std::string& RootDir,
                                                         const std::string& Kind, const std::string& VolumeType,
                                                         int64_t ScanMode, const PreviewRequest& request) {
  Picture out;
  const bool useService = options.useService ? options.useService()
                                             : Configuration::shareInstance()->isXPCScan() && !isLoadingKextSuccessful();
  if (!useService) {
    out.failure = PictureFailure::ServiceOff;
    return out;
  }
  if (!file || (!file->DeletedFile() && !file->DeepScanFile())) return out;
  if (file->DeletedFile() && (BSDName.empty() || RootDir.empty() || Kind.empty())) return out;
  ipc::Connection::Options connect;
  connect.executableDir = options.executableDir;
  for (const std::string& image : options.namedImages)
    connect.arguments.insert(connect.arguments.end(), {kThumbnailImageOption, image});
  std::string error;
  std::shared_ptr<ipc::Connection> connection =
      ipc::Connection::Connect(kThumbnailServiceName, ThumbnailProtocol(), connect, &error);
  if (!connection) {
    std::fprintf(stderr, "previews: %s\n", error.c_str());
    out.failure = PictureFailure::ServiceUnavailable;
    return out;
  }
  KeyedArchive args;
  const char* message;
  if (const auto& record = file->DeletedFile()) {
    args = DeleteScanFileThumbnaiArgs(*record, BSDName, RootDir, Kind, VolumeType, uint64_t(ScanMode));
    message = "DeleteScanFilePreview";
  } else {
    // The dereference relies on the check above that the file has one of the two records.
    args = DeepScanFileRecordArgs(*file->DeepScanFile());
    message = "DeepScanFilePreview";
  }
  // Must follow the branches, as each assigns args whole and would wipe out anything added
  // earlier.
  AddPreviewArgs(args, request);
  // A larger answer than the picture asked for ends the service unread.
  const std::optional<KeyedArchive> reply =
      connection->call(message, args, options.requestTimeout, PreviewAnswerBound(request));
  // The process serves this one request, so it is ended whether or not a reply came.
  connection->exitService();
  connection->invalidate();
  if (!reply) {
    std::fprintf(stderr, "%s: no preview for %s\n", kThumbnailServiceName, file->FileName().toUtf8().constData());
    out.failure = PictureFailure::ServiceUnavailable;
    return out;
  }
  // A refused picture leaves the image null with failure still None, so callers must check the
  // image as well.
  out.image = ReplyImage(*reply);
  out.text = ReplyText(*reply);
  return out;
}

}  // namespace tovrel
