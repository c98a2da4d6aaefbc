#include "engine/disk/CDiskMappingPointer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/disk/EngineLog.h"
#include "engine/disk/NSKextManager.h"
#include "platform/device/Device.h"

namespace tovrel {
namespace {

std::atomic<bool> g_forceHelperRead{false};

bool ValidScanBlockSize(uint32_t b) {
  return b >= CDiskMappingPointer::kMinScanBlockSize && b <= CDiskMappingPointer::kMaxScanBlockSize &&
         (b & (b - 1)) == 0;
}

// The largest multiple of R not above 50 MiB, or R itself when R is larger.
int64_t WindowBytes(int64_t readBlockSize) {
  if (readBlockSize == 0) return CDiskMappingPointer::kDefaultWindowBytes;
  const int64_t q = CDiskMappingPointer::kDefaultWindowBytes / readBlockSize;
  return q <= 0 ? readBlockSize : readBlockSize * q;
}

// a - b without signed overflow (wraps like the unsigned difference).
int64_t WrapSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

int64_t ClampToI64(__int128 v) {
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace

// The opened source, shared by a reader and its copies: the descriptor is closed once,
// when the last of them goes away.
struct CDiskMappingPointer::Source {
  int fd = -1;
  bool helper = false;
  bool sizeKnown = false;
  int64_t blockSize = 0;  // scan block size, validated
  int64_t window = 0;     // W
  std::string name;       // the disk name the helper reads
  // The sliding reader's windows read ahead, while it reads ahead: copies take bytes
  // from it. Set and cleared on the scan's thread, which all users of a source share.
  std::shared_ptr<ReadAhead> readAhead;
  ~Source() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

void AdviseLargePages(uint8_t* p, size_t bytes, bool large);

// Reads n bytes at device offset `at` of a source whose size is `diskSize` (-1: not
// known): the count of device bytes delivered, the rest zeroed; -1 when the read failed
// (then all zeroed).
int64_t ReadDevice(int fd, bool helper, const std::string& name, int64_t diskSize, uint8_t* out, int64_t at,
                   int64_t n) {
  int64_t got = -1;
  if (at >= 0 && n >= 0) {
    if (diskSize >= 0) {
      // Only the device's own bytes; the rest reads as zero.
      const int64_t want = at < diskSize ? std::min(n, diskSize - at) : 0;
      if (want == 0) {
        got = 0;
      } else if (helper) {
        got = ReadKextDisk(name.c_str(), uint64_t(at), uint64_t(want), out) ? want : -1;
      } else {
        got = device::ReadAt(fd, out, uint64_t(want), uint64_t(at));
        if (got >= 0 && got < want) got = -1;  // short inside the device
      }
    } else {
      got = device::ReadAt(fd, out, uint64_t(n), uint64_t(at));
    }
  }
  if (got < 0) {
    std::memset(out, 0, size_t(n));
    return -1;
  }
  std::memset(out + got, 0, size_t(n - got));
  return got;
}

}  // namespace

// The reader thread of the scan's sliding reader. The device from the first scan
// position on is cut into pieces of kPieceBytes; piece n lies in slot n % kSlots of a
// ring, followed by the first `overlap` bytes of piece n + 1 (copied there once piece
// n + 1 is read, so no byte is read twice). The scan takes the pieces in order; the
// thread reads piece n once the scan has left piece n - kSlots, and hands piece n - 1
// over (publishes it) when piece n is read. Published pieces stay in place until the
// scan leaves them.
class CDiskMappingPointer::ReadAhead {
 public:
  static constexpr int64_t kSlots = 4;

  ReadAhead(const Source* source, int64_t first, int64_t limit, int64_t diskSize, int64_t overlap)
      : m_source(source), m_first(first), m_limit(limit), m_diskSize(diskSize), m_overlap(overlap) {
    m_slotBytes = kPieceBytes + m_overlap;
    m_ring.reset(static_cast<uint8_t*>(std::aligned_alloc(size_t(2) << 20, RingBytes())));
    if (m_ring) {
      ::tovrel::AdviseLargePages(m_ring.get(), RingBytes(), true);
      try {
        m_thread = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        m_ring.reset();  // no thread to be had: the scan reads its window itself
      }
    }
  }
  ~ReadAhead() { Stop(); }

  bool Running() const { return m_ring != nullptr; }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  // The bytes at device offset x, with `overlap` bytes readable after them; x never
  // goes back. Null when they will not come (stopped, or beyond the limit).
  const uint8_t* Bytes(int64_t x) {
    if (x < m_first || x >= m_limit) return nullptr;
    const int64_t n = (x - m_first) / kPieceBytes;
    if (n != m_held) {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_scanPiece = n;
      m_changed.notify_all();
      m_changed.wait(lock, [&] { return m_stop || m_published >= n; });
      if (m_published < n) return nullptr;
      m_held = n;
    }
    return Slot(n) + (x - m_first - n * kPieceBytes);
  }

  // Copies device bytes from `at` on while they lie in the pieces from the scan's on,
  // waiting for those the thread will hand over without the scan moving on: the count
  // copied (a prefix of the n asked for).
  int64_t CopyOut(int64_t at, uint8_t* out, int64_t n) {
    int64_t copied = 0;
    while (copied < n && !m_failed.load(std::memory_order_relaxed)) {
      const int64_t p = at + copied;
      if (p < m_first || p >= m_limit) break;
      const int64_t piece = (p - m_first) / kPieceBytes;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (piece < m_scanPiece || piece > m_scanPiece + kSlots - 2) break;
        m_changed.wait(lock, [&] { return m_stop || m_published >= piece; });
        if (m_published < piece) break;
      }
      // A published piece stays in its slot while the scan stands on it or before it,
      // and only the scan's thread, which copies here, moves the scan on.
      const int64_t off = p - m_first - piece * kPieceBytes;
      const int64_t inPiece = std::min(kPieceBytes, m_limit - (m_first + piece * kPieceBytes)) - off;
      const int64_t m = std::min(n - copied, inPiece);
      if (m <= 0) break;
      std::memcpy(out + copied, Slot(piece) + off, size_t(m));
      copied += m;
    }
    return copied;
  }

  bool Failed() const { return m_failed.load(std::memory_order_relaxed); }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  size_t RingBytes() const { return size_t((kSlots * m_slotBytes + (int64_t(2) << 20) - 1) & ~((int64_t(2) << 20) - 1)); }
  uint8_t* Slot(int64_t n) const { return m_ring.get() + (n % kSlots) * m_slotBytes; }

  void Publish(int64_t n) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_published = n;
    }
    m_changed.notify_all();
  }

  void Run() {
    int64_t n = 0;
    for (;; ++n) {
      int64_t start;
      if (__builtin_mul_overflow(n, kPieceBytes, &start) || __builtin_add_overflow(m_first, start, &start) ||
          start >= m_limit)
        break;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stop || m_scanPiece > n - kSlots; });
        if (m_stop) return;
      }
      const int64_t length = std::min(kPieceBytes, m_limit - start);
      uint8_t* slot = Slot(n);
      if (ReadDevice(m_source->fd, m_source->helper, m_source->name, m_source->sizeKnown ? m_diskSize : -1, slot, start,
                     length) < 0 &&
          !m_failed.exchange(true))
        EngineLog("【日志】读取磁盘数据失败 - read ahead: [m_Base：%lld] [%lld bytes]\n", (long long)start,
                  (long long)length);
      // Past the limit nothing is read; the scan never looks there.
      std::memset(slot + length, 0, size_t(m_slotBytes - length));
      if (n > 0) {
        std::memcpy(Slot(n - 1) + kPieceBytes, slot, size_t(std::min(m_overlap, length)));
        Publish(n - 1);
      }
    }
    if (n > 0) Publish(n - 1);
  }

  const Source* const m_source;  // outlives the thread: the owning reader stops it first
  const int64_t m_first, m_limit, m_diskSize, m_overlap;
  int64_t m_slotBytes = 0;
  std::unique_ptr<uint8_t, Free> m_ring;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int64_t m_scanPiece = 0;   // the piece the scan stands on
  int64_t m_held = -1;       // the piece the scan was handed last (its thread only)
  int64_t m_published = -1;  // the last piece handed over
  bool m_stop = false;
  std::atomic<bool> m_failed{false};
  std::thread m_thread;
};

int64_t CDiskMappingPointer::WindowBytesFor(int64_t readBlockSize) { return WindowBytes(readBlockSize); }

void CDiskMappingPointer::ForceHelperReadForTesting(bool force) { g_forceHelperRead = force; }

CDiskMappingPointer::CDiskMappingPointer(const char* path, int64_t start, int64_t end, int64_t offset,
                                         int64_t readBlockSize, uint32_t scanBlockSize, bool fillOnDemand) {
  m_bFillOnDemand = fillOnDemand;
  m_StartPoint = start;
  m_ScanBlockSize = scanBlockSize;
  m_nAlignBytes = scanBlockSize;
  // Block sizes come from scan records and peers: refuse what would misalign or
  // overflow the window arithmetic, or ask for a huge buffer.
  const bool sizesValid =
      ValidScanBlockSize(scanBlockSize) && readBlockSize >= 0 && readBlockSize <= kMaxReadBlockBytes;
  const int64_t B = sizesValid ? int64_t(scanBlockSize) : 1;
  m_EndPoint = end - end % B;
  if (!sizesValid || path == nullptr) {
    m_nError = kErrorNoSource;
    return;
  }

  bool positioned = start >= 0;
  m_Base = start - start % B;
  m_CurPos = start % B;
  if (offset > 0 && __builtin_add_overflow(m_Base, offset, &m_Base)) positioned = false;
  m_ReadBlockBytes = WindowBytes(readBlockSize);

  auto source = std::make_shared<Source>();
  source->blockSize = B;
  source->window = m_ReadBlockBytes;
  int fd = g_forceHelperRead ? -1 : device::OpenReadOnly(path);
  if (fd >= 0) {
    source->fd = fd;
    if (auto g = device::QueryGeometry(fd)) {
      source->sizeKnown = true;
      m_DiskSize = static_cast<int64_t>(std::min<uint64_t>(g->size, std::numeric_limits<int64_t>::max()));
    }
  } else {
    uint64_t size = isLoadingKextSuccessful() ? OpenKextDisk(path) : 0;
    if (size == 0) {
      m_nError = kErrorNoSource;
      return;
    }
    source->helper = true;
    source->sizeKnown = true;
    source->name = path;
    m_DiskSize = static_cast<int64_t>(std::min<uint64_t>(size, std::numeric_limits<int64_t>::max()));
  }
  m_source = std::move(source);
  m_fd = m_source->fd;
  m_bKextRead = m_source->helper;
  if (!Allocate()) {
    m_source.reset();
    m_fd = -1;
    m_bKextRead = false;
    m_nError = kErrorNoSource;
    return;
  }
  m_nError = 0;

  // The first read: the whole window, or (fill on demand) its first granule, which
  // tells the same: whether anything is there.
  auto FirstRead = [this](int64_t base) -> int64_t {
    if (!m_bFillOnDemand) return ReadWindow(m_pBuf, base);
    ForgetFilled();
    m_filled[0] |= 1;
    return ReadSpan(m_pBuf, base, 0, std::min(kFillGranule, m_source->window + kSlackBytes));
  };
  // A first position outside the device is a failed positioning, like a failed read.
  if (m_source->sizeKnown && m_Base > m_DiskSize) positioned = false;
  if (!positioned) {
    EngineLog("【日志】[read] 磁盘数据读取失败！: first position outside the source\n");
    m_bReadFailed = true;
    m_nError = kErrorFirstRead;
  } else if (FirstRead(m_Base) <= 0) {
    // Nothing at the base: try once more at the window-aligned offset before it.
    const int64_t aligned = m_Base - m_Base % m_ReadBlockBytes;
    m_bReadFailed = false;
    if (FirstRead(aligned) < 0) {
      EngineLog("【日志】[read] 磁盘数据读取失败！: %s\n", std::strerror(errno));
      m_nError = kErrorFirstRead;
    } else if (aligned < m_Base) {
      m_CurPos += m_Base - aligned;
      m_Base = aligned;
    }
  }
  m_bFirstHalf = true;
  SaveOrigin();
}

CDiskMappingPointer::CDiskMappingPointer(const CDiskMappingPointer& other)
    : m_StartPoint(other.m_StartPoint),
      m_ScanBlockSize(other.m_ScanBlockSize),
      m_ReadBlockBytes(other.m_ReadBlockBytes),
      m_EndPoint(other.m_EndPoint),
      m_bKextRead(other.m_bKextRead),
      m_nAlignBytes(other.m_nAlignBytes),
      m_CurPos(other.m_CurPos),
      m_SeekPos(other.m_SeekPos),
      m_fd(other.m_fd),
      m_DiskSize(other.m_DiskSize),
      m_Base(other.m_Base),
      m_source(other.m_source),
      m_bReadFailed(other.m_bReadFailed),
      m_bFillOnDemand(other.m_bFillOnDemand) {
  if (!m_source || !other.m_alloc || !Allocate()) {
    m_nError = kErrorNoSource;
    return;
  }
  // Copy the current window and its slack (the part read so far, when filled on
  // demand), when the source's window lies in its buffer.
  const int64_t len = m_source->window + kSlackBytes;
  const uint8_t* from = other.m_pBuf;
  const uint8_t* begin = other.m_alloc.get();
  const bool inside = from >= begin && from - begin <= other.m_allocBytes - len;
  if (!m_bFillOnDemand) {
    if (inside) std::memcpy(m_pBuf, from, size_t(len));
    else m_bReadFailed = true;
  } else if (inside && !other.m_readAhead && other.m_filled.size() == m_filled.size()) {
    const int64_t granules = (len + kFillGranule - 1) / kFillGranule;
    for (int64_t g = 0; g < granules;) {
      if (!other.GranuleFilled(g)) {
        ++g;
        continue;
      }
      int64_t run = g;
      while (run < granules && other.GranuleFilled(run)) ++run;
      const int64_t lo = g * kFillGranule, hi = std::min(run * kFillGranule, len);
      std::memcpy(m_pBuf + lo, from + lo, size_t(hi - lo));
      g = run;
    }
    m_filled = other.m_filled;
  }
  m_nError = 0;
  m_bFirstHalf = true;
  SaveOrigin();
}

CDiskMappingPointer::~CDiskMappingPointer() {
  StopReadAhead();
  m_source.reset();
  m_fd = -1;
  m_pBuf = nullptr;
  m_pBufBegin = nullptr;
}

namespace {

// Buffers of readers that went away, kept for the next readers (a scan makes two, the
// save and the preview of a carved file one each). They hold no memory while idle.
constexpr size_t kIdleBuffers = 4;

struct IdleBuffers {
  std::mutex mutex;
  std::vector<std::pair<uint8_t*, size_t>> list;
};

IdleBuffers& Idle() {
  static auto* idle = new IdleBuffers;  // never destroyed: readers may outlive statics
  return *idle;
}

// A zero-filled buffer of `bytes`: the idle one of that size given back last, or a new one.
uint8_t* TakeBuffer(size_t bytes) {
  {
    IdleBuffers& idle = Idle();
    std::lock_guard<std::mutex> lock(idle.mutex);
    for (auto it = idle.list.rbegin(); it != idle.list.rend(); ++it) {  // the latest first
      if (it->second != bytes) continue;
      uint8_t* p = it->first;
      idle.list.erase(std::next(it).base());
      return p;
    }
  }
  // calloc leaves the untouched parts to the kernel's zero pages.
  return static_cast<uint8_t*>(std::calloc(bytes, 1));
}

// Large pages for a buffer whose windows are read whole: a window then takes a few
// dozen page faults instead of thousands, and far fewer TLB misses. A buffer read in
// scattered granules keeps small pages (a large page is cleared whole at its first touch).
void AdviseLargePages(uint8_t* p, size_t bytes, bool large) {
  constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t from = (at + kLargePage - 1) & ~(kLargePage - 1), to = (at + bytes) & ~(kLargePage - 1);
  if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, large ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
}

void GiveBuffer(uint8_t* p, size_t bytes) {
  if (!p) return;
  // Back to zeros: whole pages return to the kernel (they read as zeros when touched
  // again), the partial pages at the ends are cleared.
  const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t from = (at + page - 1) & ~(page - 1), to = (at + bytes) & ~(page - 1);
  if (page == 0 || from >= to || ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) != 0) {
    std::free(p);
    return;
  }
  std::memset(p, 0, from - at);
  std::memset(reinterpret_cast<void*>(to), 0, at + bytes - to);
  IdleBuffers& idle = Idle();
  {
    std::lock_guard<std::mutex> lock(idle.mutex);
    if (idle.list.size() < kIdleBuffers) {
      idle.list.emplace_back(p, bytes);
      return;
    }
  }
  std::free(p);
}

}  // namespace

void CDiskMappingPointer::FreeBuffer::operator()(uint8_t* p) const { GiveBuffer(p, bytes); }

bool CDiskMappingPointer::Allocate() {
  const int64_t bytes = 2 * m_source->window + kSlackBytes;
  m_alloc = std::unique_ptr<uint8_t, FreeBuffer>(TakeBuffer(size_t(bytes)), FreeBuffer{size_t(bytes)});
  if (!m_alloc) return false;
  ::tovrel::AdviseLargePages(m_alloc.get(), size_t(bytes), !m_bFillOnDemand);
  m_allocBytes = bytes;
  m_pBuf = m_alloc.get();
  m_pBufBegin = m_pBuf;
  if (m_bFillOnDemand) {
    const int64_t granules = (m_source->window + kSlackBytes + kFillGranule - 1) / kFillGranule;
    m_filled.assign(size_t((granules + 63) / 64), 0);
  }
  return true;
}

void CDiskMappingPointer::AdviseLargePages() {
  if (m_alloc) ::tovrel::AdviseLargePages(m_alloc.get(), size_t(m_allocBytes), true);
}

void CDiskMappingPointer::ForgetFilled() { std::fill(m_filled.begin(), m_filled.end(), 0); }

void CDiskMappingPointer::SaveOrigin() {
  m_OriginBase = m_Base;
  m_OriginPos = m_CurPos;
  m_OriginSeekPos = m_SeekPos;
}

int64_t CDiskMappingPointer::ReadWindow(uint8_t* dest, int64_t base) {
  return ReadSpan(dest, base, 0, m_source->window + kSlackBytes);
}

int64_t CDiskMappingPointer::ReadSpan(uint8_t* dest, int64_t base, int64_t from, int64_t to) {
  const int64_t len = m_source->window + kSlackBytes;
  uint8_t* begin = m_alloc.get();
  // Users may move m_pBuf; never read outside the buffer.
  if (dest < begin || dest - begin > m_allocBytes - len || from < 0 || from > to || to > len) {
    m_bReadFailed = true;
    return -1;
  }
  uint8_t* out = dest + from;
  const int64_t n = to - from;
  int64_t at;
  if (base < 0 || __builtin_add_overflow(base, from, &at)) {
    std::memset(out, 0, size_t(n));
    m_bReadFailed = true;
    return -1;
  }
  // Bytes the scan's sliding reader holds already are taken from its memory.
  int64_t copied = 0;
  if (m_source->readAhead && m_source->sizeKnown && !m_readAhead) {
    const int64_t inDevice = at < m_DiskSize ? std::min(n, m_DiskSize - at) : 0;
    copied = m_source->readAhead->CopyOut(at, out, inDevice);
  }
  const int64_t got = ReadDevice(m_source->fd, m_source->helper, m_source->name, m_source->sizeKnown ? m_DiskSize : -1,
                                 out + copied, at + copied, n - copied);
  if (got < 0) {
    std::memset(out, 0, size_t(n));
    m_bReadFailed = true;
    return -1;
  }
  return copied + got;
}

void CDiskMappingPointer::ReportReadFailure(const char* what, int64_t base) const {
  if (m_source->helper)
    EngineLog("【日志】%s - ReadKextDisk: [m_Base：%lld] [m_ReadBlockBytes:%lld]\n", what, (long long)base,
              (long long)m_source->window);
  else
    EngineLog("open: %s\n", std::strerror(errno));
}

bool CDiskMappingPointer::LoadWindow(int64_t base) {
  ++m_windowLoads;
  if (m_bFillOnDemand) {
    ForgetFilled();
    return true;
  }
  return ReadWindow(m_pBuf, base) >= 0;
}

void CDiskMappingPointer::Fill(int64_t from, int64_t to) {
  if (!m_bFillOnDemand || !m_source || !m_alloc || m_pBuf == nullptr) return;
  const int64_t len = m_source->window + kSlackBytes;

  from = std::max<int64_t>(from, 0);
  to = std::min(to, len);
  if (from >= to) return;
  int64_t g = from / kFillGranule;
  const int64_t gEnd = (to + kFillGranule - 1) / kFillGranule;
  while (g < gEnd) {
    if (GranuleFilled(g)) {
      ++g;
      continue;
    }
    // One read for each run of granules not read yet.
    int64_t run = g;
    while (run < gEnd && !GranuleFilled(run)) {
      m_filled[size_t(run >> 6)] |= uint64_t(1) << (run & 63);
      ++run;
    }
    if (ReadSpan(m_pBuf, m_Base, g * kFillGranule, std::min(run * kFillGranule, len)) < 0)
      ReportReadFailure("读取磁盘数据失败", m_Base);
    g = run;
  }
}

bool CDiskMappingPointer::SetDiskPointer(int64_t target) {
  if (!m_source || !m_alloc || m_nError != 0) return false;
  if (target > m_DiskSize || target < 0) {
    m_CurPos = WrapSub(target, m_Base);
    return false;
  }
  const int64_t B = m_source->blockSize;
  const int64_t half = m_source->window / 2;
  const int64_t aligned = target - target % B;
  if (aligned < m_Base || aligned - m_Base > half - B || m_CurPos >= half) {
    m_Base = aligned;
    m_CurPos = target - aligned;
    if (!LoadWindow(aligned)) ReportReadFailure("读取磁盘数据失败", m_Base);
  } else {
    m_CurPos = target - m_Base;
  }
  m_SeekPos = m_CurPos;
  return true;
}

bool CDiskMappingPointer::SeekFromOrigin(int64_t n) {
  if (!m_source) return false;
  int64_t p, target;
  if (__builtin_add_overflow(n, m_OriginPos, &p)) return false;
  if (p < m_source->window / 2 && m_Base == m_OriginBase) return false;
  if (__builtin_add_overflow(m_OriginBase, p, &target)) return false;
  return SetDiskPointer(target);
}

void CDiskMappingPointer::AfterSeek() {
  if (m_source && m_alloc && m_Base != m_OriginBase && !LoadWindow(m_OriginBase))
    ReportReadFailure("读取磁盘数据失败", m_OriginBase);
  m_Base = m_OriginBase;
  m_CurPos = m_OriginPos;
  m_SeekPos = m_OriginSeekPos;
}

int64_t CDiskMappingPointer::GetCurrentPosFromMen() {
  const int64_t half = m_source ? m_source->window / 2 : m_ReadBlockBytes / 2;
  const int64_t v = ClampToI64(__int128(half) - m_CurPos + m_SeekPos);
  return v > 0 ? v : 0;
}

int64_t CDiskMappingPointer::GetoCurrentPosFromMen() {
  const int64_t half = m_source ? m_source->window / 2 : m_ReadBlockBytes / 2;
  const int64_t v = ClampToI64(__int128(half) - m_OriginPos + m_OriginSeekPos);
  return v > 0 ? v : 0;
}

void CDiskMappingPointer::SwapBuf() {
  if (!m_source || !m_alloc) return;
  const int64_t W = m_source->window;
  m_pBuf = m_alloc.get() + (m_bFirstHalf ? W : 0);
  if (__builtin_add_overflow(m_Base, W, &m_Base)) m_Base = std::numeric_limits<int64_t>::max();
  if (!LoadWindow(m_Base)) ReportReadFailure("读取磁盘数据", m_Base);
  m_bFirstHalf = !m_bFirstHalf;
}

void CDiskMappingPointer::StartReadAhead(int64_t limit, int64_t overlap) {
  if (!m_source || m_readAhead || m_nError != 0 || overlap < 0 || overlap > kSlackBytes) return;
  int64_t first;
  if (__builtin_add_overflow(m_Base, m_CurPos, &first) || first < 0) return;
  auto ahead = std::make_shared<ReadAhead>(m_source.get(), first, limit, m_DiskSize, overlap);
  if (!ahead->Running()) return;
  m_readAhead = std::move(ahead);
  m_source->readAhead = m_readAhead;
}

const uint8_t* CDiskMappingPointer::ScanBytes(int64_t x) { return m_readAhead ? m_readAhead->Bytes(x) : nullptr; }

void CDiskMappingPointer::StopReadAhead() {
  if (!m_readAhead) return;
  m_readAhead->Stop();
  if (m_readAhead->Failed()) m_bReadFailed = true;
  if (m_source && m_source->readAhead == m_readAhead) m_source->readAhead.reset();
  m_readAhead.reset();
}

}  // namespace tovrel
