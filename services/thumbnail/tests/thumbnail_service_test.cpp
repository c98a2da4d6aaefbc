// The thumbnail service: the real com.tovrel.data.Thumbnail executable from the build's
// bin folder against the same object in process, over files made by Debian tools.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QColor>
#include <QImageReader>
#include <QPainter>
#include <QPdfDocument>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Fixtures.h"
#include "ProcStatus.h"
#include "RawService.h"
#include "SampleFiles.h"
#include "SampleRecord.h"
#include "engine/volumes/VolumeScanners.h"
#include "services/thumbnail/PixelFrame.h"
#include "services/thumbnail/ThumbnailGenerator.h"
#include "services/thumbnail/ThumbnailProtocol.h"
#include "services/thumbnail/server/TovrelFileThumbnail.h"
#include "engine/deepscan/NSFilePreview.h"
#include "tests/fixtures/DeletedScan.h"
#include "tests/fixtures/TempDir.h"

namespace tovrel {
namespace {

using namespace std::chrono_literals;
using fixtures::SampleFile;

using fixtures::TempDir;

// The environment variable takes precedence over the folder compiled in; set but empty, it counts
// as not set.
std::filesystem::path BinDir() {
  const char* env = std::getenv("TOVREL_BIN_DIR");
  return env && *env ? env : TOVREL_BIN_DIR;
}

// One answer in a form that can be compared, whether it came over the channel or from the object
// in process. A null image with an empty text means that nothing was answered.
struct Result {
  QImage image;
  QString text;
};

// Each image adds two arguments, the option and then its path. A failure is recorded with EXPECT
// because ASSERT cannot be used in a function that returns a value, so callers check the pointer
// themselves before using it.
std::unique_ptr<ipc::Connection> Connect(const std::vector<std::string>& images) {
  ipc::Connection::Options options;
  options.executableDir = BinDir();
  for (const auto& image : images) options.arguments.insert(options.arguments.end(), {kThumbnailImageOption, image});
  std::string error;
  auto connection = ipc::Connection::Connect(kThumbnailServiceName, ThumbnailProtocol(), options, &error);
  EXPECT_TRUE(connection) << error;
  return connection;
}

// A missing reply fails the test, but a reply without an image or text does not: those parts stay
// null or empty. An image that is present has to be a valid frame.
Result FromReply(const std::optional<KeyedArchive>& reply) {
  Result r;
  EXPECT_TRUE(reply);
  if (!reply) return r;
  if (const auto* frame = reply->decodeBytes(thumbnail_key::kImage)) {
    r.image = ImageFromPixelFrame(*frame);
    EXPECT_FALSE(r.image.isNull());
  }
  r.text = QString::fromStdString(reply->decodeText(thumbnail_key::kText).value_or(""));
  return r;
}

// The reply writes into `r` by reference, so the Result has to outlive the call it is passed to.
// Both parts are overwritten each time.
TovrelFileThumbnail::Reply Into(Result& r) {
  return [&r](const QImage& image, const QString& text) {
    r.image = image;
    r.text = text;
  };
}

// Both sides are converted to one format, since the picture rebuilt from a frame may be stored in
// another format than the one made in process. The ASSERT on the size leaves only this helper, not
// the calling test.
void ExpectSameImage(const QImage& a, const QImage& b) {
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(a.convertToFormat(QImage::Format_ARGB32), b.convertToFormat(QImage::Format_ARGB32));
}

// ---- Scaling --------------------------------------------------------------------------

TEST(ThumbnailGenerator, FitsPicturesWithTheirProportions) {
  // 400 × 300 into 150 × 150 scales by 150 / 400 = 0.375 to 150 × 112.5, leaving (150 - 112.5) / 2
  // = 18.75 above and below. 100 × 400 scales by the same factor to 37.5 × 150, with 56.25 at each
  // side.
  EXPECT_EQ(ThumbnailGenerator::calculateAspectFitRectForImageSize({400, 300}, {150, 150}), QRectF(0, 18.75, 150, 112.5));
  EXPECT_EQ(ThumbnailGenerator::calculateAspectFitRectForImageSize({100, 400}, {150, 150}), QRectF(56.25, 0, 37.5, 150));
  QImage picture(400, 300, QImage::Format_RGB32);
  picture.fill(Qt::red);
  // A quality of 3, a side of 0 and a null picture each give a null thumbnail.
  EXPECT_TRUE(ThumbnailGenerator::generateThumbnailFromImage(picture, {150, 150}, 3).isNull());
  EXPECT_TRUE(ThumbnailGenerator::generateThumbnailFromImage(picture, {0, 150}, 1).isNull());
  EXPECT_TRUE(ThumbnailGenerator::generateThumbnailFromImage(QImage(), {150, 150}, 1).isNull());
  EXPECT_EQ(ThumbnailGenerator::generateThumbnailFromImage(picture, {150, 150}, 0).size(), QSize(150, 150));
  for (unsigned quality : {1u, 2u}) {
    const QImage t = ThumbnailGenerator::generateThumbnailFromImage(picture, {150, 150}, quality);
    ASSERT_EQ(t.size(), QSize(150, 150)) << quality;
    // The picture covers rows 18.75 to 131.25, so row 10 lies in the upper margin and row 140 in
    // the lower one. Both have to be transparent, with the red only between them.
    EXPECT_EQ(qAlpha(t.pixel(75, 10)), 0) << quality;
    EXPECT_EQ(QColor(t.pixel(75, 75)), QColor(Qt::red)) << quality;
    EXPECT_EQ(qAlpha(t.pixel(75, 140)), 0) << quality;
  }
}

// ---- Carved files through the service and in process ------------------------------------

class ThumbnailService : public ::testing::Test {
 protected:
  // Samples, disk image and records are made once and shared by every test of the fixture, so
  // tests must not change them. `records` follows the order of `files`, and Record() and the loops
  // rely on equal indexes.
  static void SetUpTestSuite() {
    dir = new TempDir();
    std::string error;
    files = fixtures::MakeSampleFiles(dir->path(), &error);
    ASSERT_FALSE(files.empty()) << error;
    image = dir->file("disk.img");
    ASSERT_TRUE(fixtures::PlaceFiles(image, files));
    for (const SampleFile& f : files) records.push_back(fixtures::SampleRecord(f, image));
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  // An unknown extension fails the test but still gives an empty record, so that callers can
  // dereference the result.
  static NSDeepScanFileModelPtr Record(const char* ext) {
    for (size_t i = 0; i < files.size(); ++i)
      if (files[i].ext == ext) return records[i];
    ADD_FAILURE() << "no sample " << ext;
    return std::make_shared<NSDeepScanFileModel>();
  }
  static TempDir* dir;
  static std::string image;
  static std::vector<SampleFile> files;
  static std::vector<NSDeepScanFileModelPtr> records;
};
TempDir* ThumbnailService::dir = nullptr;
std::string ThumbnailService::image;
std::vector<SampleFile> ThumbnailService::files;
std::vector<NSDeepScanFileModelPtr> ThumbnailService::records;

// The same record goes to the service and to an object in this process, so a difference points to
// the channel, the frame or the service's own surroundings, not to the reading of the file.
TEST_F(ThumbnailService, AnswersAsTheObjectInProcess) {
  auto connection = Connect({image});
  ASSERT_TRUE(connection);
  TovrelFileThumbnail::Sources sources;
  sources.NameImage(image);
  TovrelFileThumbnail local(sources);
  for (size_t i = 0; i < files.size(); ++i) {
    const SampleFile& f = files[i];
    SCOPED_TRACE(f.path);
    const Result served =
        FromReply(connection->call("DeepScanFileThumbnai", DeepScanFileThumbnaiArgs(*records[i], f.path), 60s));
    Result here;
    local.DeepScanFileThumbnai(records[i], f.path, Into(here));
    EXPECT_EQ(served.text, here.text);
    switch (f.preview) {
      case SampleFile::Preview::Image:
        // 400 × 300 letterboxed into 150 × 150: the picture fills rows 19 to 130.
        ASSERT_EQ(served.image.size(), QSize(150, 150));
        ExpectSameImage(served.image, here.image);
        // Rows 18 and 131 are only partly covered by the picture (18.75 to 131.25) and are not
        // checked. Rows 17 and 132 are the nearest fully outside, 19 and 130 the nearest fully
        // inside.
        for (int y : {0, 17, 132, 149}) EXPECT_EQ(qAlpha(served.image.pixel(75, y)), 0) << y;
        for (int y : {19, 75, 130}) EXPECT_EQ(qAlpha(served.image.pixel(75, y)), 255) << y;
        // A lower limit and not an exact value, so that small colour shifts from a lossy format
        // pass.
        EXPECT_GT(qRed(served.image.pixel(75, 75)), 240);
        EXPECT_TRUE(served.text.isEmpty());
        break;
      case SampleFile::Preview::Text:
        EXPECT_TRUE(served.image.isNull());
        EXPECT_TRUE(served.text.contains(QString::fromStdString(f.textHas))) << served.text.toStdString();
        break;
      case SampleFile::Preview::Nothing:
        EXPECT_TRUE(served.image.isNull());
        EXPECT_TRUE(served.text.isEmpty());
        break;
    }
  }
}

using fixtures::RightsKept;
using fixtures::StatusField;

// Root is given up when the first source is opened, not at start, so the rights can be checked
// only after one request has been answered.
TEST_F(ThumbnailService, DecodesWithoutRootOnceItHoldsItsSource) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  auto connection = Connect({image});
  ASSERT_TRUE(connection);
  const Result picture =
      FromReply(connection->call("DeepScanFileThumbnai", DeepScanFileThumbnaiArgs(*Record("jpg"), ""), 60s));
  EXPECT_EQ(picture.image.size(), QSize(150, 150));
  const pid_t pid = connection->pid();
  EXPECT_EQ(RightsKept(pid), "");
  // Without root, later requests of its source are answered as before.
  const Result text = FromReply(connection->call("DeepScanFileThumbnai", DeepScanFileThumbnaiArgs(*Record("rtf"), ""), 60s));
  EXPECT_NE(text.text.toStdString().find("naïve café"), std::string::npos) << text.text.toStdString();
}

// Pictures in the formats of the image plug-ins, decoded by a service that gave up root
// (and may open no file) exactly as in process.
TEST(ThumbnailServicePlugins, EveryPluginDecodesAfterRootIsGone) {
  // All pictures lie in one disk image because a service reads a single source. A decoder that
  // first had to open a file at this point would fail in the service and succeed in process, which
  // is the difference this test looks for.
  TempDir dir;
  const std::string disk = dir.file("disk.img");
  std::vector<SampleFile> pictures;
  for (const char* ext : {"gif", "tif", "webp", "bmp", "ico", "ppm", "jpg", "png"}) {
    SampleFile f;
    f.path = dir.file(std::string("picture.") + ext);
    f.ext = ext;
    f.preview = SampleFile::Preview::Image;
    ASSERT_EQ(fixtures::RunArgv({"/usr/bin/convert-im6.q16", "-size", "64x48", "gradient:red-blue", f.path}), 0) << ext;
    pictures.push_back(f);
  }
  ASSERT_TRUE(fixtures::PlaceFiles(disk, pictures));
  auto connection = Connect({disk});
  ASSERT_TRUE(connection);
  TovrelFileThumbnail::Sources sources;
  sources.NameImage(disk);
  TovrelFileThumbnail local(sources);
  for (const SampleFile& f : pictures) {
    SCOPED_TRACE(f.ext);
    const auto record = fixtures::SampleRecord(f, disk);
    const Result served = FromReply(connection->call("DeepScanFileThumbnai", DeepScanFileThumbnaiArgs(*record, ""), 60s));
    Result here;
    local.DeepScanFileThumbnai(record, "", Into(here));
    // Checked first, because two null images would compare as equal and hide a format that decodes
    // nowhere.
    ASSERT_FALSE(here.image.isNull());
    ExpectSameImage(served.image, here.image);
  }
  // In the kernel's process status, Seccomp 2 means that a system call filter is in force.
  if (::geteuid() == 0) {
    EXPECT_EQ(StatusField(connection->pid(), "Seccomp"), "2");
  }
}

// `thumbnail` writes a scaled picture or prints the text, while `preview` writes the file's own
// bytes unchanged. A file with neither picture nor text, the mp3, ends the probe with status 1.
TEST_F(ThumbnailService, ProbeAsksTheServiceOrThePreviewInProcess) {
  const std::string probe = (BinDir() / "tovrel-probe").string();
  const std::string png = dir->file("thumb.png"), raw = dir->file("raw.jpg");
  ASSERT_EQ(fixtures::RunArgv({probe, "thumbnail", image, "--deep-record", Record("jpg")->JsonData(), "--out", png}), 0);
  EXPECT_EQ(QImage(QString::fromStdString(png)).size(), QSize(150, 150));
  ASSERT_EQ(fixtures::RunArgv({probe, "preview", image, "--deep-record", Record("jpg")->JsonData(), "--out", raw}), 0);
  // Compared with the first sample, so the jpg has to stay at the front of the sample list.
  EXPECT_EQ(fixtures::FileBytes(raw), fixtures::FileBytes(files[0].path));
  std::string text;
  ASSERT_EQ(fixtures::RunArgv({probe, "thumbnail", image, "--deep-record", Record("rtf")->JsonData(), "--out", png}, &text), 0);
  EXPECT_NE(text.find("naïve café"), std::string::npos) << text;
  EXPECT_EQ(fixtures::RunArgv({probe, "thumbnail", image, "--deep-record", Record("mp3")->JsonData(), "--out", png}), 1);
}

// Every refusal here is an empty answer on a connection that stays open. The good request at the
// start and the one at the end frame the bad ones, so an empty answer cannot come from a service
// that had already failed.
TEST_F(ThumbnailService, ReadsOnlyNamedImagesAndWellFormedRecords) {
  TempDir other;
  const std::string copy = other.file("copy.img");
  // The copy has the same bytes but another inode, and the service recognises a named image by
  // device and inode.
  std::filesystem::copy_file(image, copy);
  std::ofstream(other.file("secret.txt")) << "not for thumbnails\n";
  auto connection = Connect({image});
  ASSERT_TRUE(connection);
  auto ask = [&](const NSDeepScanFileModel& record) {
    return FromReply(connection->call("DeepScanFileThumbnai", DeepScanFileThumbnaiArgs(record, ""), 60s));
  };
  // A copy of the shared record, as is each one in the loop below, so that changing the volume
  // name does not reach other tests.
  NSDeepScanFileModel note(*Record("txt"));
  EXPECT_FALSE(ask(note).text.isEmpty());
  // The same bytes in a file the program did not name, a plain file, a character device.
  for (const std::string& source : {copy, other.file("secret.txt"), std::string("/dev/zero"), std::string("null")}) {
    NSDeepScanFileModel record(note);
    record.setVolumeName(source);
    // The small text file is read from its start. With the sample's own position the record could
    // point past its end, and an empty answer would then say nothing about the refusal.
    if (source.find("secret") != std::string::npos) {
      record.setBase(0);
      record.setOffset(0);
    }
    const Result r = ask(record);
    EXPECT_TRUE(r.text.isEmpty() && r.image.isNull()) << source;
  }
  // A record with a field of another type, a missing field or a field too many.
  const KeyedArchive good = DeepScanFileThumbnaiArgs(note, "");
  KeyedArchive record = *good.decodeArchive(thumbnail_key::kRecord);
  // Three copies of a good record, each spoiled in one way: [0] has FileSize as a text instead of
  // a number, [1] is rebuilt without Extname, and [2] gets a field that no record has.
  std::vector<KeyedArchive> bad(3, record);
  bad[0].encodeObject("FileSize", "32");
  bad[1] = KeyedArchive();
  for (const auto& [key, value] : record.values())
    if (key != "Extname") bad[1].encode(key, value);
  bad[2].encodeInt64("Extra", 1);
  for (const KeyedArchive& archive : bad) {
    EXPECT_FALSE(TovrelFileThumbnail::DecodeDeepRecord(&archive));
    // Only the record is exchanged; the other arguments stay good, so the record alone can cause
    // the refusal.
    KeyedArchive args = good;
    args.encodeArchive(thumbnail_key::kRecord, archive);
    const Result r = FromReply(connection->call("DeepScanFileThumbnai", args, 60s));
    EXPECT_TRUE(r.text.isEmpty() && r.image.isNull());
  }
  // The unchanged record decodes, which ties the three refusals to the changes made above.
  EXPECT_TRUE(TovrelFileThumbnail::DecodeDeepRecord(&record));
  // The connection still answers.
  EXPECT_FALSE(ask(note).text.isEmpty());
}

TEST(ThumbnailServiceChannel, OnlyTheProgramThatStartedItTalksToIt) {
  // Started by hand without a channel, or over a channel another process made, it ends.
  const std::string service = (BinDir() / kThumbnailServiceName).string();
  EXPECT_EQ(fixtures::RunArgv({service}), 2);
  // execv keeps the process id, so the service itself counts as the maker of the socketpair, and
  // that id is not its parent's. dup2 puts the socket at descriptor 3 in a form that survives the
  // exec.
  const std::string script =
      "import os, socket, sys\n"
      "a, b = socket.socketpair()\n"
      "os.dup2(b.fileno(), 3)\n"
      "os.execv(sys.argv[1], [sys.argv[1]])\n";
  EXPECT_EQ(fixtures::RunArgv({"/usr/bin/python3", "-c", script, service}), 2);

  // Started by the program: its only channel is a socket without a name.
  auto connection = Connect({});
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->call("DeepScanFileThumbnai", DeepScanFileThumbnaiArgs(NSDeepScanFileModel(), ""), 60s));
  const std::string fds = "/proc/" + std::to_string(connection->pid()) + "/fd";
  std::vector<std::string> sockets;
  for (const auto& entry : std::filesystem::directory_iterator(fds)) {
    // Its standard output and error: a pipe of ours (platform/ipc tests).
    if (entry.path().filename() == "1" || entry.path().filename() == "2") continue;
    // A file the service is still closing after its answer may be gone by now.
    std::error_code gone;
    // With the error code a link that has vanished gives an empty path instead of an exception,
    // and the prefix test below skips it.
    const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
    // Takes the inode number out of the link's text: "socket:[12345]" has 14 characters, and 14 -
    // 9 = 5 of them from position 8 are "12345".
    if (target.rfind("socket:[", 0) == 0) sockets.push_back(target.substr(8, target.size() - 9));
  }
  ASSERT_EQ(sockets.size(), 1u);
  std::ifstream unixSockets("/proc/net/unix");
  std::string line;
  while (std::getline(unixSockets, line)) {
    std::istringstream fields(line);
    // The seventh field of /proc/net/unix is the inode; a path follows as an eighth only for a
    // socket that has a name. Exactly seven fields therefore mean an unnamed socket.
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    if (f.size() >= 7 && f[6] == sockets[0]) {
      EXPECT_EQ(f.size(), 7u) << "the channel has a path: " << line;
    }
  }
}

// Ended at once, while its decoders still load: by ExitXPC or by the end of its channel,
// the service ends cleanly (status 0, no signal), every time.
TEST(ThumbnailServiceChannel, EndsCleanlyWhileItsDecodersLoad) {
  const std::string service = (BinDir() / kThumbnailServiceName).string();
  const struct {
    const char* name;
    bool exitMessage;  // ExitXPC; otherwise the channel's end
  } cases[] = {{"ExitXPC", true}, {"EndOfChannel", false}};
  // Five rounds each, because the end races with the loading thread and a single run could miss a
  // bad interleaving.
  for (const auto& c : cases)
    for (int round = 0; round < 5; ++round) {
      fixtures::RawService raw(service);
      if (c.exitMessage) raw.write(fixtures::MessageFrame(ipc::kExitMessage, 0, {}));
      ::shutdown(raw.fd, SHUT_WR);
      EXPECT_EQ(raw.status(), 0) << c.name << " round " << round;
    }
}

// ---- Deleted files of the fixture volumes -------------------------------------------------


class DeletedThroughService : public ::testing::TestWithParam<test::DeletedVolume> {};

// The volume is scanned here, and each record found goes both to the service and to the local
// object. Only suffixes that should give a picture or a text are asked for.
TEST_P(DeletedThroughService, PicturesAndTextsAsInProcess) {
  const test::DeletedVolume& c = GetParam();
  const std::string volume = FixtureImage(c.image);
  const auto files = test::ScanDeletedFiles(volume, c.kind, c.type);
  auto connection = Connect({volume});
  ASSERT_TRUE(connection);
  TovrelFileThumbnail::Sources sources;
  sources.NameImage(volume);
  TovrelFileThumbnail local(sources);
  int pictures = 0, texts = 0;
  for (const auto& record : files) {
    const std::string ext = NSFilePreview::Suffix(record->FileName());
    if (ext != ".png" && ext != ".jpg" && ext != ".txt") continue;
    SCOPED_TRACE(record->FileName());
    const Result served = FromReply(connection->call(
        "DeleteScanFileThumbnai", DeleteScanFileThumbnaiArgs(*record, volume, "/", c.kind, c.type, 1), 60s));
    Result here;
    local.DeleteScanFileThumbnai(record, volume, "/", c.kind, c.type, 1, Into(here));
    EXPECT_EQ(served.text, here.text);
    if (!here.image.isNull()) {
      EXPECT_EQ(served.image.size(), QSize(150, 150));
      ExpectSameImage(served.image, here.image);
      ++pictures;
    }
    if (!here.text.isEmpty()) ++texts;
  }
  // Without these minimums a scan that found nothing would pass, since the loop would compare
  // nothing.
  EXPECT_GE(pictures, 1);
  EXPECT_GE(texts, 3);
}

// The image's name becomes part of the test's name, so it has to be unique in the list and made of
// letters, digits and underscores only, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Volumes, DeletedThroughService,
                         ::testing::ValuesIn(test::kDeletedVolumes),
                         [](const auto& info) { return std::string(info.param.image); });

// ---- Previews: pictures and PDF pages drawn by the service -------------------------------

// What the preview shows of a file: the picture as Qt's image plug-ins read it (or a
// PDF's first page at 1000 pixels on its long side, on white), decoded here, scaled with
// its proportions into the view when larger.
QImage DecodedHere(const std::vector<uint8_t>& bytes, bool pdf, QSize view) {
  // Works from the original file's bytes and does not call the service's drawing code, so an error
  // there cannot repeat itself in the expected picture.
  const QByteArray data(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  QImage picture;
  if (!pdf) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    picture = reader.read();
  } else {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    // Declared after the buffer and so destroyed before it; the document reads from the buffer for
    // as long as it lives.
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready) return {};
    const QSizeF points = document.pagePointSize(0);
    // The longer side becomes 1000 pixels: a page of 612 × 792 points is scaled by about 1.263 and
    // rendered at 773 × 1000.
    const double scale = 1000.0 / std::max(points.width(), points.height());
    const QImage page = document.render(0, (points * scale).toSize());
    // The page is drawn over a white picture, because the rendered page can have transparent parts
    // where nothing is printed.
    picture = QImage(page.size(), QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter(&picture).drawImage(0, 0, page);
  }
  // Only ever shrinks; a picture that fits the view in both directions keeps its size.
  if (picture.width() > view.width() || picture.height() > view.height())
    picture = picture.scaled(view, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return picture;
}

// The largest difference of one colour channel between two pictures of the same size.
int LargestDifference(const QImage& a, const QImage& b) {
  // The loops run over the first picture's size, so callers have to make sure that both sizes are
  // equal. Transparency counts as a channel too.
  const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
  int most = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int col = 0; col < x.width(); ++col) {
      const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
      most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)),
                       std::abs(qAlpha(p) - qAlpha(q))});
    }
  return most;
}

// Deleted pictures and a PDF on a FAT32 volume made by mkfs.vfat and mtools: the service
// draws each as the file decoded here shows, at the size asked, by its extension and by
// its content (the Quick Look window) alike.
TEST(ThumbnailServicePreview, DeletedPicturesAndPdfPagesAsTheirFilesShow) {
  TempDir dir;
  struct Made {
    const char* name;
    std::vector<std::string> command;
    bool pdf;
  };
  // The shapes differ so that each side of the view sets the limit once: in 500 × 400 the photo
  // becomes 500 × 375, the tall scan 133 × 400 and the wide shot 500 × 125.
  const std::vector<Made> made = {
      {"photo.jpg", {"/usr/bin/convert-im6.q16", "-seed", "7", "-size", "640x480", "plasma:fractal", dir.file("photo.jpg")}, false},
      {"scan.tif", {"/usr/bin/convert-im6.q16", "-size", "300x900", "gradient:yellow-navy", dir.file("scan.tif")}, false},
      {"shot.webp", {"/usr/bin/convert-im6.q16", "-size", "800x200", "gradient:red-green", dir.file("shot.webp")}, false},
      {"letter.pdf",
       {"/usr/bin/gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-dOmitID", "-o", dir.file("letter.pdf"), "-c",
        "/Helvetica findfont 36 scalefont setfont 72 700 moveto (Tovrel page one) show "
        "1 0 0 setrgbcolor 72 400 300 150 rectfill showpage"},
       true},
  };
  const std::string volume = dir.file("fat32.img");
  ASSERT_EQ(fixtures::RunArgv({"/usr/bin/truncate", "-s", "64M", volume}), 0);
  ASSERT_EQ(fixtures::RunArgv({"/usr/sbin/mkfs.vfat", "-F", "32", volume}), 0);
  for (const Made& m : made) {
    ASSERT_EQ(fixtures::RunArgv(m.command), 0) << m.name;
    ASSERT_EQ(fixtures::RunArgv({"/usr/bin/mcopy", "-i", volume, dir.file(m.name), std::string("::") + m.name}), 0);
  }
  // Deleted only after all files are copied. A file deleted earlier would free its clusters, and
  // the next copy could overwrite them.
  for (const Made& m : made) ASSERT_EQ(fixtures::RunArgv({"/usr/bin/mdel", "-i", volume, std::string("::") + m.name}), 0);
  const auto found = test::ScanDeletedFiles(volume, "msdos", "MS-DOS (FAT32)");
  auto connection = Connect({volume});
  ASSERT_TRUE(connection);
  const QSize view(500, 400);
  int shown = 0;
  for (const Made& m : made) {
    SCOPED_TRACE(m.name);
    // Matched by suffix, because deleting on FAT overwrites the first character of the short name.
    // This works as long as no two files share a suffix.
    const auto record = std::find_if(found.begin(), found.end(), [&](const auto& r) {
      return NSFilePreview::Suffix(r->FileName()) == NSFilePreview::Suffix(m.name);
    });
    ASSERT_NE(record, found.end());
    const QImage expected = DecodedHere(fixtures::FileBytes(dir.file(m.name)), m.pdf, view);
    ASSERT_FALSE(expected.isNull());
    // Asked once by extension and once by content; both have to give the same picture.
    for (bool content : {false, true}) {
      KeyedArchive args = DeleteScanFileThumbnaiArgs(**record, volume, "/", "msdos", "MS-DOS (FAT32)", 1);
      AddPreviewArgs(args, {uint64_t(view.width()), uint64_t(view.height()), content});
      const Result served = FromReply(connection->call("DeleteScanFilePreview", args, 120s));
      ASSERT_EQ(served.image.size(), expected.size()) << content;
      // A difference of up to 2 per channel is let through, while the size has to match exactly.
      EXPECT_LE(LargestDifference(served.image, expected), 2) << content;
      ++shown;
    }
  }
  // Four files, each asked for in two ways.
  EXPECT_EQ(shown, 8);
  if (::geteuid() == 0) {
    EXPECT_EQ(RightsKept(connection->pid()), "");
    EXPECT_EQ(StatusField(connection->pid(), "Seccomp"), "2");
  }
}

// A carved picture asked for larger than it is comes whole; asked for smaller, fitted;
// a text file answers its text; a size beyond the largest preview is taken as that.
TEST_F(ThumbnailService, PreviewFitsIntoTheSizeAsked) {
  auto connection = Connect({image});
  ASSERT_TRUE(connection);
  auto ask = [&](const char* ext, uint64_t width, uint64_t height) {
    KeyedArchive args = DeepScanFileRecordArgs(*Record(ext));
    AddPreviewArgs(args, {width, height, false});
    return FromReply(connection->call("DeepScanFilePreview", args, 60s));
  };
  EXPECT_EQ(ask("jpg", 1000, 1000).image.size(), QSize(400, 300));
  EXPECT_EQ(ask("jpg", 200, 200).image.size(), QSize(200, 150));
  // A side of 2^40 does not fit an int and would become 0 if merely cut to 32 bits. The picture
  // coming back at its full 400 × 300 shows that the size was limited before it was converted.
  EXPECT_EQ(ask("jpg", uint64_t(1) << 40, uint64_t(1) << 40).image.size(), QSize(400, 300));
  const Result text = ask("rtf", 500, 500);
  EXPECT_TRUE(text.image.isNull());
  EXPECT_NE(text.text.toStdString().find("naïve café"), std::string::npos);
}

TEST(PixelFrame, CarriesPixelsAndRefusesWhatIsNotExactlyAFrame) {
  QImage picture(3, 2, QImage::Format_ARGB32);
  picture.fill(QColor(10, 20, 30, 255));
  // One pixel unlike the rest, in the last column of the last row, makes swapped rows or columns
  // visible.
  picture.setPixel(2, 1, qRgba(200, 100, 50, 255));
  const auto frame = PixelFrameOf(picture);
  // Two sides of 4 bytes each, then 4 bytes a pixel: 8 + 24 = 32 bytes.
  ASSERT_EQ(frame.size(), 8u + 3 * 2 * 4);
  EXPECT_EQ(ImageFromPixelFrame(frame).convertToFormat(QImage::Format_ARGB32), picture);
  struct Bad {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* why;
  };
  // Writes both sides with the lowest byte first, followed by `pixels` zero bytes. That count is
  // given in bytes and apart from the sides, so that a frame can contradict its own header.
  auto header = [](uint32_t w, uint32_t h, size_t pixels) {
    std::vector<uint8_t> f(8 + pixels, 0);
    for (int i = 0; i < 4; ++i) f[size_t(i)] = uint8_t(w >> (8 * i)), f[size_t(4 + i)] = uint8_t(h >> (8 * i));
    return f;
  };
  // Sizes just past a limit are the telling ones. A 3 × 2 frame needs 24 bytes of pixels, so 23 is
  // short and 25 long; a side of 16385 is one more than the largest accepted, although its pixels
  // are all there.
  for (const Bad& bad : {Bad{"Empty", {}, "shorter than its header"}, Bad{"HeaderOnly", {1, 0, 0}, "shorter than its header"},
                         Bad{"ZeroWide", header(0, 5, 0), "a side of 0"},
                         Bad{"Huge", header(100000, 100000, 16), "beyond"},
                         Bad{"JustBeyond", header(16385, 1, 16385 * 4), "beyond"},
                         Bad{"Short", header(3, 2, 23), "shorter than its header says"},
                         Bad{"Long", header(3, 2, 25), "longer"},
                         Bad{"Jpeg", {0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 'J', 'F', 'I', 'F', 0}, ""}}) {
    std::string why;
    EXPECT_TRUE(ImageFromPixelFrame(bad.bytes, &why).isNull()) << bad.name;
    EXPECT_NE(why.find(bad.why), std::string::npos) << bad.name << ": " << why;
    // The same refusal where the image would keep the frame's bytes.
    std::string whyKept;
    // A temporary copy is handed over, so that the case's own bytes stay intact while the overload
    // that takes the vector is tried.
    EXPECT_TRUE(ImageFromPixelFrame(std::vector<uint8_t>(bad.bytes), &whyKept).isNull()) << bad.name;
    EXPECT_EQ(whyKept, why) << bad.name;
  }
  // An image kept on the frame's own bytes shows them, uncopied, and outlives the vector.
  auto given = PixelFrameOf(picture);
  // Noted before the move. Moving a vector hands over its storage, so the image has to show pixels
  // at this same address if nothing was copied.
  const uint8_t* pixels = given.data() + kPixelFrameHeader;
  QImage kept = ImageFromPixelFrame(std::move(given));
  EXPECT_EQ(kept.constBits(), pixels);
  EXPECT_EQ(kept.convertToFormat(QImage::Format_ARGB32), picture);
  // The largest side, 16384, is accepted when read; one pixel more is refused when written too,
  // where the refusal is an empty frame.
  EXPECT_EQ(ImageFromPixelFrame(header(16384, 1, 16384 * 4)).size(), QSize(16384, 1));
  QImage tooWide(16385, 1, QImage::Format_ARGB32);
  tooWide.fill(Qt::red);
  EXPECT_TRUE(PixelFrameOf(tooWide).empty());
}

}  // namespace
}  // namespace tovrel
