#pragma once
// Two small servers of a found file's bytes to a media player without a file of its own.
//
// VideoURLConnection answers a player's byte-range requests from a video held in memory
// under the "streaming" scheme. Requests that cannot be answered in full stay pending and
// are served again when the next request arrives. GUI thread only.
//
// HTTPFileHandleResponse streams one file for an embedded HTTP server; a
// HTTPFileResponseChooser answers requests with it. The chooser serves the one file it
// was given and nothing else: the request's URI must name that file and never picks a
// path of its own, so a request cannot reach other files under the server's root.
#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tovrel::players {

// One byte-range request of the player, with what has been answered so far.
struct VideoLoadingRequest {
  // Content information (type, range support, length); absent in data-only requests.
  struct ContentInformation {
    QString contentType;
    bool byteRangeAccessSupported = false;
    int64_t contentLength = 0;
  };
  std::optional<ContentInformation> contentInformation;
  int64_t requestedOffset = 0;
  int64_t requestedLength = 0;
  int64_t currentOffset = 0;  // where the next answered byte goes; 0 until something was answered
  QByteArray received;        // the bytes answered, in order
  bool finished = false;
  void respondWithData(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    if (currentOffset == 0) currentOffset = requestedOffset;
    currentOffset += bytes.size();
    received += bytes;
  }
};
using VideoLoadingRequestPtr = std::shared_ptr<VideoLoadingRequest>;

class VideoURLConnection {
 public:
  VideoURLConnection() = default;

  void SetData(const QByteArray& data);
  const QByteArray& VideoData() const { return m_VideoData; }
  const QString& mimeType() const { return m_mimeType; }
  uint64_t offset() const { return m_offset; }
  uint64_t downLoadingOffset() const { return m_downLoadingOffset; }
  const std::vector<VideoLoadingRequestPtr>& pendingRequests() const { return m_pendingRequests; }

  // The same URL with the scheme "streaming" ("1.mp4" becomes "streaming:1.mp4").
  static QUrl getSchemeVideoURL(const QUrl& url);

  // A new request: it joins the pending ones and all are served. Always YES.
  bool shouldWaitForLoadingOfRequestedResource(const VideoLoadingRequestPtr& request);
  void didCancelLoadingRequest(const VideoLoadingRequestPtr& request);
  void processPendingRequests();
  void fillInContentInformation(VideoLoadingRequest::ContentInformation* information) const;
  // Answers what it can; YES when the request is answered to its requested end.
  bool LoadingDataForRequest(VideoLoadingRequest& request) const;

 private:
  QByteArray m_VideoData;
  QString m_mimeType;
  uint64_t m_offset = 0;
  uint64_t m_downLoadingOffset = 0;
  std::vector<VideoLoadingRequestPtr> m_pendingRequests;
};

// Streams one file through a shared read handle; every read positions the handle itself
// (pread), so responses sharing it do not disturb each other.
class HTTPFileHandleResponse {
 public:
  struct Handle;  // an open read handle on a file
  // nullptr for a null handle.
  static std::unique_ptr<HTTPFileHandleResponse> initWithData(std::shared_ptr<Handle> handle);

  uint64_t contentLength() const { return FileLeng; }
  uint64_t offset() const { return m_offset; }
  void setOffset(uint64_t offset) { m_offset = offset; }
  // Up to `length` bytes from offset(); empty at the end of the file or on a read error.
  QByteArray readDataOfLength(uint64_t length);
  bool isDone() const { return m_offset >= FileLeng; }
  const std::shared_ptr<Handle>& FileHandle() const { return m_FileHandle; }

  // A read handle on `path`, or nullptr when it cannot be opened.
  static std::shared_ptr<Handle> OpenHandle(const QString& path);

 private:
  uint64_t m_offset = 0;
  uint64_t FileLeng = 0;
  std::shared_ptr<Handle> m_FileHandle;
};

class HTTPFileResponseChooser {
 public:
  // The file to serve, and the URI path it is served under ("/" and its file name).
  void SetServedFile(const QString& path);
  QString servedURIPath() const;
  // A response for `uri` (the method is not looked at), or nullptr: for any other URI,
  // when no file was given, or when the file is missing or a directory. All responses
  // share one handle on the file, made once; a new served file replaces it.
  std::unique_ptr<HTTPFileHandleResponse> httpResponseForMethod(const QString& method, const QString& uri);

 private:
  mutable QMutex m_lock;  // a server may call from several connection threads
  QString m_servedPath;
  QString m_lastPath;
  std::shared_ptr<HTTPFileHandleResponse::Handle> m_handle;
};

}  // namespace tovrel::players
