/*
 * Keeps thumbnails in a separate cache process. The connection sits in a State shared with its
 * interruption handler; each request copies the pointer under the mutex and sends without the
 * lock, so a ClearData on another thread cannot destroy the connection in mid-use. Without a
 * connection a lookup reports a miss and a save does nothing.
 */
#include "app/core/NSXPCSnapcellars.h"

#include <cstdio>

#include "services/snapcellar/SnapcellarProtocol.h"
#include "services/thumbnail/PixelFrame.h"

namespace tovrel {

struct NSXPCSnapcellars::State {
  std::filesystem::path executableDir;
  std::mutex mutex;
  std::shared_ptr<ipc::Connection> XPC_ConnectionToService;

  std::shared_ptr<ipc::Connection> connection() {
    std::lock_guard lock(mutex);
    return XPC_ConnectionToService;
  }
};

namespace {

void Close(std::shared_ptr<ipc::Connection> connection) {
  if (!connection) return;
  connection->exitService();
  connection->invalidate();
}

bool Open(const std::shared_ptr<NSXPCSnapcellars::State>& state);

}  // namespace

NSXPCSnapcellars::NSXPCSnapcellars(std::filesystem::path executableDir) : m_state(std::make_shared<State>()) {
  m_state->executableDir = std::move(executableDir);
  XPC_Init();
}

NSXPCSnapcellars::~NSXPCSnapcellars() { ClearData(); }

namespace {

bool Open(const std::shared_ptr<NSXPCSnapcellars::State>& state) {
  ipc::Connection::Options options;
  options.executableDir = state->executableDir;
  // Weak, so that the handler does not keep the State alive: once the State is gone, lock() yields
  // null and no new service is started.
  std::weak_ptr<NSXPCSnapcellars::State> weak = state;
  // The service ended: a new one (with an empty cache) replaces it.
  options.interruptionHandler = [weak] {
    if (auto s = weak.lock()) {
      std::shared_ptr<ipc::Connection> old;
      {
        std::lock_guard lock(s->mutex);
        // Moved out under the lock but invalidated after it: Open below takes the same mutex,
        // which is not recursive.
        old = std::move(s->XPC_ConnectionToService);
      }
      if (old) old->invalidate();
      Open(s);
    }
  };
  std::string error;
  std::shared_ptr<ipc::Connection> connection =
      ipc::Connection::Connect(kSnapcellarServiceName, SnapcellarProtocol(), options, &error);
  if (!connection) {
    std::fprintf(stderr, "thumbnail cache: %s\n", error.c_str());
    return false;
  }
  std::lock_guard lock(state->mutex);
  state->XPC_ConnectionToService = std::move(connection);
  return true;
}

}  // namespace

bool NSXPCSnapcellars::XPC_Init() { return Open(m_state); }

void NSXPCSnapcellars::XPC_ReLoad() {
  ClearData();
  XPC_Init();
}

void NSXPCSnapcellars::ClearData() {
  std::shared_ptr<ipc::Connection> connection;
  {
    std::lock_guard lock(m_state->mutex);
    // The move leaves null behind, so a second ClearData, or the destructor after one, finds
    // nothing to close.
    connection = std::move(m_state->XPC_ConnectionToService);
  }
  Close(std::move(connection));
}

bool NSXPCSnapcellars::isConnected() const { return m_state->connection() != nullptr; }

void NSXPCSnapcellars::CheckSnapcellar(const NSFileDataPtr& file, std::function<void(bool hit)> handler) {
  auto connection = m_state->connection();
  if (!connection || !file) {
    if (handler) handler(false);
    return;
  }
  KeyedArchive args;
  args.encodeObject(kSnapcellarKey, file->FileName().toStdString());
  // Holds the file and the handler by value, since the answer may run after this method has
  // returned.
  auto answer = [file, handler](const KeyedArchive& reply) {
    // Plain pixels, taken without a decoder; a frame that is not well formed is a miss.
    QImage image;
    if (const auto* frame = reply.decodeBytes(kSnapcellarImage)) {
      std::string why;
      image = ImageFromPixelFrame(*frame, &why);
      if (image.isNull()) std::fprintf(stderr, "thumbnail cache: picture refused: %s\n", why.c_str());
    }
    const QString text = QString::fromStdString(reply.decodeText(kSnapcellarText).value_or(""));
    // Text alone is enough for a hit: a refused picture with a text shows a null image and that
    // text, one without a text is a miss.
    const bool hit = !image.isNull() || !text.isEmpty();
    if (hit) {
      if (auto show = file->handlerLoadThumbImage()) show(file, image, text);
    }
    if (handler) handler(hit);
  };
  if (!connection->send("GetSnapcellar", args, answer) && handler) handler(false);
}

void NSXPCSnapcellars::SaveSnapcellar(const QString& key, const QImage& Image) {
  auto connection = m_state->connection();
  if (!connection || key.isEmpty() || Image.isNull()) return;
  auto frame = PixelFrameOf(Image);
  if (frame.empty()) return;
  KeyedArchive args;
  args.encodeObject(kSnapcellarKey, key.toStdString());
  args.encodeBytes(kSnapcellarImage, std::move(frame));
  // The result of send is not looked at, so the caller is not told when a save fails.
  connection->send("SaveSnapcellar", args);
}

}  // namespace tovrel
