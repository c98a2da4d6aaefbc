#pragma once
// Client of the thumbnail cache service com.tovrel.data.Snapcellar: one connection (one
// service process, one cache) from construction until ClearData. Thumbnails are keyed by
// the file's FileName alone.
//
//   NSXPCSnapcellars cache;                        // connects at once
//   cache.CheckSnapcellar(file, [](bool hit) { ... });  // on a hit the file's
//       // handlerLoadThumbImage got the picture first; the answer comes on the
//       // connection's reader thread, or at once (NO) without a connection
//   cache.SaveSnapcellar(file->FileName(), image);
//   cache.ClearData();                             // ends the service and its cache
//
// A lost connection is made again at once. Safe from any thread.
#include <QImage>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "app/core/NSFileData.h"
#include "platform/ipc/Ipc.h"

namespace tovrel {

class NSXPCSnapcellars {
 public:
  // Folder of the service executable; empty = the program's own folder.
  explicit NSXPCSnapcellars(std::filesystem::path executableDir = {});
  ~NSXPCSnapcellars();
  NSXPCSnapcellars(const NSXPCSnapcellars&) = delete;
  NSXPCSnapcellars& operator=(const NSXPCSnapcellars&) = delete;

  void CheckSnapcellar(const NSFileDataPtr& file, std::function<void(bool hit)> handler);
  // Stored only when connected, with a key and an image.
  void SaveSnapcellar(const QString& key, const QImage& Image);

  bool XPC_Init();
  void XPC_ReLoad();
  void ClearData();
  bool isConnected() const;

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace tovrel
