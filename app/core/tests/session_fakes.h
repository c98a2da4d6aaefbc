/*
 * Lets a test run a scan session without a disk. FakeEnvironment puts a Script and a shared
 * Recorder into factory functions, and each fake scanner or engine they make logs its call in the
 * Recorder, then plays the Script to its delegate through RunScript. The play happens on the
 * thread that called the scan and looks at the stop flag between records. CompletionLog sits at
 * the other end, gathering the session's completions while the test runs the Qt loop.
 */
#pragma once
// Scripted stand-ins for the engine's scanners and deep-scan engine, and helpers to
// wait for a session's completion on the Qt loop.
#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/NSScanData.h"
#include "app/core/NSScanDataManager.h"

namespace tovrel::test {

// The defaults make a complete record with a write time that parses, so an item built from it
// takes that time and not the clock's.
inline NSDeletedFileModelPtr DeletedRecord(const std::string& name, uint64_t size = 100,
                                           const std::string& path = "/Docs",
                                           const std::string& time = "2024-03-15 10:20:30") {
  auto r = std::make_shared<NSDeletedFileModel>();
  r->setFileName(name);
  r->setPath(path);
  r->setWriteTime(time);
  r->setFileSize(size);
  r->setDeleteMark(true);
  return r;
}

// Sets no name, path or time, as a carved file has none.
inline NSDeepScanFileModelPtr DeepRecord(const std::string& ext, uint64_t size = 1000) {
  auto r = std::make_shared<NSDeepScanFileModel>();
  r->setExtname(ext);
  r->setFileSize(size);
  return r;
}

// What a fake run does: report the records, then (optionally) wait for a stop, then end.
struct Script {
  // Played before `carved`, in list order.
  std::vector<NSDeletedFileModelPtr> records;
  std::vector<NSDeepScanFileModelPtr> carved;
  bool waitForStop = false;   // after the records, loop until stopped
  // Takes precedence over the rest of the script: no progress, record or completion is reported.
  bool fail = false;          // report ScanFailure(failure) instead of running
  std::string failure = std::string(kScanFailureNoAccess);
  bool silentEnd = false;     // return without any end report
  std::vector<std::pair<uint64_t, uint64_t>> progress;  // reported first
};

// Shared between a test and the scanners it hands out.
struct Recorder {
  // Guards `calls` only; the two atomics are read and written without it.
  std::mutex mutex;
  std::vector<std::string> calls;  // "scan ntfs dev root" ...
  std::atomic<int> made{0};
  // True from before the first progress report until just before the completion report, so a test
  // can wait for it before it stops a scan.
  std::atomic<bool> running{false};
  void add(std::string s) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(s));
  }
  // Returns a copy, so a test can look through the calls while a scan thread is still adding to
  // them.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// A template because the two fakes share no base class; all it needs from `flags` is isStop().
template <class Flags>
inline void RunScript(const Script& script, NSScanDelegate* d, Flags& flags, Recorder& rec) {
  if (!d) return;
  if (script.fail) {
    d->ScanFailure(script.failure);
    return;
  }
  rec.running = true;
  for (const auto& [current, end] : script.progress) d->ScanProgress(current, end, std::nullopt);
  uint64_t i = 0;
  // Progress counts both lists together: two deleted and three carved records report 1 of 5 up to
  // 5 of 5.
  const uint64_t total = script.records.size() + script.carved.size();
  for (const auto& r : script.records) {
    // Checked before each record, so a stop set while the delegate handles one still lets that
    // record's progress out, and the next record is not sent.
    if (flags.isStop()) break;
    d->ScanDeleteFileData(r);
    d->ScanProgress(++i, total, std::nullopt);
  }
  for (const auto& r : script.carved) {
    if (flags.isStop()) break;
    d->ScanDeepFileData(r);
    d->ScanProgress(++i, total, std::nullopt);
  }
  while (script.waitForStop && !flags.isStop()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Cleared before ScanComplete, so code run by the completion already sees the scan as not
  // running. A stopped run reports completion too, unless `silentEnd` is set.
  rec.running = false;
  if (!script.silentEnd) d->ScanComplete();
}

class FakeScanner : public CVolumeScanner {
 public:
  FakeScanner(std::string name, Script script, std::shared_ptr<Recorder> rec)
      : m_name(std::move(name)), m_script(std::move(script)), m_rec(std::move(rec)) {}
  void scan(const std::string& BSDName, const std::string& ScanPath, const std::string& RootDir) override {
    // Logged before the script plays, so the call is on record even when the script fails. An NTFS
    // scan reads "scan ntfs <device> <path> <root> deleted", or ends in "all" when the no-delete
    // flag is set.
    m_rec->add("scan " + m_name + " " + BSDName + " " + ScanPath + " " + RootDir +
               (isScanNoDelete() ? " all" : " deleted"));
    RunScript(m_script, delegate(), *this, *m_rec);
  }
  void formattedScan(const std::string& BSDName, const std::string& RootDir) override {
    m_rec->add("formatted " + m_name + " " + BSDName + " " + RootDir);
    RunScript(m_script, delegate(), *this, *m_rec);
  }

 private:
  std::string m_name;
  Script m_script;
  std::shared_ptr<Recorder> m_rec;
};

class FakeDeepEngine : public DeepScanEngine {
 public:
  FakeDeepEngine(Script script, std::shared_ptr<Recorder> rec) : m_script(std::move(script)), m_rec(std::move(rec)) {}
  // A plain pointer that is not owned; the delegate must outlive DeepScan.
  void setDelegate(NSScanDelegate* d) override { m_delegate = d; }
  void setIsStop(bool v) override { m_stop = v; }
  // Pausing has no effect here: the script plays on.
  void setIsPause(bool v) override {}
  void setIsSearching(bool v) override {}
  void setIsScanNoDelete(bool v) override {}
  // Joins the identifiers into one entry in the order given, so a test can compare the whole list
  // as one string; an empty list logs just "formats".
  void initFileSupport(const std::vector<std::string>& ids) override {
    std::string all = "formats";
    for (const auto& id : ids) all += " " + id;
    m_rec->add(all);
  }
  void SetScanBlockSize(int32_t size) override { m_rec->add("scanblock " + std::to_string(size)); }
  void SetReadBlockSize(int32_t size) override { m_rec->add("readblock " + std::to_string(size)); }
  void DeepScan(const std::string& path, int64_t s, int64_t e, int64_t o) override {
    m_rec->add("deep " + path + " " + std::to_string(s) + " " + std::to_string(e) + " " + std::to_string(o));
    RunScript(m_script, m_delegate, *this, *m_rec);
  }
  bool isStop() const { return m_stop.load(); }

 private:
  Script m_script;
  std::shared_ptr<Recorder> m_rec;
  NSScanDelegate* m_delegate = nullptr;
  // Atomic so that another thread can set it while RunScript polls it.
  std::atomic<bool> m_stop{false};
};

inline const char* KindName(ScannerKind k) {
  switch (k) {
    case ScannerKind::NTFS: return "ntfs";
    case ScannerKind::FAT16: return "fat16";
    case ScannerKind::FAT32: return "fat32";
    case ScannerKind::ExFAT: return "exfat";
  }
  // Reached only by a value outside the enumerators listed above.
  return "?";
}

// An environment whose scanners and deep engine play `script`.
inline ScanEnvironment FakeEnvironment(const Script& script, const std::shared_ptr<Recorder>& rec) {
  ScanEnvironment env;
  env.isScanNoDeleteFile = [] { return false; };
  // Captures by value, so the environment can outlive the caller's script, and each scanner plays
  // its own copy from the start. `made` counts volume scanners, not deep engines.
  env.makeScanner = [script, rec](ScannerKind k) -> std::unique_ptr<CVolumeScanner> {
    ++rec->made;
    return std::make_unique<FakeScanner>(KindName(k), script, rec);
  };
  env.makeDeepEngine = [script, rec]() -> std::unique_ptr<DeepScanEngine> {
    return std::make_unique<FakeDeepEngine>(script, rec);
  };
  return env;
}

// Counts completions and keeps the last error text.
struct CompletionLog {
  std::vector<QString> errors;
  void attach(ScanSession& session) {
    // The handler keeps `this`, so the log must stay alive and in place for as long as the session
    // may report.
    session.setHandlerScanComplete([this](const QString& e) { errors.push_back(e); });
  }
  // Runs the Qt loop until `count` completions arrived (false on timeout).
  bool waitFor(size_t count = 1, int timeoutMs = 20000) {
    // `count` is the total since attach, not the number of new completions: waiting for a second
    // one takes waitFor(2).
    return QTest::qWaitFor([&] { return errors.size() >= count; }, timeoutMs);
  }
};

}  // namespace tovrel::test
