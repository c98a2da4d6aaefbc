// Thumbnail workers, the loader and the in-process previews over real files placed in a
// disk image, with the real service executables of the build's bin folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "SampleFiles.h"
#include "SampleRecord.h"
#include "TempDir.h"
#include "app/core/NSFilePreviewManager.h"
#include "app/core/NSFileThumbnailsManager.h"
#include "app/core/NSXPCThumbnails.h"
#include "platform/disks/DiskSource.h"

namespace tovrel {
namespace {

using namespace std::chrono_literals;
using fixtures::SampleFile;

std::filesystem::path BinDir() {
  const char* env = std::getenv("TOVREL_BIN_DIR");
  return env && *env ? env : TOVREL_BIN_DIR;
}

// Every picture or text a file's block received, and every time a worker became idle.
struct Deliveries {
  struct Entry {
    NSFileDataPtr file;
    QImage image;
    QString text;
  };
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Entry> entries;
  int idle = 0;

  void watch(const NSFileDataPtr& file) {
    file->setHandlerLoadThumbImage([this](const NSFileDataPtr& f, const QImage& image, const QString& text) {
      std::lock_guard lock(mutex);
      entries.push_back({f, image, text});
      cv.notify_all();
    });
  }
  std::function<void()> idleHandler() {
    return [this] {
      std::lock_guard lock(mutex);
      ++idle;
      cv.notify_all();
    };
  }
  // Waits for the event (the bound only turns a hang into a failure).
  bool waitEntries(size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 120s, [&] { return entries.size() >= n; });
  }
  bool waitIdle(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 120s, [&] { return idle >= n; });
  }
  std::optional<Entry> of(const NSFileDataPtr& file) {
    std::lock_guard lock(mutex);
    for (const auto& e : entries)
      if (e.file == file) return e;
    return std::nullopt;
  }
};

class ThumbnailClients : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp = std::make_unique<fixtures::TempDir>("tovrel-thumbclients");
    dir = temp->path();
    ASSERT_FALSE(dir.empty());
    std::string error;
    files = fixtures::MakeSampleFiles(dir, &error);
    ASSERT_FALSE(files.empty()) << error;
    image = dir + "/disk.img";
    ASSERT_TRUE(fixtures::PlaceFiles(image, files));
  }
  static void TearDownTestSuite() { temp.reset(); }

  // A found carved file of the sample with this extension.
  static NSFileDataPtr Carved(const std::string& ext, const std::string& volume = image) {
    for (const SampleFile& f : files) {
      if (f.ext != ext) continue;
      auto file = NSFileData::CreateDeep(fixtures::SampleRecord(f, volume), QStringLiteral("/All Files/") + QString::fromStdString(ext));
      file->setFileName(QStringLiteral("F%1.%2").arg(f.offset).arg(QString::fromStdString(ext)));
      return file;
    }
    ADD_FAILURE() << "no sample " << ext;
    return nullptr;
  }

  static NSXPCThumbnails::Options Options(bool service, Deliveries& d) {
    NSXPCThumbnails::Options o;
    o.executableDir = BinDir();
    o.namedImages = {image};
    o.useService = [service] { return service; };
    o.handlerIdle = d.idleHandler();
    return o;
  }

  static std::unique_ptr<fixtures::TempDir> temp;
  static std::string dir, image;
  static std::vector<SampleFile> files;
};
std::unique_ptr<fixtures::TempDir> ThumbnailClients::temp;
std::string ThumbnailClients::dir, ThumbnailClients::image;
std::vector<SampleFile> ThumbnailClients::files;

TEST_F(ThumbnailClients, WorkerAnswersTheSameThroughTheServiceAndInProcess) {
  std::map<std::string, std::pair<QImage, QString>> answers[2];
  for (bool service : {true, false}) {
    Deliveries d;
    NSXPCThumbnails worker(Options(service, d));
    ASSERT_EQ(worker.XPC_ConnectionToService() != nullptr, true);
    int asked = 0;
    for (const SampleFile& f : files) {
      SCOPED_TRACE(f.ext + (service ? " through the service" : " in process"));
      auto file = Carved(f.ext);
      d.watch(file);
      QString key;
      ASSERT_FALSE(worker.isGenerateThumbnail());
      worker.ThumbnailPreview(file, "", "", "", "", [&key](const QString& k, const QImage&) { key = k; });
      ASSERT_TRUE(d.waitIdle(++asked));
      auto got = d.of(file);
      ASSERT_TRUE(got);
      EXPECT_EQ(key, file->FileName());
      answers[service][f.ext] = {got->image, got->text};
      switch (f.preview) {
        case SampleFile::Preview::Image:
          EXPECT_EQ(got->image.size(), QSize(150, 150));
          EXPECT_EQ(qAlpha(got->image.pixel(75, 5)), 0);
          EXPECT_EQ(qAlpha(got->image.pixel(75, 75)), 255);
          break;
        case SampleFile::Preview::Text:
          EXPECT_TRUE(got->image.isNull());
          EXPECT_TRUE(got->text.contains(QString::fromStdString(f.textHas))) << got->text.toStdString();
          break;
        case SampleFile::Preview::Nothing:
          EXPECT_TRUE(got->image.isNull() && got->text.isEmpty());
          break;
      }
    }
  }
  for (const SampleFile& f : files) {
    const auto& [served, servedText] = answers[1][f.ext];
    const auto& [here, hereText] = answers[0][f.ext];
    EXPECT_EQ(served.convertToFormat(QImage::Format_ARGB32), here.convertToFormat(QImage::Format_ARGB32)) << f.ext;
    EXPECT_EQ(servedText, hereText) << f.ext;
  }
}

TEST_F(ThumbnailClients, ASecondRequestWhileBusyIsDropped) {
  Deliveries d;
  NSXPCThumbnails worker(Options(true, d));
  auto first = Carved("jpg"), second = Carved("txt");
  d.watch(first);
  d.watch(second);
  worker.ThumbnailPreview(first, "", "", "", "", nullptr);
  worker.ThumbnailPreview(second, "", "", "", "", nullptr);
  ASSERT_TRUE(d.waitIdle(1));
  EXPECT_TRUE(d.of(first));
  EXPECT_FALSE(d.of(second));
}

// A service killed while it works, or one that never answers: the request gets no
// answer, the worker becomes idle, and the next request is answered by a new service.
struct LossCase {
  const char* name;
  bool kill;
};

class ServiceLoss : public ThumbnailClients, public ::testing::WithParamInterface<LossCase> {};

TEST_P(ServiceLoss, NextRequestIsAnswered) {
  Deliveries d;
  auto options = Options(true, d);
  // A stopped service never answers; the time covers the start of the next service,
  // which loads its decoders before it reads its source.
  if (!GetParam().kill) options.requestTimeout = 2s;
  NSXPCThumbnails worker(options);
  auto connection = worker.XPC_ConnectionToService();
  ASSERT_TRUE(connection);
  const pid_t pid = connection->pid();
  connection.reset();
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);  // the request below reaches a service that cannot answer yet
  auto lost = Carved("jpg");
  d.watch(lost);
  worker.ThumbnailPreview(lost, "", "", "", "", nullptr);
  if (GetParam().kill) ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(d.waitIdle(1));
  EXPECT_FALSE(d.of(lost));
  EXPECT_FALSE(worker.isGenerateThumbnail());
  ::kill(pid, SIGKILL);

  // The new service answers in its own time: on a busy machine its start alone may take
  // longer than the short wait that ended the silent one.
  worker.setRequestTimeout(NSXPCThumbnails::Options().requestTimeout);
  auto next = Carved("txt");
  d.watch(next);
  worker.ThumbnailPreview(next, "", "", "", "", nullptr);
  ASSERT_TRUE(d.waitIdle(2));
  auto got = d.of(next);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->text.contains("Quarterly"));
  ASSERT_TRUE(worker.XPC_ConnectionToService());
  EXPECT_NE(worker.XPC_ConnectionToService()->pid(), pid);
}

INSTANTIATE_TEST_SUITE_P(Loss, ServiceLoss, ::testing::Values(LossCase{"Killed", true}, LossCase{"Silent", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThumbnailClients, ServiceThatCannotStartRendersInProcess) {
  Deliveries d;
  auto options = Options(true, d);
  options.executableDir = "/nonexistent";
  NSXPCThumbnails worker(options);
  EXPECT_FALSE(worker.XPC_ConnectionToService());
  auto file = Carved("jpg");
  d.watch(file);
  worker.ThumbnailPreview(file, "", "", "", "", nullptr);
  ASSERT_TRUE(d.waitIdle(1));
  auto got = d.of(file);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->image.size(), QSize(150, 150));
}

TEST_F(ThumbnailClients, PreviewManagerGivesPicturesTextsAndWholeData) {
  auto* manager = NSFilePreviewManager::shareInstance();
  struct Got {
    QImage image;
    QString text;
    int calls = 0;
  } got;
  auto keep = [&got](const QImage& image, const QString& text) {
    got = {image, text, got.calls + 1};
  };
  manager->Preview(Carved("jpg"), "", "", "", "", NSFileData::kScanModeDeep, keep);
  EXPECT_EQ(got.image.size(), QSize(400, 300));  // decoded, not scaled
  manager->Preview(Carved("rtf"), "", "", "", "", NSFileData::kScanModeDeep, keep);
  EXPECT_TRUE(got.image.isNull() && got.text.contains(QString::fromUtf8("naïve café")));
  manager->Preview(std::make_shared<NSFileData>(), "", "", "", "", 1, keep);
  EXPECT_TRUE(got.image.isNull() && got.text.isNull());
  EXPECT_EQ(got.calls, 3);

  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::optional<QByteArray>> data;
  manager->PreviewData(Carved("zip"), "", "", "", "", NSFileData::kScanModeDeep, [&](std::optional<QByteArray> bytes) {
    std::lock_guard lock(mutex);
    data = std::move(bytes);
    cv.notify_all();
  });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return data.has_value(); }));
  ASSERT_TRUE(*data);
  const auto zip = fixtures::FileBytes(dir + "/bundle.zip");
  EXPECT_EQ(**data, QByteArray(reinterpret_cast<const char*>(zip.data()), qsizetype(zip.size())));
}

// ---- The loader -------------------------------------------------------------------------

TEST(ThreadSafeArray, KeepsTheNewest300AndMovesARepeatToTheEnd) {
  ThreadSafeArray list;
  std::vector<NSFileDataPtr> files;
  for (int i = 0; i < 301; ++i) files.push_back(std::make_shared<NSFileData>());
  for (const auto& f : files) list.addObject(f);
  auto all = list.allObjects();
  ASSERT_EQ(all.size(), 300u);
  EXPECT_EQ(all.front(), files[1]);
  EXPECT_EQ(all.back(), files[300]);
  list.addObject(files[5]);
  all = list.allObjects();
  EXPECT_EQ(all.size(), 300u);
  EXPECT_EQ(all.back(), files[5]);
  EXPECT_EQ(std::count(all.begin(), all.end(), files[5]), 1);
  list.removeObject(files[5]);
  EXPECT_EQ(list.count(), 299u);
}

// Rendered through the service or in process (the setting off), pictures are cached.
class Loader : public ThumbnailClients, public ::testing::WithParamInterface<bool> {};

TEST_P(Loader, RendersEveryRequestAndCachesPictures) {
  NSFileThumbnailsManager loader;
  Deliveries d;
  auto options = Options(GetParam(), d);
  options.handlerIdle = nullptr;
  loader.setServiceOptions(options);
  auto disk = NSDiskModel::Create(disks::FakeDiskSource::Volume("loop99", 16 << 20, "msdos", "MS-DOS (FAT32)", "Fixture"));
  ASSERT_TRUE(disk);
  loader.LoadDiskInfo(disk);
  std::vector<NSFileDataPtr> requested;
  for (const SampleFile& f : files) {
    auto file = Carved(f.ext);
    d.watch(file);
    requested.push_back(file);
    loader.AddLoadThumbnailsImage(file);
  }
  ASSERT_TRUE(d.waitEntries(requested.size()));
  for (const auto& file : requested) EXPECT_TRUE(d.of(file)) << file->FileName().toStdString();
  EXPECT_EQ(d.of(requested.front())->image.size(), QSize(150, 150));

  // A file of the same name comes from the cache: its own record reads nothing.
  auto twin = Carved("jpg", "/nonexistent/disk.img");
  twin->setFileName(requested.front()->FileName());
  d.watch(twin);
  // The picture was stored (one-way, on the cache's connection) before it was delivered,
  // so the cache has it when this request reaches it.
  const size_t before = requested.size();
  loader.AddLoadThumbnailsImage(twin);
  ASSERT_TRUE(d.waitEntries(before + 1));
  auto cached = d.of(twin);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->image.size(), QSize(150, 150));
  loader.ClearData();
  EXPECT_FALSE(loader.isGenerateThumbnail());
  EXPECT_TRUE(loader.Workers().empty());
}

INSTANTIATE_TEST_SUITE_P(Thumbnails, Loader, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ThroughTheService" : "InProcess"; });

}  // namespace
}  // namespace tovrel
