// Whether a paused deep scan holds: the scan-result view scans IMAGE (a whole disk), is
// paused with its own button once its progress passes --at percent, and is watched for
// --hold seconds: the bytes the scanning process read (/proc/PID/io of the scan service,
// or of this process in process), the session's position and its file count, first
// after the pause has settled and again at the end of the hold. The scan is then resumed
// and its files compared with those of the same scan never paused.
//
//   QT_QPA_PLATFORM=offscreen build/bench/resultview_pause_bench IMAGE [--service] [--at 10] [--hold 30]
//
// An image of many small pictures shows it best, for example 300,000 PNGs of 758 bytes
// 1 KiB apart (convert-im6.q16 -seed 7 -size 9x9 plasma:fractal one.png, then copies).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "app/core/NSLanguage.h"
#include "app/core/NSScanDataManager.h"
#include "app/core/NSXpcScanData.h"
#include "app/results/NSScanFileView.h"
#include "platform/disks/DiskSource.h"

using namespace tovrel;

namespace {

ScanEnvironment Env(bool service) {
  ScanEnvironment env = ScanEnvironment::Engines();
  env.isScanNoDeleteFile = [] { return false; };
  if (service) {
    env.isXPCScan = [] { return true; };
    XpcScanOptions options;
    options.executableDir = QCoreApplication::applicationDirPath().toStdString() + "/../bin";
    env.makeXpcBackend = [inner = env, options]() -> std::unique_ptr<ScanSession> {
      return std::make_unique<NSXpcScanData>(inner, options);
    };
  }
  return env;
}

NSDiskModelPtr Disk(const std::string& image, uint64_t size) {
  NSDiskModelPtr disk = NSDiskModel::Create(disks::FakeDiskSource::WholeDisk("loop64", size, "BENCH"));
  disk->setDAMediaBSDName(image);
  disk->setDAMediaBlockSize(512);
  return disk;
}

// Seconds of CPU the process has used (user and system).
double CpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field && i <= 15; ++i)
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks / double(::sysconf(_SC_CLK_TCK));
}

// The image's pages leave the page cache, so that read_bytes counts what the scan reads.
void DropCached(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

struct Io {
  long long rchar = -1, readBytes = -1;
};

Io ReadIo(int pid) {
  Io io;
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = 0;
  while (in >> key >> value) {
    if (key == "rchar:") io.rchar = value;
    if (key == "read_bytes:") io.readBytes = value;
  }
  return io;
}

std::set<std::string> Files(const ScanSession& session) {
  std::set<std::string> out;
  for (const auto& f : session.AllScanFileList())
    if (const auto& d = f->DeepScanFile())
      out.insert(std::to_string(d->Base() + d->Offset()) + " " + d->Extname() + " " + std::to_string(d->FileSize()));
  return out;
}

// Runs the event loop, which sleeps while nothing happens, until `done`.
void RunUntil(const std::function<bool()>& done) {
  if (done()) return;
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start(50);
  loop.exec();
}

void Wait(double seconds) {
  QElapsedTimer t;
  t.start();
  RunUntil([&] { return t.elapsed() >= seconds * 1000; });
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::string image;
  bool service = false;
  double at = 10, hold = 30;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--service") service = true;
    else if (a == "--at" && i + 1 < argc) at = std::atof(argv[++i]);
    else if (a == "--hold" && i + 1 < argc) hold = std::atof(argv[++i]);
    else image = a;
  }
  std::ifstream probe(image, std::ios::binary | std::ios::ate);
  if (image.empty() || !probe) {
    std::fprintf(stderr, "usage: resultview_pause_bench IMAGE [--service] [--at PERCENT] [--hold SECONDS]\n");
    return 2;
  }
  const uint64_t size = static_cast<uint64_t>(probe.tellg());
  NSLanguage::shareInstance()->setLanguage(0);
  const std::vector<std::string> all = {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"};
  std::printf("%s, %s\n", image.c_str(), service ? "through the scan service" : "in process");

  // The same scan never paused, through a bare session.
  std::set<std::string> reference;
  {
    NSScanDataManager session(Env(service));
    bool done = false;
    session.setHandlerScanComplete([&](const QString&) { done = true; });
    QStringList categories;
    for (const auto& c : all) categories << QString::fromStdString(c);
    QElapsedTimer t;
    t.start();
    session.DeepScan(QString::fromStdString(image), QStringLiteral("BENCH/"), 512, 512, categories, 0, size);
    RunUntil([&] { return done; });
    reference = Files(session);
    std::printf("never paused: %zu files in %.1f s\n", reference.size(), t.elapsed() / 1000.0);
  }

  DropCached(image);
  NSPreViewFileListManager list;
  NSScanFileView view(nullptr, [service] { return std::make_unique<NSScanDataManager>(Env(service)); }, &list);
  view.resize(1100, 700);
  view.show();
  bool ended = false;
  view.setHandlerScanEnd([&] { ended = true; });
  view.DeepScanDisk(Disk(image, size), all, 0, size);
  auto* session = dynamic_cast<NSScanDataManager*>(view.CurrentSession());
  RunUntil([&] { return ended || (view.fProgressMax() > 0 && view.fProgress() / view.fProgressMax() * 100 >= at); });
  if (ended) {
    std::printf("the scan ended before %.1f %%\n", at);
    return 1;
  }
  view.PauseScanBtEvent();
  const auto* xpc = dynamic_cast<const NSXpcScanData*>(session->XpcScanData());
  const auto pid = [&] { return xpc ? xpc->ServicePid() : int(::getpid()); };
  const auto show = [&](const char* when) {
    const Io io = ReadIo(pid());
    std::printf("%-28s pid %d  rchar %lld  read_bytes %lld  position %llu  files %lld  reconnections %d  shown %.2f %%\n",
                when, pid(), io.rchar, io.readBytes, (unsigned long long)session->OffsetPoint(),
                (long long)session->AllFileNum(), xpc ? xpc->Reconnections() : 0,
                view.fProgress() / view.fProgressMax() * 100);
    return std::make_tuple(pid(), io.rchar, io.readBytes, session->OffsetPoint(), session->AllFileNum());
  };
  show("paused");
  // Files the service found before the pause reached it still come in.
  Wait(2);
  const auto first = show("2 s after the pause");
  const double cpuService = xpc ? CpuSeconds(pid()) : 0, cpuOwn = CpuSeconds(::getpid());
  Wait(hold);
  std::printf("CPU over the hold: this process %.2f s%s", CpuSeconds(::getpid()) - cpuOwn, xpc ? "" : "\n");
  if (xpc) std::printf(", the service %.2f s\n", CpuSeconds(pid()) - cpuService);
  char label[64];
  std::snprintf(label, sizeof label, "%.0f s later", hold);
  const auto last = show(label);
  // rchar also counts the service's poll messages and this process's reads of /proc;
  // read_bytes is what came from the disk (its pages were dropped from the cache).
  const bool held = !ended && std::get<0>(first) == std::get<0>(last) && std::get<2>(first) == std::get<2>(last) &&
                    std::get<3>(first) == std::get<3>(last) && std::get<4>(first) == std::get<4>(last);
  std::printf("held: %s (rchar meanwhile: %lld bytes)\n", held ? "yes" : "NO", std::get<1>(last) - std::get<1>(first));
  view.PauseScanBtEvent();
  RunUntil([&] { return ended; });
  const std::set<std::string> got = Files(*session);
  std::printf("resumed and ended: %zu files, %s the files of the scan never paused\n", got.size(),
              got == reference ? "the same as" : "NOT the same as");
  return got == reference && held ? 0 : 1;
}
