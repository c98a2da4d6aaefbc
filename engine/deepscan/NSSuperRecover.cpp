#include "engine/deepscan/NSSuperRecover.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "engine/deepscan/CFileOtherSupport.h"
#include "engine/deepscan/FileCursor.h"
#include "engine/disk/CDiskMappingPointer.h"

namespace tovrel {

NSSuperRecover::NSSuperRecover() = default;

NSSuperRecover::~NSSuperRecover() {
  uninitFileSupport();
  clear();
}

void NSSuperRecover::initFileSupport(const std::optional<std::vector<std::string>>& identifiers) {
  for (auto& support : MakeFormatClasses()) {
    if (auto* carving = dynamic_cast<CFileOtherSupport*>(support.get())) carving->LoadingFile();
    addFileSupport(std::move(support), identifiers);
  }
}

bool NSSuperRecover::extnameIsSupport(CFileSupport& support,
                                      const std::optional<std::vector<std::string>>& identifiers) {
  if (!identifiers) return true;
  char format[21] = {};
  support.GetSupportFormat(format);
  const std::string id(format, strnlen(format, sizeof format));
  return std::find(identifiers->begin(), identifiers->end(), id) != identifiers->end();
}

void NSSuperRecover::addFileSupport(CFileSupportPtr support,
                                    const std::optional<std::vector<std::string>>& identifiers) {
  if (!support || !extnameIsSupport(*support, identifiers)) return;  // destroyed here
  m_FileInfo.push_back(std::move(support));
  CFileSupport& kept = *m_FileInfo.back();
  if (kept.HasContentTest()) {
    m_ContentTests.push_back({m_FileInfo.size() - 1, size_t(std::max<int64_t>(kept.ContentTestReadable(), 0))});
    m_LookAhead = std::max(m_LookAhead, int64_t(m_ContentTests.back().readable));
  }
  if (!kept.IsFileSign()) return;
  SUPERREC_SIMPLETYPE sign;
  std::memset(&sign, 0, sizeof sign);
  if (kept.GetFileSign(&sign) && sign.SignLength >= 0 && sign.SignLength < 256)
    m_SigTree.AddTreeTrunk(sign, int32_t(m_FileInfo.size() - 1));
}

void NSSuperRecover::uninitFileSupport() {
  m_ContentTests.clear();
  m_LookAhead = kScanLookAhead;
  m_FileInfo.clear();
}

void NSSuperRecover::clear() {
  ClearLostFileList();
  m_SigTree.Clear();
}

std::vector<std::string> NSSuperRecover::getSupportFileExtension() {
  std::vector<std::string> out;
  for (auto& support : m_FileInfo) {
    char format[21] = {};
    support->GetSupportFormat(format);
    out.emplace_back(format, strnlen(format, sizeof format));
  }
  return out;
}

void NSSuperRecover::SetFileSizeLimits(bool on, int64_t minSize, int64_t maxSize) {
  m_bLimitFileSize = on;
  m_MinFileSize = minSize;
  m_MaxFileSize = maxSize;
}

bool NSSuperRecover::WithinSizeLimits(int64_t size) const {
  return !m_bLimitFileSize || (m_MinFileSize <= size && size <= m_MaxFileSize);
}

void NSSuperRecover::Pause() {
  m_pauseGate.Hold([this] { return isPause(); }, [this] { return isStop(); });
}

int32_t NSSuperRecover::FastGetSpecFileExt(const uint8_t* bytes, size_t length, char* ReturnExtname,
                                           int64_t position) {
  const int32_t id = m_SigTree.SearchFileSig(bytes, length);
  if (id != -1 && id >= 0 && size_t(id) < m_FileInfo.size()) {
    if (ReturnExtname) m_FileInfo[size_t(id)]->GetSupportFormat(ReturnExtname);
    return id;
  }
  // Content tests read up to their guaranteed span; a position with less in memory
  // is left to the signature tree alone.
  if (length < size_t(CFileSupport::kContentTestBytes)) return -1;
  // Classes without a content test would answer no: only the others are asked.
  for (const ContentTest& test : m_ContentTests) {
    const size_t i = test.index;
    if (length < test.readable) continue;
    if (m_FileInfo[i]->GetComplexFileTypeAt(bytes, position)) {
      if (ReturnExtname) m_FileInfo[i]->GetSupportFormat(ReturnExtname);
      return int32_t(i);
    }
  }
  return -1;
}

bool NSSuperRecover::DataOffsetCorrect(StorageData& candidate) {
  if (std::strncmp(candidate.ExtName, "iso", 3) != 0) return false;
  int64_t p;
  if (__builtin_add_overflow(candidate.Base, candidate.Offset, &p) || p < kIsoDescriptorOffset) return false;
  candidate.Base = p - kIsoDescriptorOffset;
  candidate.Offset = 0;
  return true;
}

std::pair<int64_t, int64_t> NSSuperRecover::ScanRange(int64_t start, int64_t end, int64_t scanBlock) {
  if (scanBlock <= 0) return {start, end};
  if (start > 0) start -= start % scanBlock;
  if (end > 0 && end % scanBlock != 0) {
    const int64_t down = end - end % scanBlock;
    end = down <= INT64_MAX - scanBlock ? down + scanBlock : down;
  }
  return {start, end};
}

void NSSuperRecover::DeepScan(const std::string& path, int64_t SPoint, int64_t EPoint, int64_t offset) {
  m_strScanPath = path;
  // Block sizes the reader cannot use make it refuse the source (error 1001).
  const uint32_t scanBlock = m_nScanBlockSize > 0 ? uint32_t(m_nScanBlockSize) : 0;
  // Files start on the device's blocks: positions between them would find none.
  std::tie(SPoint, EPoint) = ScanRange(SPoint, EPoint, scanBlock);
  // Both readers read only the bytes the scan and the classes look at.
  CDiskMappingPointer reader(path.c_str(), SPoint, EPoint, offset, m_nReadBlockBytes, scanBlock,
                             /*fillOnDemand=*/true);
  if (reader.m_nError != 0 || reader.m_DiskSize == 0) {
    if (m_delegate) m_delegate->ScanFailure(std::string(kScanFailureNoAccess));
    return;
  }
  reader.AdviseLargePages();  // every window of it is read
  setIsSearching(true);
  m_globalcount = m_globalbegin = reader.m_Base + reader.m_CurPos;
  reader.m_bFirstHalf = true;
  reader.m_pBufBegin = reader.m_pBuf;
  m_lScanAllSize = uint64_t(reader.m_DiskSize);
  m_lCurrScanSize = 0;
  for (auto& support : m_FileInfo) support->ScanStarting(reader);
  {
    CDiskMappingPointer second(reader);
    second.AdviseLargePages();  // its windows are read from their start on, candidate after candidate
    // The scan's bytes are read ahead on a thread of its own, up to the bytes the last
    // position's tests look at; the copies (the candidates' readers) take from them.
    int64_t last = reader.m_DiskSize;
    if (reader.m_EndPoint != 0) last = std::min(last, reader.m_EndPoint);
    int64_t limit;
    if (__builtin_add_overflow(last, 1 + m_LookAhead, &limit)) limit = INT64_MAX;
    reader.StartReadAhead(limit, m_LookAhead);
    m_analysisReader = &second;
    while (!isStop()) {
      int64_t position;
      if (__builtin_add_overflow(reader.m_Base, reader.m_CurPos, &position)) break;
      if (position > reader.m_DiskSize) break;
      if (reader.m_EndPoint != 0 && position > reader.m_EndPoint) break;
      Pause();
      // Thumbnails being made have the disk for a while; a stop or a pause ends the wait.
      if (isGenerateThumbnail()) m_pauseGate.WaitFor(kThumbnailWait, [&] { return isStop(); });
      reader.m_OriginBase = reader.m_Base;
      reader.m_OriginPos = reader.m_CurPos;
      reader.m_OriginSeekPos = reader.m_SeekPos;
      SearchFile(reader);
      AnalysisFile(second);
      reader.SwapBuf();
    }
    m_analysisReader = nullptr;
    reader.StopReadAhead();
    reader.m_bFirstHalf = true;
    reader.m_pBuf = reader.m_pBufBegin;
    ClearLostFileList();
    setIsSearching(false);
  }
  for (auto& support : m_FileInfo) support->ScanEnded();
  if (m_delegate) m_delegate->ScanComplete();
}

void NSSuperRecover::SearchFile(CDiskMappingPointer& reader) {
  const int64_t S = m_nScanBlockSize;
  const int64_t W = reader.m_ReadBlockBytes;
  const int64_t end = reader.m_EndPoint != 0 ? reader.m_EndPoint : reader.m_DiskSize;
  const int64_t x0 = reader.m_OriginBase + reader.m_OriginPos;
  // The window is read just ahead of the scan positions, a piece at a time, so that the
  // positions are tested while their bytes are still in the cache.
  const ByteReader window = WindowView(reader);
  const int64_t windowAt = reader.m_CurPos;
  size_t filled = 0;
  // Nothing past the last position scanned is read (the device's or the range's end).
  int64_t last = reader.m_DiskSize - x0;
  if (reader.m_EndPoint != 0) last = std::min(last, reader.m_EndPoint - x0);
  const size_t fillEnd = last < 0                              ? 0
                        : uint64_t(last) >= window.size()       ? window.size()
                                                                : std::min(window.size(), size_t(last) + 1 + size_t(m_LookAhead));
  const int64_t progressStep = int64_t(kProgressEveryBlocks) * S;
  int64_t nextProgress = 0;
  // The first piece boundary of the read-ahead after the window's first position.
  constexpr int64_t kPiece = CDiskMappingPointer::kPieceBytes;
  int64_t nextPiece = x0 - m_globalbegin < 0 ? m_globalbegin : x0 + kPiece - (x0 - m_globalbegin) % kPiece;
  char scratch[21];
  for (int64_t c = 0; S > 0 && c < W; c += S) {
    Pause();
    if (isStop()) break;
    const int64_t x = x0 + c;
    if (x > reader.m_DiskSize) break;
    if (reader.m_EndPoint != 0 && x > reader.m_EndPoint) break;
    if (c == nextProgress) {  // c runs through the multiples of S: every 40th
      nextProgress += progressStep;
      if (m_delegate)
        m_delegate->ScanProgress(uint64_t(x - reader.m_StartPoint), uint64_t(end - reader.m_StartPoint), std::nullopt);
    }
    // Before the positions leave a piece, its candidates are examined: their bytes are
    // still read ahead.
    if (x >= nextPiece) {
      nextPiece += kPiece;
      if (m_analysisReader && !m_LostFileList.empty()) {
        AnalysisFile(*m_analysisReader);
        if (isStop()) break;
      }
    }
    // The window's bytes from this position on (the slack covers the last positions);
    // the tests read at most m_LookAhead of them.
    if (uint64_t(c) >= window.size()) break;
    const size_t avail = window.size() - size_t(c);
    const uint8_t* at = reader.ScanBytes(x);
    if (at == nullptr) {  // not read ahead: read the window just ahead of the positions
      at = window.data() + c;
      const size_t look = std::min<size_t>(avail, size_t(m_LookAhead));
      if (size_t(c) + look > filled) {
        filled = std::max(size_t(c) + look, std::min(fillEnd, size_t(c) + look + size_t(kScanFillBytes)));
        reader.Fill(windowAt + c, windowAt + int64_t(filled));
      }
    }
    const int32_t index = FastGetSpecFileExt(at, avail, scratch, x);
    if (index != -1) {
      StorageData candidate;
      candidate.SupportIndex = index;
      candidate.Base = m_globalcount;
      candidate.Offset = c;
      CFileSupport& support = *m_FileInfo[size_t(index)];
      if (support.IsFileSizeAtOnce() && avail >= size_t(CFileSupport::kSizeAtOnceBytes))
        candidate.FileSize = support.GetFileSizeAtOnce(const_cast<uint8_t*>(at));
      m_LostFileList.push_back(candidate);
    }
    m_lCurrScanSize += uint64_t(S);
  }
  m_globalcount += W;
}

bool NSSuperRecover::DeepAnalysisFile(CDiskMappingPointer& reader, int32_t FileSigID, SUPERREC_FILEINFO* info) {
  if (FileSigID < 0 || size_t(FileSigID) >= m_FileInfo.size()) return false;
  return m_FileInfo[size_t(FileSigID)]->GetRawFileInfo(reader, info);
}

void NSSuperRecover::AnalysisFile(CDiskMappingPointer& reader) {
  while (!m_LostFileList.empty()) {
    Pause();
    if (isStop()) return;  // the rest stay until the scan clears the list
    StorageData& candidate = m_LostFileList.front();
    int64_t at;
    bool keep = !__builtin_add_overflow(candidate.Base, candidate.Offset, &at) && reader.SetDiskPointer(at);
    SUPERREC_FILEINFO info;
    if (keep) {
      std::memset(&info, 0, sizeof info);
      info.InfoSize = uint8_t(sizeof info);
      keep = DeepAnalysisFile(reader, candidate.SupportIndex, &info);
    }
    if (keep) {
      if (info.Flags & kInfoFileSize) candidate.FileSize = info.FileSize;
      if (info.Flags & kInfoExtName) {
        std::memcpy(candidate.ExtName, info.ExtName, sizeof candidate.ExtName);
        candidate.ExtName[sizeof candidate.ExtName - 1] = 0;
      }
      if (info.Flags & kInfoDescription) {
        std::memcpy(candidate.Description, info.Description, sizeof candidate.Description);
        candidate.Description[sizeof candidate.Description - 1] = 0;
      }
      if (info.Flags & kInfoIsIntact) candidate.IsIntact = info.IsIntact;
      if ((info.Flags & kInfoIsIntact) && candidate.IsIntact && WithinSizeLimits(candidate.FileSize)) {
        DataOffsetCorrect(candidate);
        auto model = std::make_shared<NSDeepScanFileModel>();
        model->setBase(uint64_t(candidate.Base));
        model->setOffset(uint64_t(candidate.Offset));
        model->setFileSize(uint64_t(candidate.FileSize));
        model->setReadBlockSize(uint64_t(int64_t(m_nReadBlockBytes)));
        model->setScanBlockSize(uint64_t(int64_t(m_nScanBlockSize)));
        model->setExtname(std::string(candidate.ExtName, strnlen(candidate.ExtName, sizeof candidate.ExtName)));
        model->setVolumeName(m_strScanPath);
        if (m_delegate) m_delegate->ScanDeepFileData(model);
      }
    }
    m_LostFileList.pop_front();
  }
}

void NSSuperRecover::ClearLostFileList() { m_LostFileList.clear(); }

}  // namespace tovrel
