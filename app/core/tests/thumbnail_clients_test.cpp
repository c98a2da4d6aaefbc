// Thumbnail workers, the loader and the previews over real files placed in a disk image,
// with the real service executables of the build's bin folder, and with stand-ins for
// them that answer what a compromised service might. Pictures are decoded by the service
// alone: this process (the program's side) loads no image plug-in and no PDF library.
#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "ProcStatus.h"
#include "SampleFiles.h"
#include "SampleRecord.h"
#include "TempDir.h"
#include "app/core/NSFilePreviewManager.h"
#include "app/core/NSFileThumbnailsManager.h"
#include "app/core/Configuration.h"
#include "app/core/NSXPCSnapcellars.h"
#include "app/core/NSXPCThumbnails.h"
#include "platform/disks/DiskSource.h"
#include "services/thumbnail/PixelFrame.h"
#include "services/thumbnail/ThumbnailProtocol.h"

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

// Texts are the same through the service and in process; pictures come from the service
// alone (in process a picture keeps its category icon).
TEST_F(ThumbnailClients, WorkerAnswersPicturesThroughTheServiceAndTextsAlsoInProcess) {
  // Under ctest each test has a process of its own, which starts with none loaded.
  const std::set<std::string> decodersBefore = fixtures::LoadedDecoders();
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
          if (!service) {
            EXPECT_TRUE(got->image.isNull() && got->text.isEmpty());
            break;
          }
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
  for (const SampleFile& f : files) EXPECT_EQ(answers[1][f.ext].second, answers[0][f.ext].second) << f.ext;
  EXPECT_EQ(fixtures::LoadedDecoders(), decodersBefore);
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

void PrintTo(const LossCase& c, std::ostream* out) { *out << c.name; }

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
  if (GetParam().kill) {
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
  }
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

// No service: a text is still made here, a picture is not decoded as root.
TEST_F(ThumbnailClients, ServiceThatCannotStartLeavesPicturesTheirIcon) {
  // Under ctest each test has a process of its own, which starts with none loaded.
  const std::set<std::string> decodersBefore = fixtures::LoadedDecoders();
  Deliveries d;
  auto options = Options(true, d);
  options.executableDir = "/nonexistent";
  NSXPCThumbnails worker(options);
  EXPECT_FALSE(worker.XPC_ConnectionToService());
  auto picture = Carved("jpg"), text = Carved("txt");
  d.watch(picture);
  d.watch(text);
  worker.ThumbnailPreview(picture, "", "", "", "", nullptr);
  ASSERT_TRUE(d.waitIdle(1));
  worker.ThumbnailPreview(text, "", "", "", "", nullptr);
  ASSERT_TRUE(d.waitIdle(2));
  ASSERT_TRUE(d.of(picture) && d.of(text));
  EXPECT_TRUE(d.of(picture)->image.isNull());
  EXPECT_TRUE(d.of(text)->text.contains("Quarterly"));
  EXPECT_EQ(fixtures::LoadedDecoders(), decodersBefore);
}

TEST_F(ThumbnailClients, PreviewManagerGivesTextsHereAndPicturesFromTheService) {
  // Under ctest each test has a process of its own, which starts with none loaded.
  const std::set<std::string> decodersBefore = fixtures::LoadedDecoders();
  auto* manager = NSFilePreviewManager::shareInstance();
  struct Got {
    QImage image;
    QString text;
    int calls = 0;
  } got;
  auto keep = [&got](const QImage& image, const QString& text) {
    got = {image, text, got.calls + 1};
  };
  // A picture is not read here at all.
  manager->Preview(Carved("jpg"), "", "", "", "", NSFileData::kScanModeDeep, keep);
  EXPECT_TRUE(got.image.isNull() && got.text.isNull());
  manager->Preview(Carved("rtf"), "", "", "", "", NSFileData::kScanModeDeep, keep);
  EXPECT_TRUE(got.image.isNull() && got.text.contains(QString::fromUtf8("naïve café")));
  manager->Preview(std::make_shared<NSFileData>(), "", "", "", "", 1, keep);
  EXPECT_TRUE(got.image.isNull() && got.text.isNull());
  EXPECT_EQ(got.calls, 3);

  // The service draws it at the size asked: whole when it fits, else fitted.
  NSXPCThumbnails::Options options;
  options.executableDir = BinDir();
  options.useService = [] { return true; };
  manager->setServiceOptions(options);
  auto whole = manager->PreviewPicture(Carved("jpg"), "", "", "", "", NSFileData::kScanModeDeep, {800, 800, false});
  EXPECT_EQ(whole.image.size(), QSize(400, 300));
  auto fitted = manager->PreviewPicture(Carved("jpg"), "", "", "", "", NSFileData::kScanModeDeep, {200, 200, false});
  EXPECT_EQ(fitted.image.size(), QSize(200, 150));
  EXPECT_EQ(fitted.failure, NSXPCThumbnails::PictureFailure::None);
  options.useService = [] { return false; };
  manager->setServiceOptions(options);
  auto off = manager->PreviewPicture(Carved("jpg"), "", "", "", "", NSFileData::kScanModeDeep, {200, 200, false});
  EXPECT_TRUE(off.image.isNull());
  EXPECT_EQ(off.failure, NSXPCThumbnails::PictureFailure::ServiceOff);
  options.useService = nullptr;
  options.executableDir = "/nonexistent";
  manager->setServiceOptions(options);
  EXPECT_EQ(manager->PreviewPicture(Carved("jpg"), "", "", "", "", NSFileData::kScanModeDeep, {200, 200, false}).failure,
            Configuration::shareInstance()->isXPCScan() ? NSXPCThumbnails::PictureFailure::ServiceUnavailable
                                                        : NSXPCThumbnails::PictureFailure::ServiceOff);
  manager->setServiceOptions({});
  EXPECT_EQ(fixtures::LoadedDecoders(), decodersBefore);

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
  // Under ctest each test has a process of its own, which starts with none loaded.
  const std::set<std::string> decodersBefore = fixtures::LoadedDecoders();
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
  // Without the service (the multi-process setting off) a picture keeps its category
  // icon, and this process has loaded no decoder.
  EXPECT_EQ(fixtures::LoadedDecoders(), decodersBefore);
  if (!GetParam()) {
    for (const auto& file : requested) {
      if (NSFilePreviewManager::GivesPicture(file)) {
        EXPECT_TRUE(d.of(file)->image.isNull()) << file->FileName().toStdString();
      }
    }
    loader.ClearData();
    return;
  }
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

// ---- What a service that cannot be trusted answers ----------------------------------------

// The bytes a stand-in answers with, and whether the program may take them as a picture.
struct Answered {
  const char* name;
  std::function<std::vector<uint8_t>(const std::string& dir)> bytes;
  bool taken;
};

void PrintTo(const Answered& c, std::ostream* out) { *out << c.name; }

std::vector<uint8_t> Frame(uint32_t width, uint32_t height, size_t pixelBytes) {
  std::vector<uint8_t> frame(8 + pixelBytes, 0x80);
  for (int i = 0; i < 4; ++i) {
    frame[size_t(i)] = uint8_t(width >> (8 * i));
    frame[size_t(4 + i)] = uint8_t(height >> (8 * i));
  }
  return frame;
}

std::vector<uint8_t> MadeBy(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  const std::string command = "/usr/bin/convert-im6.q16 -size 64x48 gradient:red-blue " + path;
  if (std::system(command.c_str()) != 0) return {};
  return fixtures::FileBytes(path);
}

class UntrustedService : public ThumbnailClients, public ::testing::WithParamInterface<Answered> {};

TEST_P(UntrustedService, PictureIsTakenOnlyAsAWellFormedFrame) {
  // Under ctest each test has a process of its own, which starts with none loaded.
  const std::set<std::string> decodersBefore = fixtures::LoadedDecoders();
  const Answered& c = GetParam();
  const std::vector<uint8_t> bytes = c.bytes(dir);
  ASSERT_FALSE(bytes.empty());
  const std::string answer = dir + "/answer-" + c.name;
  {
    std::ofstream out(answer, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  ASSERT_EQ(::setenv("TOVREL_STANDIN_IMAGE", answer.c_str(), 1), 0);
  // Cleared however the test ends, so that no later test meets the answer.
  struct Cleared {
    ~Cleared() { ::unsetenv("TOVREL_STANDIN_IMAGE"); }
  } cleared;
  Deliveries d;
  auto options = Options(true, d);
  options.executableDir = std::filesystem::path(TOVREL_STANDIN_DIR);
  // The thumbnail worker.
  {
    NSXPCThumbnails worker(options);
    auto file = Carved("jpg");
    d.watch(file);
    worker.ThumbnailPreview(file, "", "", "", "", nullptr);
    ASSERT_TRUE(d.waitIdle(1));
    ASSERT_TRUE(d.of(file));
    EXPECT_EQ(!d.of(file)->image.isNull(), c.taken);
  }
  // The preview window's picture.
  auto picture = NSXPCThumbnails::ServicePicture(options, Carved("jpg"), "", "", "", "", NSFileData::kScanModeDeep,
                                                 {640, 480, false});
  EXPECT_EQ(!picture.image.isNull(), c.taken);
  // The thumbnail cache.
  {
    NSXPCSnapcellars cache(std::filesystem::path(TOVREL_STANDIN_DIR));
    ASSERT_TRUE(cache.isConnected());
    auto file = Carved("jpg");
    std::promise<bool> hit;
    cache.CheckSnapcellar(file, [&hit](bool h) { hit.set_value(h); });
    auto answered = hit.get_future();
    ASSERT_EQ(answered.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(answered.get(), c.taken);
  }
  EXPECT_EQ(fixtures::LoadedDecoders(), decodersBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UntrustedService,
    ::testing::Values(Answered{"Jpeg", [](const std::string& dir) { return MadeBy(dir, "answer.jpg"); }, false},
                      Answered{"Tiff", [](const std::string& dir) { return MadeBy(dir, "answer.tif"); }, false},
                      Answered{"HugeHeader", [](const std::string&) { return Frame(100000, 100000, 4096); }, false},
                      Answered{"ShortFrame", [](const std::string&) { return Frame(64, 48, 64 * 48 * 4 - 1); }, false},
                      Answered{"LongFrame", [](const std::string&) { return Frame(64, 48, 64 * 48 * 4 + 4); }, false},
                      Answered{"WellFormedFrame", [](const std::string&) { return Frame(64, 48, 64 * 48 * 4); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Texts of a service that cannot be trusted ------------------------------------------

// A text answer of `bytes` bytes, and what of it is taken: a text within what a preview
// shows whole, a little more cut to it, and an answer larger than any a preview needs
// not at all (the service is ended unread).
struct TextAnswer {
  const char* name;
  uint64_t bytes;
  uint64_t taken;  // bytes of the text delivered; 0: no answer
};
void PrintTo(const TextAnswer& c, std::ostream* os) { *os << c.name; }

class UntrustedText : public ThumbnailClients, public ::testing::WithParamInterface<TextAnswer> {
 protected:
  void TearDown() override { ::unsetenv("TOVREL_STANDIN_TEXT_BYTES"); }
};
class UntrustedPreviewText : public ThumbnailClients {
 protected:
  void TearDown() override { ::unsetenv("TOVREL_STANDIN_TEXT_BYTES"); }
};

TEST_P(UntrustedText, IsKeptOnlyAsFarAsAPreviewShowsIt) {
  const TextAnswer& c = GetParam();
  ASSERT_EQ(::setenv("TOVREL_STANDIN_TEXT_BYTES", std::to_string(c.bytes).c_str(), 1), 0);
  ASSERT_TRUE(fixtures::ResetOwnPeakMemory());
  const int64_t before = fixtures::OwnMemoryBytes("VmRSS");
  Deliveries d;
  auto options = Options(true, d);
  options.executableDir = std::filesystem::path(TOVREL_STANDIN_DIR);
  auto keep = [&](const NSFileDataPtr& file) {
    // As the result grid keeps a text for its file.
    if (const auto e = d.of(file); e && !e->text.isEmpty()) file->setPreviewText(e->text);
  };
  // The loader's three workers and a preview window at once.
  {
    std::vector<std::unique_ptr<NSXPCThumbnails>> workers;
    std::vector<NSFileDataPtr> asked;
    for (int i = 0; i < 3; ++i) {
      workers.push_back(std::make_unique<NSXPCThumbnails>(options));
      asked.push_back(Carved("txt"));
      d.watch(asked.back());
      workers.back()->ThumbnailPreview(asked.back(), "", "", "", "", nullptr);
    }
    const auto picture = NSXPCThumbnails::ServicePicture(options, Carved("txt"), "", "", "", "",
                                                         NSFileData::kScanModeDeep, {640, 480, false});
    ASSERT_TRUE(d.waitIdle(3));
    EXPECT_EQ(uint64_t(picture.text.size()), c.taken);
    EXPECT_EQ(picture.failure == NSXPCThumbnails::PictureFailure::None, c.taken > 0);
    for (const auto& file : asked) {
      const auto e = d.of(file);
      EXPECT_EQ(e ? uint64_t(e->text.size()) : 0, c.taken);
      keep(file);
    }
  }
  // Six files in turn, each text kept for its file.
  {
    NSXPCThumbnails worker(options);
    for (int i = 0; i < 6; ++i) {
      auto file = Carved("txt");
      d.watch(file);
      worker.ThumbnailPreview(file, "", "", "", "", nullptr);
      ASSERT_TRUE(d.waitIdle(4 + i));
      const auto e = d.of(file);
      EXPECT_EQ(e ? uint64_t(e->text.size()) : 0, c.taken);
      keep(file);
    }
  }
  const int64_t peak = fixtures::OwnMemoryBytes("VmHWM");
  RecordProperty("PeakBytes", std::to_string(peak));
  RecordProperty("ResidentBeforeBytes", std::to_string(before));
  std::printf("peak %.1f MB (resident before %.1f MB)\n", peak / 1e6, before / 1e6);
  if (fixtures::kSanitized) {
    std::printf("%s\n", fixtures::kSanitizedMemoryNote);
  } else {
    EXPECT_LT(peak - before, int64_t(64) << 20);
    EXPECT_LT(peak, int64_t(200) * 1000 * 1000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UntrustedText,
    ::testing::Values(TextAnswer{"AsMuchAsAPreviewShows", kMaxPreviewTextBytes, kMaxPreviewTextBytes},
                      TextAnswer{"ALittleMoreIsCut", kMaxPreviewTextBytes + 1000, kMaxPreviewTextBytes},
                      TextAnswer{"MoreThanAnyPreviewNeeds", 2 * kMaxPreviewTextBytes, 0},
                      // A quarter of what a message may hold: the stand-in takes seconds to
                      // write each (a whole message's answers were measured by hand).
                      TextAnswer{"AQuarterOfAMessage", ipc::kMaxFrameSize / 4, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A text answering a large picture is read only within a text's own bound, not the
// picture's: four previews asked at 3840 × 2160 and answered with texts as large as such a
// picture's frame end their services on the text's header, and root keeps none of them.
TEST_F(UntrustedPreviewText, LargePictureAnsweredWithAHugeTextEndsTheServiceUnread) {
  constexpr uint64_t kWidth = 3840, kHeight = 2160;
  const uint64_t text = PreviewAnswerBound({kWidth, kHeight, false}) - kAnswerOverhead;
  ASSERT_GT(text, uint64_t(32000000));
  ASSERT_EQ(::setenv("TOVREL_STANDIN_TEXT_BYTES", std::to_string(text).c_str(), 1), 0);
  Deliveries d;
  auto options = Options(true, d);
  options.executableDir = std::filesystem::path(TOVREL_STANDIN_DIR);
  ASSERT_TRUE(fixtures::ResetOwnPeakMemory());
  const int64_t before = fixtures::OwnMemoryBytes("VmRSS");
  std::vector<std::future<NSXPCThumbnails::Picture>> previews;
  for (int i = 0; i < 4; ++i)
    previews.push_back(std::async(std::launch::async, [&options] {
      return NSXPCThumbnails::ServicePicture(options, Carved("txt"), "", "", "", "", NSFileData::kScanModeDeep,
                                             {kWidth, kHeight, false});
    }));
  for (auto& preview : previews) {
    const NSXPCThumbnails::Picture picture = preview.get();
    EXPECT_TRUE(picture.text.isEmpty());
    EXPECT_TRUE(picture.image.isNull());
    EXPECT_EQ(picture.failure, NSXPCThumbnails::PictureFailure::ServiceUnavailable);
  }
  const int64_t growth = fixtures::OwnMemoryBytes("VmHWM") - before;
  RecordProperty("PeakGrowthBytes", std::to_string(growth));
  std::printf("texts of %.1f MB: peak growth %.1f MB\n", text / 1e6, growth / 1e6);
  if (fixtures::kSanitized)
    std::printf("%s\n", fixtures::kSanitizedMemoryNote);
  else
    EXPECT_LT(growth, int64_t(16) << 20);
}

// What the items keep of texts together stays within its bound: the oldest go first,
// and their files ask again when shown.
TEST(KeptPreviewTexts, StayWithinTheirBoundOldestDroppedFirst) {
  const QString text(qsizetype(1) << 20, QLatin1Char('t'));  // 2 MiB of UTF-16
  const size_t each = size_t(text.size()) * 2;
  const size_t fits = NSFileData::kMaxKeptPreviewText / each;
  auto item = [] { return NSFileData::CreateDeep(std::make_shared<NSDeepScanFileModel>(), QStringLiteral("/All Files/txt")); };
  std::vector<NSFileDataPtr> files;
  for (size_t i = 0; i < fits + 8; ++i) {
    files.push_back(item());
    files.back()->setPreviewText(text);
    EXPECT_LE(NSFileData::KeptPreviewTextBytes(), NSFileData::kMaxKeptPreviewText);
  }
  // Texts kept before (of other items) went first, then the oldest of these.
  EXPECT_EQ(NSFileData::KeptPreviewTextBytes(), fits * each);
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i]->PreviewText().isEmpty(), i < 8) << i;
  // A text taken away, or an item gone, counts no more.
  files.back()->setPreviewText(QString());
  EXPECT_EQ(NSFileData::KeptPreviewTextBytes(), (fits - 1) * each);
  files.clear();
  EXPECT_EQ(NSFileData::KeptPreviewTextBytes(), 0u);
  // A text larger than the bound by itself keeps its beginning.
  auto large = item();
  large->setPreviewText(QString(qsizetype(NSFileData::kMaxKeptPreviewText), QLatin1Char('x')));
  EXPECT_EQ(size_t(large->PreviewText().size()) * 2, NSFileData::kMaxKeptPreviewText);
}


// Files freed on other threads while the kept texts drop theirs: once a drop lets an item
// go, it touches it no more, so an item freed at that moment is freed whole.
TEST(KeptPreviewTexts, FilesFreedOnOtherThreadsWhileTheirTextsAreDropped) {
  const QString text(qsizetype(1) << 20, QLatin1Char('t'));  // 2 MiB of UTF-16
  const size_t fits = NSFileData::kMaxKeptPreviewText / (size_t(text.size()) * 2);
  auto item = [] { return NSFileData::CreateDeep(std::make_shared<NSDeepScanFileModel>(), QStringLiteral("/All Files/txt")); };
  // Files whose only holder is another thread, which lets one go when asked.
  struct Holder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<NSFileDataPtr> held;
    NSFileData* asked = nullptr;
    bool quit = false;
  } holder;
  for (size_t i = 0; i < fits; ++i) {
    holder.held.push_back(item());
    holder.held.back()->setPreviewText(text);
  }
  std::thread releaser([&holder] {
    std::unique_lock lock(holder.mutex);
    for (;;) {
      holder.cv.wait(lock, [&] { return holder.quit || holder.asked; });
      if (holder.quit) return;
      std::erase_if(holder.held, [&](const NSFileDataPtr& f) { return f.get() == holder.asked; });
      holder.asked = nullptr;
      holder.cv.notify_all();
    }
  });
  static Holder* current = nullptr;
  current = &holder;
  // At the moment a held file's text is dropped, its holder lets it go and the drop waits
  // until it is freed.
  NSFileData::s_textDroppedHook = [](NSFileData* file) {
    std::unique_lock lock(current->mutex);
    if (std::none_of(current->held.begin(), current->held.end(), [&](const auto& f) { return f.get() == file; })) return;
    current->asked = file;
    current->cv.notify_all();
    current->cv.wait(lock, [] { return current->asked == nullptr; });
  };
  std::vector<NSFileDataPtr> newer;
  for (size_t i = 0; i < fits; ++i) {
    newer.push_back(item());
    newer.back()->setPreviewText(text);
  }
  NSFileData::s_textDroppedHook = nullptr;
  {
    std::lock_guard lock(holder.mutex);
    holder.quit = true;
    holder.cv.notify_all();
  }
  releaser.join();
  EXPECT_TRUE(holder.held.empty());
  EXPECT_EQ(NSFileData::KeptPreviewTextBytes(), NSFileData::kMaxKeptPreviewText);
  for (const auto& f : newer) EXPECT_EQ(f->PreviewText().size(), text.size());
  newer.clear();
  // Threads keeping texts for files and freeing them at once, with no moment set apart.
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        std::vector<NSFileDataPtr> mine;
        for (int i = 0; i < 8; ++i) {
          mine.push_back(item());
          mine.back()->setPreviewText(text);
        }
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(NSFileData::KeptPreviewTextBytes(), 0u);
}

}  // namespace
}  // namespace tovrel
