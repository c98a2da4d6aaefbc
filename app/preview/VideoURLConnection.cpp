/*
 * Answers byte ranges from a video held in memory, and reads one served file through a shared
 * descriptor. In memory, a request joins a queue; a pass over the queue fills in its content
 * information, appends the bytes at hand and drops it once its range is complete. For a file, the
 * chooser compares the URI's path with the served name, opens the file and wraps the handle in a
 * response that keeps its own offset. SetData() or SetServedFile() has to come first: until then
 * requests stay pending and the chooser returns nullptr.
 */
#include "app/preview/VideoURLConnection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMutexLocker>

#include <algorithm>

namespace tovrel::players {

void VideoURLConnection::SetData(const QByteArray& data) {
  m_VideoData = data;
  m_offset = 0;
  m_downLoadingOffset = uint64_t(data.size());
  m_mimeType = QStringLiteral("video/mp4");
}

QUrl VideoURLConnection::getSchemeVideoURL(const QUrl& url) {
  QUrl streaming(url);
  streaming.setScheme(QStringLiteral("streaming"));
  return streaming;
}

bool VideoURLConnection::shouldWaitForLoadingOfRequestedResource(const VideoLoadingRequestPtr& request) {
  // A null request is not queued, but still sets off a pass over those waiting.
  if (request) m_pendingRequests.push_back(request);
  processPendingRequests();
  return true;
}

void VideoURLConnection::didCancelLoadingRequest(const VideoLoadingRequestPtr& request) {
  std::erase(m_pendingRequests, request);
}

void VideoURLConnection::processPendingRequests() {
  // Finished requests are collected first and erased after the loop, because erasing inside it
  // would invalidate the iterators it runs on.
  std::vector<VideoLoadingRequestPtr> done;
  for (const VideoLoadingRequestPtr& request : m_pendingRequests) {
    if (request->contentInformation) fillInContentInformation(&*request->contentInformation);
    if (LoadingDataForRequest(*request)) {
      request->finished = true;
      done.push_back(request);
    }
  }
  for (const VideoLoadingRequestPtr& request : done) std::erase(m_pendingRequests, request);
}

void VideoURLConnection::fillInContentInformation(VideoLoadingRequest::ContentInformation* information) const {
  // The MIME type's own name stands in for the system's preferred type identifier.
  const QMimeType type = QMimeDatabase().mimeTypeForName(m_mimeType);
  information->contentType = type.isValid() ? type.name() : m_mimeType;
  information->byteRangeAccessSupported = true;
  information->contentLength = m_VideoData.size();
}

bool VideoURLConnection::LoadingDataForRequest(VideoLoadingRequest& request) const {
  int64_t start = request.requestedOffset;
  // Resumes behind the bytes already answered; 0 means that nothing was answered yet.
  if (request.currentOffset != 0) start = request.currentOffset;
  if (m_VideoData.isEmpty() || start < 0 || uint64_t(start) < m_offset) return false;
  const uint64_t end = m_offset + m_downLoadingOffset;
  // Checked before the subtraction below, which would wrap around in unsigned arithmetic. A start
  // equal to the end passes and yields no bytes.
  if (uint64_t(start) > end) return false;
  const uint64_t wanted = uint64_t(std::max<int64_t>(request.requestedLength, 0));
  const uint64_t n = std::min<uint64_t>(wanted, end - uint64_t(start));
  request.respondWithData(m_VideoData.mid(qsizetype(uint64_t(start) - m_offset), qsizetype(n)));
  // With 100 bytes held from offset 0, a first request for 50 bytes at 80 receives 20 and stays
  // pending, since 100 is less than 130; one for 20 bytes at 80 is complete.
  return end >= uint64_t(start) + wanted;
}

struct HTTPFileHandleResponse::Handle {
  int fd = -1;
  // Runs when the last owner lets go, so a response still reading keeps its file open after the
  // chooser has moved to another.
  ~Handle() {
    if (fd >= 0) ::close(fd);
  }
};

std::shared_ptr<HTTPFileHandleResponse::Handle> HTTPFileHandleResponse::OpenHandle(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto handle = std::make_shared<Handle>();
  handle->fd = fd;
  return handle;
}

std::unique_ptr<HTTPFileHandleResponse> HTTPFileHandleResponse::initWithData(std::shared_ptr<Handle> handle) {
  if (!handle || handle->fd < 0) return nullptr;
  std::unique_ptr<HTTPFileHandleResponse> response(new HTTPFileHandleResponse);
  // The length is taken once per response. Moving the shared file position here does not disturb
  // other responses, as they read with pread; a failed seek counts as length 0.
  const off_t end = ::lseek(handle->fd, 0, SEEK_END);
  response->FileLeng = end > 0 ? uint64_t(end) : 0;
  response->m_FileHandle = std::move(handle);
  return response;
}

QByteArray HTTPFileHandleResponse::readDataOfLength(uint64_t length) {
  if (m_offset >= FileLeng) return {};
  // One call returns at most 1 GiB, and pread may deliver less, so callers repeat until isDone().
  // The check above keeps the subtraction from wrapping when setOffset() went past the end.
  const uint64_t n = std::min<uint64_t>({length, FileLeng - m_offset, uint64_t(1) << 30});
  QByteArray bytes(qsizetype(n), Qt::Uninitialized);
  const ssize_t got = ::pread(m_FileHandle->fd, bytes.data(), size_t(n), off_t(m_offset));
  if (got <= 0) return {};
  bytes.truncate(qsizetype(got));
  m_offset += uint64_t(got);
  return bytes;
}

void HTTPFileResponseChooser::SetServedFile(const QString& path) {
  QMutexLocker lock(&m_lock);
  m_servedPath = path;
}

QString HTTPFileResponseChooser::servedURIPath() const {
  QMutexLocker lock(&m_lock);
  return m_servedPath.isEmpty() ? QString() : QLatin1Char('/') + QFileInfo(m_servedPath).fileName();
}

std::unique_ptr<HTTPFileHandleResponse> HTTPFileResponseChooser::httpResponseForMethod(const QString&,
                                                                                        const QString& uri) {
  // servedURIPath() locks m_lock itself, and a QMutex is not recursive by default, so this call
  // has to precede the lock below.
  const QString wanted = servedURIPath();
  if (wanted.isEmpty() || QUrl(uri).path() != wanted) return nullptr;
  QMutexLocker lock(&m_lock);
  struct stat st {};
  // Looked up by path on each matching request, so a removed file is refused even while its handle
  // is open. Directories need the test because a read-only open of one can succeed.
  if (::stat(QFile::encodeName(m_servedPath).constData(), &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;
  // A failed open leaves m_handle null, so the next request tries again.
  if (m_servedPath != m_lastPath || !m_handle) {
    m_lastPath = m_servedPath;
    m_handle = HTTPFileHandleResponse::OpenHandle(m_servedPath);
  }
  return HTTPFileHandleResponse::initWithData(m_handle);
}

}  // namespace tovrel::players
