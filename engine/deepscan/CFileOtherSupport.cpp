/*
 * Tests scanned bytes against the carving modules' header checks and follows each match through
 * its data to find the file's size. When the position is known and a follow reader exists, this
 * happens at the match, and the result waits under its device offset until GetRawFileInfo takes
 * it. Otherwise GetRawFileInfo does the following itself, with the caller's reader. LoadingFile
 * has to come first, because without its module table no position matches.
 */
#include "engine/deepscan/CFileOtherSupport.h"

#include <cstdio>
#include <cstring>

#include "engine/carving/CarvingFollow.h"
#include "engine/disk/EngineLog.h"
#include "engine/deepscan/FileCursor.h"

namespace tovrel {

namespace {

// The found file's bytes through a positioned reader.
class ReaderSource : public CarvingSource {
 public:
  explicit ReaderSource(CDiskMappingPointer& reader) : m_cursor(reader) {}
  bool Read(uint64_t at, uint8_t* out, size_t n) override {
    // An offset the cursor reports as beyond reads as zeros and succeeds, so the modules see
    // padding there, not a read error.
    if (m_cursor.Beyond(at)) {
      std::memset(out, 0, n);
      return true;
    }
    const ByteReader bytes = m_cursor.At(at, n);
    return bytes.copy(0, out, n);
  }
  uint64_t OnDevice() const override { return m_cursor.OnDevice(); }

 private:
  FileCursor m_cursor;
};

uint64_t Follow(file_recovery_state& state, CDiskMappingPointer& reader) {
  ReaderSource source(reader);
  // Size 0 means no usable file; a reader already in a failed state gives it without running the
  // modules.
  return reader.ReadFailed() ? 0 : carving_follow(state, source);
}

}  // namespace

CFileOtherSupport::~CFileOtherSupport() = default;

bool CFileOtherSupport::LoadingFile() {
  std::memset(&m_current, 0, sizeof m_current);
  reset_file_recovery(&m_current);
  m_current.block_size = 512;
  m_stats = carving_load();
  m_candidates.clear();
  m_currentEnd = -1;
  return true;
}


void CFileOtherSupport::ScanStarting(const CDiskMappingPointer& reader) {
  m_candidates.clear();
  m_currentEnd = -1;
  reset_file_recovery(&m_current);
  if (m_stats == nullptr) return;
  // Following moves this copy, so the scan's own reader keeps its place.
  auto follow = std::make_unique<CDiskMappingPointer>(reader);
  follow->AdviseLargePages();  // each followed file is read from its start on
  if (follow->m_nError == 0) m_follow = std::move(follow);
}

void CFileOtherSupport::ScanEnded() {
  m_follow.reset();
  m_candidates.clear();
  m_currentEnd = -1;
}

bool CFileOtherSupport::GetComplexFileType(const unsigned char* data) { return GetComplexFileTypeAt(data, -1); }

bool CFileOtherSupport::GetComplexFileTypeAt(const unsigned char* data, int64_t position) {
  if (m_stats == nullptr) return false;
  // The current file has ended before this position: no header lies inside it.
  if (position >= 0 && m_currentEnd >= 0 && position >= m_currentEnd) {
    reset_file_recovery(&m_current);
    m_currentEnd = -1;
  }
  // The checks start from a cleared state; most positions run none, and their state
  // stays clear for the next one (clearing it at every position is most of the test).
  file_recovery_state& candidate = m_scratch;
  if (!m_scratchClear) {
    std::memset(&candidate, 0, sizeof candidate);
    candidate.block_size = 4096;
  }
  bool checked = false;
  const bool matched = carving_match(data, &m_current, &candidate, &checked);
  m_scratchClear = !checked;
  if (!matched) return false;
  m_current = candidate;
  if (position < 0) return true;
  Candidate& kept = m_candidates[position];
  // Following works on the kept copy, leaving m_current as the header check set it.
  kept.state = candidate;
  if (m_follow && m_follow->SetDiskPointer(position)) {
    kept.size = Follow(kept.state, *m_follow);
    // A match at 8192 with size 1000 ends at 9192: a test at 9191 still sees the current state,
    // one at 9192 drops it.
    kept.followed = true;
    // A rejected file covers nothing beyond its first position.
    m_currentEnd = position + int64_t(kept.size > 0 ? kept.size : 1);
  }
  return true;
}

bool CFileOtherSupport::GetRawFileInfo(CDiskMappingPointer& reader, SUPERREC_FILEINFO* info) {
  int64_t start;
  if (__builtin_add_overflow(reader.m_Base, reader.m_CurPos, &start)) return false;
  file_recovery_state state;
  uint64_t size;
  auto it = m_candidates.find(start);
  if (it != m_candidates.end()) {
    // Copied out before the erase, which invalidates the iterator; a second request for this
    // offset falls back to m_current.
    state = it->second.state;
    size = it->second.followed ? it->second.size : Follow(state, reader);
    m_candidates.erase(it);
  } else {
    state = m_current;
    size = Follow(state, reader);
  }
  if (state.stats_entry == nullptr) return false;
  const file_hint* hint = state.stats_entry->file_hint;
  if (hint == nullptr || hint->ext_name == nullptr) {
    EngineLog("【日志】Other 匹配文件 异常退出\n");
    return false;
  }
  // The size must exceed min_size: with a minimum of 100, 100 is refused and 101 passes. The upper
  // bound keeps the signed cast below from overflowing.
  if (size == 0 || size <= state.min_size || size > uint64_t(INT64_MAX)) return false;
  info->FileSize = int64_t(size);
  info->Flags |= kInfoFileSize;
  // An extension set in the state takes precedence over the module's general one.
  SetExtName(info, state.ext_name != nullptr ? state.ext_name : hint->ext_name);
  info->IsIntact = true;
  info->Flags |= kInfoIsIntact;
  return true;
}

}  // namespace tovrel
