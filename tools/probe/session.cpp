// session deleted|formatted|deep SOURCE: runs one scan through the scan session on a Qt
// event loop and prints the type, time and path trees with counts and sizes.
// session import FILE: loads a scan record (a deep scan goes on where it stopped) and
// prints the same. --records prints every found file's record first, one JSON line each,
// in the order of the list. --export writes the scan record when the scan ends; --autosave keeps
// a deep scan's running record in a file as the results page does, and --pause-at
// writes it and holds the scan once the scan has passed a position and reports its next
// file (for tests that end the process there, or that change the world and then send a
// line on standard input to let the scan go on). The record is written with the
// console user's rights, as the window writes it. --service runs the scan in the disk-scan
// service beside the probe (in process when it cannot be started) and says on stderr
// which back-end ran it. With --hold-write the write at the pause stops before its end
// and holds until the process is killed (tests of a program killed under a write).
// Records are written entry by entry, as the window writes them;
// --export as the user who started the probe (PKEXEC_UID or SUDO_UID), never through a
// link and only over a regular file.
#include <QCoreApplication>
#include <QStringList>

#include <unistd.h>

#include <atomic>
#include <iostream>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/core/NSScanDataManager.h"
#include "app/core/NSXpcScanData.h"
#include "app/core/ScanRecord.h"
#include "platform/device/Device.h"
#include "tools/probe/Probe.h"

namespace tovrel::probe {

namespace {

template <class Node, class Key>
void PrintTree(const char* title, const std::vector<std::shared_ptr<Node>>& roots, Key key) {
  std::printf("%s\n", title);
  std::vector<std::pair<std::shared_ptr<Node>, int>> pending;
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) pending.emplace_back(*it, 1);
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    std::printf("%*s%s  %zu files  %lld bytes\n", depth * 2, "", key(*node).toUtf8().constData(),
                node->ScanFileListNum(), static_cast<long long>(node->NodeFileSize()));
    const auto children = node->Children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.emplace_back(*it, depth + 1);
  }
}

std::optional<uint64_t> SourceSize(const std::string& source) {
  std::optional<uint64_t> size;
  if (int fd = device::OpenReadOnly(source); fd >= 0) {
    if (auto g = device::QueryGeometry(fd)) size = g->size;
    ::close(fd);
  }
  return size;
}

// The user who started the probe: PKEXEC_UID, else SUDO_UID, else the process's own.
sys::UserAccount InvokingUser() {
  // The caller pkexec or sudo names, even one without an account entry; never root in
  // the place of one named that is no one.
  if (auto writer = OutputWriter()) return *writer;
  if (auto self = sys::AccountByUid(::geteuid())) return *self;
  sys::UserAccount self;
  self.uid = ::geteuid();
  self.gid = ::getegid();
  return self;
}

bool ReadU64Options(const Args& args, std::initializer_list<std::pair<const char*, uint64_t*>> options) {
  for (auto [key, value] : options)
    if (auto text = args.option(key); text && !ParseU64(*text, *value)) {
      std::fprintf(stderr, "bad --%s\n", key);
      return false;
    }
  return true;
}

}  // namespace

int Session(const Args& args) {
  const std::string& mode = args.positional[1];
  const QString source = QString::fromStdString(args.option("source").value_or(args.positional[2]));
  QStringList categories = {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"};
  if (auto c = args.option("categories")) categories = QString::fromStdString(*c).split(',', Qt::SkipEmptyParts);
  std::string root = args.option("root").value_or("/");
  if (root.empty() || root.back() != '/') root += '/';
  uint64_t start = 0, end = 0, readBlock = 512, scanBlock = 512, pauseAt = 0;
  if (!ReadU64Options(args, {{"start", &start}, {"end", &end}, {"read-block", &readBlock},
                             {"scan-block", &scanBlock}, {"pause-at", &pauseAt}}))
    return kExitUsage;
  const auto autosavePath = args.option("autosave");
  const bool pausing = args.option("pause-at").has_value();
  const bool holdWrite = pausing && autosavePath && args.option("hold-write").has_value();

  int argc = 1;
  char name[] = "tovrel-probe";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  ScanEnvironment env = ScanEnvironment::Engines();
  const bool all = args.option("all").has_value();
  env.isScanNoDeleteFile = [all] { return all; };
  if (args.option("service")) {
    env.isXPCScan = [] { return true; };
    env.makeXpcBackend = [inner = env]() -> std::unique_ptr<ScanSession> {
      return std::make_unique<NSXpcScanData>(inner);
    };
  }
  NSScanDataManager session(env);
  QString error;
  bool ended = false;
  session.setHandlerScanComplete([&](const QString& e) {
    error = e;
    ended = true;
    app.quit();
  });

  // The running record of a deep scan, kept as the results page keeps it.
  ScanRecordAutosave autosave;
  scan_record::DiskIdentity identity;
  // Written as the window writes it: with the console user's rights.
  const sys::UserAccount owner = sys::ConsoleUser();
  std::atomic<uint64_t> lastProgress{0};
  std::atomic<bool> held{false};
  int64_t recordMode = mode == "deep" ? kEScanModeDeep : mode == "formatted" ? kEScanModeFormatted : kEScanModeDelete;
  session.setHandlerScanProgress([&](float, float, uint64_t current, uint64_t total) {
    lastProgress.store(current);
    if (recordMode == kEScanModeDeep) autosave.Post(current, session.StartPoint(), session.StartPoint() + total);
  });
  session.setHandlerScanFileInfo([&](const NSFileDataPtr& file) {
    if (recordMode != kEScanModeDeep) return;
    autosave.AddFile(file);
    if (pausing && lastProgress.load() >= pauseAt && !held.exchange(true)) {
      if (holdWrite) {
        // The write stops before its end and holds there, as a write does in a program
        // killed under it: its temporary file stays, the last good record too.
        plist::Dictionary info = scan_record::MakeDiskInfo(identity, recordMode, categories);
        scan_record::SetPositions(info, lastProgress.load(), session.StartPoint(), session.EndPoint());
        scan_record::RecordWriter writer;
        const std::string failure = writer.Open(*autosavePath, info, &owner);
        for (const auto& found : session.AllScanFileList())
          if (found) writer.Add(*found);
        std::printf("writing %llu\n", (unsigned long long)lastProgress.load());
        std::fflush(stdout);
        if (!failure.empty()) std::fprintf(stderr, "autosave: %s\n", failure.c_str());
        for (;;) ::pause();
      }
      const std::string failure = autosave.Write(&owner);
      std::printf("paused %llu %lld\n", (unsigned long long)lastProgress.load(), (long long)autosave.EntryCount());
      std::fflush(stdout);
      if (!failure.empty()) std::fprintf(stderr, "autosave: %s\n", failure.c_str());
      // Held here until the process is ended, or until a line on standard input lets
      // the scan go on (a test changes the world meanwhile).
      std::string line;
      if (!std::getline(std::cin, line))
        for (;;) ::pause();
    }
  });

  bool started = false;
  if (mode == "import") {
    const std::string recordPath = args.positional[2];
    scan_record::RecordHeader header;
    scan_record::HeaderResult read = scan_record::HeaderResult::NoDiskInfo;
    scan_record::ImportedScan imported;
    QString device;
    const auto diskOf = [&](const scan_record::RecordHeader& info) -> std::optional<scan_record::RecordDisk> {
      device = args.option("source") ? source : info.mediaName;
      return scan_record::RecordDisk{device.toStdString(), root, int64_t(readBlock)};
    };
    // Read as the user who started the probe, as its export is written.
    scan_record::ReadOptions options;
    options.reader = InvokingUser();
    const scan_record::ReadFailure failure =
        scan_record::ImportRecord(recordPath, diskOf, false, header, read, imported, options);
    if (read == scan_record::HeaderResult::Newer) {
      std::fprintf(stderr, "ScanFailure: the record was written by a newer version\n");
      return kExitFailure;
    }
    if (failure != scan_record::ReadFailure::None) {
      std::fprintf(stderr, "ScanFailure: %s\n", scan_record::ReadFailureText(failure));
      return kExitFailure;
    }
    if (imported.skipped) std::fprintf(stderr, "skipped %lld entries\n", (long long)imported.skipped);
    identity.name = header.mediaName.toStdString();
    if (header.hasVolumeKind) identity.volumeKind = header.volumeKind.toStdString();
    identity.mediaSize = header.mediaSize;
    recordMode = header.mode;
    categories = header.words;
    if (autosavePath && recordMode == kEScanModeDeep)
      autosave.BeginResume(identity, recordMode, categories, QString::fromStdString(*autosavePath), imported.files,
                           uint64_t(header.current), uint64_t(header.start), uint64_t(header.end));
    started = session.InputScanFile(device, QString::fromStdString(root), int64_t(readBlock), int64_t(scanBlock),
                                    categories, uint64_t(header.current), uint64_t(header.start),
                                    uint64_t(header.end), imported.files, imported.typeList, imported.pathList,
                                    imported.timeList);
  } else {
    identity.name = args.option("media-name").value_or(source.toStdString());
    identity.mediaSize = SourceSize(source.toStdString());
    if (mode == "deleted" || mode == "formatted") {
      std::string kind, type;
      if (!ResolveKind(args, source.toStdString(), kind, type)) {
        std::fprintf(stderr, "ScanFailure: %s\n", kScanFailureNoAccess);
        return kExitFailure;
      }
      identity.volumeKind = kind;
      const QString k = QString::fromStdString(kind), t = QString::fromStdString(type);
      started = mode == "deleted"
                    ? session.DeleteScanFile(source, QString::fromStdString(root), k, t, categories)
                    : session.FormattedScanDisk(source, QString::fromStdString(root), k, t, categories);
    } else if (mode == "deep") {
      if (auto kind = args.option("kind")) identity.volumeKind = *kind;
      if (!args.option("end")) end = identity.mediaSize.value_or(0);
      if (autosavePath)
        autosave.Begin(identity, recordMode, categories, QString::fromStdString(*autosavePath));
      started = session.DeepScan(source, QString::fromStdString(root), int64_t(readBlock), int64_t(scanBlock),
                                 categories, start, end);
    } else {
      return kExitUsage;
    }
  }
  if (!started) return kExitFailure;
  std::fprintf(stderr, "backend %s\n", session.XpcScanData() ? "service" : "in-process");
  if (!ended) app.exec();

  int status = error.isNull() ? kExitOk : kExitFailure;
  // A deep scan that ran to its end leaves nothing to continue.
  if (error.isNull() && recordMode == kEScanModeDeep) autosave.Finish(session.StartPoint(), session.EndPoint());
  if (autosave.HasRecord()) {
    if (const std::string failure = autosave.Write(&owner); !failure.empty()) {
      std::fprintf(stderr, "autosave: %s\n", failure.c_str());
      status = kExitFailure;
    }
  }
  if (auto exportPath = args.option("export")) {
    // Written as the user who started the probe through sudo or pkexec, never as root
    // by path.
    const sys::UserAccount writer = InvokingUser();
    const std::string failure =
        scan_record::WriteSessionRecord(*exportPath, session, identity, recordMode, categories, &writer);
    if (!failure.empty()) {
      std::fprintf(stderr, "export: %s\n", failure.c_str());
      status = kExitFailure;
    }
  }

  if (args.option("records")) {
    // Every found file's engine record, in the order of the list, as `scan` prints it.
    for (const auto& file : session.AllScanFileList()) {
      if (const auto& deep = file->DeepScanFile()) std::puts(deep->JsonData().c_str());
      else if (const auto& deleted = file->DeletedFile()) std::puts(deleted->JsonData().c_str());
    }
  }
  std::printf("files %lld\n", static_cast<long long>(session.AllScanFileList().size()));
  PrintTree("type tree", session.TypeList(), [](const NSFileTypeNode& n) { return n.Type(); });
  PrintTree("time tree", session.TimeList(), [](const NSFileTimeNode& n) { return n.Time(); });
  PrintTree("path tree", session.PathList(), [](const NSFilePathNode& n) { return n.Path(); });
  if (!error.isNull()) {
    std::fprintf(stderr, "ScanFailure: %s\n", error.toUtf8().constData());
    return kExitFailure;
  }
  std::fprintf(stderr, "ScanComplete\n");
  return status;
}

}  // namespace tovrel::probe

// tovrel-probe-session: the session commands, which tovrel-probe hands over to this program.
int main(int argc, char** argv) {
  using namespace tovrel::probe;
  Args args;
  if (!ParseCommandLine(argc, argv, args)) return kExitUsage;
  if (IsSessionCommand(args)) return Session(args);
  Usage();
  return kExitUsage;
}
