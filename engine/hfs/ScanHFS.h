#pragma once
// Deleted-file scan of an HFS+ or HFSX volume through its journal: the live part
// of the journal is replayed, then its expired part is searched, and every catalog
// file record in a journaled copy of a catalog leaf node is reported once per file
// id. Nothing in the application starts it: HFS+ and APFS volumes get the deep
// scan there; the developer probe runs it.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/hfs/CHFSPlusVolume.h"
#include "engine/disk/VolumeScanner.h"

namespace tovrel {

class ScanHFS : public CVolumeScanner {
 public:
  // Ends with one report: ScanComplete, or ScanFailure alone when the volume does
  // not open ("无法访问磁盘") or its journal is damaged (no text).
  void scan(const std::string& BSDName, const std::string& ScanPath, const std::string& RootDir) override;
  // There is no formatted scan of HFS+: it finds nothing and completes.
  void formattedScan(const std::string& BSDName, const std::string& RootDir) override;
  void setProgress(uint64_t value, uint64_t Total, const std::wstring& CurrentDir);

  uint64_t FileRecordCount() const { return m_FileRecordCount; }
  uint64_t FindFileCount() const { return m_FindFileCount; }
  void addFindFile() { ++m_FindFileCount; }

 private:
  uint64_t m_FileRecordCount = 0;
  uint64_t m_FindFileCount = 0;
};

// Connects a volume's journal walk to the scanner: files become records for the
// delegate, bytes walked become progress over the walk's phases.
class CScanJournalCallback : public IScanJournalCallback {
 public:
  CScanJournalCallback(ScanHFS& scanner, uint64_t totalBytes, uint32_t phases)
      : m_Scanner(scanner), m_TotalBytes(totalBytes), m_Phases(phases) {}

  bool IsStop() override { return m_Scanner.isStop(); }
  bool IsPause() override { return m_Scanner.isPause(); }
  void ScanCompleteBytes(uint64_t bytes) override;
  void Find(uint32_t catalogNodeID, const std::wstring& path, const std::wstring& name, const std::wstring& time,
            uint64_t size, const HFSForkData& dataFork) override;
  // Remembered: the scan then ends with ScanFailure instead of ScanComplete.
  void Abort() override { m_Aborted = true; }
  void SetTotalBytes(uint64_t bytes) override { m_TotalBytes = bytes; }

  void setPhase(uint32_t phase) { m_Phase = phase; }
  bool aborted() const { return m_Aborted; }

 private:
  ScanHFS& m_Scanner;
  uint64_t m_TotalBytes;
  uint32_t m_Phases;
  uint32_t m_Phase = 1;
  bool m_Aborted = false;
};

// The APFS entry: opens the volume's device and does nothing with it.
class ScanAPFS {
 public:
  void scan(const std::string& BSDName, const std::string& ScanPath, const std::string& RootDir);
  bool OpenVolume(const std::string& BSDName);
};

std::unique_ptr<CVolumeScanner> MakeScanHFS();

}  // namespace tovrel
