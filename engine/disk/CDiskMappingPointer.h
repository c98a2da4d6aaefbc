#pragma once
// Read-only window over a raw device or an image file, used by the deep scan, its
// format classes, the preview of carved files and their save.
//
// The window holds W consecutive device bytes (W up to 50 MiB, m_ReadBlockBytes)
// inside a buffer of 2 × W bytes plus a slack area. Users position the reader on an
// absolute device offset and read the bytes in place at m_pBuf + m_CurPos; the
// position on the device is m_Base + m_CurPos. After every successful
// SetDiskPointer m_CurPos is below W / 2, so at least W / 2 bytes of the window (and
// kSlackBytes more) follow the position in memory. Bytes past the device end read as
// zero.
//
// Sources open in this order: the path as the device layer resolves it (an absolute
// path, or a kernel device name under /dev), then the block-reader helper
// (NSKextManager) when it is loaded. A failed read never leaves the previous bytes in
// place: the window is zeroed and ReadFailed() turns true for the reader's life.
//
// A reader made with fillOnDemand reads its windows lazily: a positioning or SwapBuf
// only moves the window, and the bytes of the window (with its slack) are read, in
// pieces of kFillGranule, when Fill asks for them. Such a reader's users call Fill
// before they read bytes at m_pBuf; what they read is the same as with whole windows.
//
// The deep scan's sliding reader reads ahead (StartReadAhead): a reader thread reads
// the device from the first scan position on, in pieces of kPieceBytes into a small
// ring, each byte once, while the scan tests the positions of the pieces already read
// (ScanBytes). Copies of that reader take the bytes the ring holds from memory instead
// of reading them again.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tovrel {

class CDiskMappingPointer {
 public:
  static constexpr int64_t kDefaultWindowBytes = 52428800;      // 0x3200000
  static constexpr int64_t kMaxReadBlockBytes = 134217728;      // bound on a read block size from records
  static constexpr uint32_t kMinScanBlockSize = 512;
  static constexpr uint32_t kMaxScanBlockSize = 1048576;
  // Readable bytes kept after each window (the device bytes that follow it).
  static constexpr int64_t kSlackBytes = 65536;
  // Unit in which a fill-on-demand reader reads its window.
  static constexpr int64_t kFillGranule = 65536;
  // Unit in which a reader that reads ahead reads its windows.
  static constexpr int64_t kPieceBytes = 4194304;
  static constexpr uint32_t kErrorNoSource = 1001;
  static constexpr uint32_t kErrorFirstRead = 0xFFFFFFFFu;  // -1
  // Bytes of one window for a read block size: the most whole read blocks that fit in
  // kDefaultWindowBytes (at least one).
  static int64_t WindowBytesFor(int64_t readBlockSize);

  // path: an absolute path or a kernel device name. start: absolute device offset
  // of the first byte; end: end offset (aligned down to the scan block size, 0 = no
  // end); offset: distance already covered by an interrupted scan, added to the
  // window base; readBlockSize: 0 or the size W is a multiple of; scanBlockSize: a
  // power of two in 512 … 1 MiB. fillOnDemand: read windows lazily (see above).
  CDiskMappingPointer(const char* path, int64_t start, int64_t end, int64_t offset, int64_t readBlockSize,
                      uint32_t scanBlockSize, bool fillOnDemand = false);
  // A second reader over the same opened source with a copy of the current window
  // (of the part read so far, for a fill-on-demand reader, which the copy stays).
  CDiskMappingPointer(const CDiskMappingPointer& other);
  CDiskMappingPointer& operator=(const CDiskMappingPointer&) = delete;
  virtual ~CDiskMappingPointer();

  // Positions on an absolute offset, reading a new window when needed; false when the
  // target lies beyond the device (nothing read, m_SeekPos unchanged).
  bool SetDiskPointer(int64_t target);
  // Positions on origin + n unless that byte is in memory in the unchanged origin
  // window (then false without moving); false also when SetDiskPointer is.
  bool SeekFromOrigin(int64_t n);
  // Returns to the saved origin.
  void AfterSeek();
  // Bytes still guaranteed in memory from m_pBuf + m_CurPos (never negative).
  int64_t GetCurrentPosFromMen();
  // The same for the origin fields.
  int64_t GetoCurrentPosFromMen();
  // Moves the window forward by exactly W, reading into the other buffer half.
  void SwapBuf();

  // Makes bytes [from, to) of the current window (offsets from m_pBuf, bounded by the
  // window and its slack) hold the device's bytes. Nothing to do for a reader that
  // reads whole windows.
  void Fill(int64_t from, int64_t to);
  bool FillsOnDemand() const { return m_bFillOnDemand; }
  // How many times the window was moved or read again: bytes handed out from it before
  // are the device's while this stays the same.
  uint64_t WindowLoads() const { return m_windowLoads; }
  // For a fill-on-demand reader that reads most of its windows, from their start on
  // (the deep scan's readers): back the buffer with large pages, as whole-window
  // readers are; a page fault then serves 2 MiB instead of 4 KiB.
  void AdviseLargePages();
  // For the deep scan's sliding reader: read the device from its position on, ahead of
  // the scan, on a thread of its own, up to device offset `limit` (exclusive), with
  // `overlap` bytes (at most kSlackBytes) readable after every scan position. Stopped
  // by StopReadAhead or the reader's end.
  void StartReadAhead(int64_t limit, int64_t overlap);
  void StopReadAhead();
  // While reading ahead: the bytes at device offset x (a scan position before the
  // limit, never below one asked for before), followed by the overlap; null otherwise.
  const uint8_t* ScanBytes(int64_t x);

  // True once any read of this reader (or of the reader it was copied from, before
  // the copy) has failed; the failed window reads as zeros, never as older bytes.
  bool ReadFailed() const { return m_bReadFailed; }

  // Test hook: when set, the direct open is skipped so sources open only through
  // the block-reader helper.
  static void ForceHelperReadForTesting(bool force);

  int64_t m_StartPoint = 0;
  int64_t m_ScanBlockSize = 0;
  int64_t m_ReadBlockBytes = 0;
  int64_t m_EndPoint = 0;
  bool m_bKextRead = false;
  uint32_t m_nAlignBytes = 0;
  uint32_t m_nError = 0;
  uint8_t* m_pBuf = nullptr;
  int64_t m_CurPos = 0;
  int64_t m_SeekPos = 0;
  int32_t m_fd = -1;
  int64_t m_DiskSize = 0;
  int64_t m_Base = 0;
  bool m_bFirstHalf = true;
  int64_t m_OriginBase = 0;
  int64_t m_OriginPos = 0;
  int64_t m_OriginSeekPos = 0;
  uint8_t* m_pBufBegin = nullptr;

 private:
  struct Source;
  class ReadAhead;

  bool Allocate();
  // Reads W + slack bytes at `base` into `dest`: the count of device bytes delivered
  // (the rest zeroed), or -1 when the read failed (all zeroed, failure recorded).
  int64_t ReadWindow(uint8_t* dest, int64_t base);
  // The same for bytes [from, to) of a window at `base` (into dest + from).
  int64_t ReadSpan(uint8_t* dest, int64_t base, int64_t from, int64_t to);
  // Reads a new window at `base` into m_pBuf: all of it, or (fill on demand) none yet.
  // False when a whole read failed.
  bool LoadWindow(int64_t base);
  void SaveOrigin();
  void ReportReadFailure(const char* what, int64_t base) const;
  void ForgetFilled();
  bool GranuleFilled(int64_t g) const { return (m_filled[size_t(g >> 6)] >> (g & 63)) & 1; }

  std::shared_ptr<Source> m_source;  // shared with copies; closes the descriptor once
  // Hands the buffer back to a small process-wide set of idle buffers (cleared), so
  // that the next reader of that size needs no new allocation.
  struct FreeBuffer {
    FreeBuffer() noexcept : bytes(0) {}
    explicit FreeBuffer(size_t size) noexcept : bytes(size) {}
    size_t bytes;
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, FreeBuffer> m_alloc;
  int64_t m_allocBytes = 0;
  bool m_bReadFailed = false;
  bool m_bFillOnDemand = false;
  uint64_t m_windowLoads = 0;
  std::vector<uint64_t> m_filled;  // fill on demand: granules of the current window read
  std::shared_ptr<ReadAhead> m_readAhead;  // this reader's windows read ahead (see above)
};

}  // namespace tovrel
