// Runs the real com.tovrel.data.Snapcellar executable from the build's bin folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "ProcStatus.h"
#include "ProcessGone.h"
#include "RawService.h"
#include "services/snapcellar/SnapcellarProtocol.h"
#include "services/snapcellar/TovrelSnapcellar.h"

namespace tovrel {
namespace {

using namespace std::chrono_literals;

// An environment variable that is set and not empty takes precedence over the folder fixed at
// build time.
std::filesystem::path BinDir() {
  const char* env = std::getenv("TOVREL_BIN_DIR");
  return env && *env ? env : TOVREL_BIN_DIR;
}

// Counts a connection's interruptions under a lock, as the handler may run on another thread than
// the test. The wait tests the count itself, so an interruption that came before waitFor was
// called is still seen.
struct Interruptions {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  bool waitFor(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return count >= n; });
  }
  int value() {
    std::lock_guard lock(mutex);
    return count;
  }
};

// A client with a service process of its own. A failed connect is only recorded here and leaves
// `connection` null, so each test asserts it before the first save or get.
class Snapcellar {
 public:
  explicit Snapcellar(Interruptions* interruptions = nullptr) {
    ipc::Connection::Options options;
    options.executableDir = BinDir();
    // The handler keeps the bare pointer, so the Interruptions must outlive this client; the tests
    // declare it first, which destroys it last.
    if (interruptions)
      options.interruptionHandler = [interruptions] {
        std::lock_guard lock(interruptions->mutex);
        ++interruptions->count;
        interruptions->cv.notify_all();
      };
    std::string error;
    connection = ipc::Connection::Connect(kSnapcellarServiceName, SnapcellarProtocol(), options, &error);
    EXPECT_TRUE(connection) << error;
  }
  // Nothing comes back from a save, so a true send does not show that the image was stored. The
  // tests find out with a get on the same connection. A failed assertion here leaves only this
  // method; the calling test goes on.
  void save(const std::string& key, const KeyedValue::Bytes& image) {
    KeyedArchive args;
    args.encodeObject(kSnapcellarKey, key);
    args.encodeBytes(kSnapcellarImage, image);
    ASSERT_TRUE(connection->send("SaveSnapcellar", args));
  }
  // The image, or nullopt; fails the test when no reply comes.
  std::optional<KeyedValue::Bytes> get(const std::string& key) {
    KeyedArchive args;
    args.encodeObject(kSnapcellarKey, key);
    auto reply = connection->call("GetSnapcellar", args, 10s);
    EXPECT_TRUE(reply) << key;
    if (!reply) return std::nullopt;
    // Text is allowed by the protocol, but this service answers with an image or with nothing.
    EXPECT_FALSE(reply->contains(kSnapcellarText));
    const auto* image = reply->decodeBytes(kSnapcellarImage);
    return image ? std::optional(*image) : std::nullopt;
  }
  std::unique_ptr<ipc::Connection> connection;
};

// PNG bytes, distinct per key.
KeyedValue::Bytes Png(const std::string& key) {
  // The PNG signature and then the key: not a picture that could be decoded, which is enough
  // because the cache handles images as plain bytes.
  const std::string bytes = "\x89PNG\r\n\x1a\n" + key;
  return KeyedValue::Bytes(bytes.begin(), bytes.end());
}

std::string Name(int i) { return "F" + std::to_string(i) + ".jpg"; }

TEST(SnapcellarServiceTest, KeepsTheImageBytesAsTheyArrived) {
  Snapcellar s;
  ASSERT_TRUE(s.connection);
  EXPECT_EQ(s.get("a.png"), std::nullopt);
  KeyedValue::Bytes image(kThumbnailFrameBytes);  // the largest the program stores: a thumbnail's frame
  // Steps of 7 wrap at 256 and pass through every byte value, zero included: index 36 gives 252,
  // index 37 gives 3. An image cut at a zero or changed as text would not compare equal.
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
  s.save("a.png", image);
  EXPECT_EQ(s.get("a.png"), image);
  s.save("a.png", Png("newer"));  // replaces
  EXPECT_EQ(s.get("a.png"), Png("newer"));
  // Keys are compared byte for byte, so case matters.
  EXPECT_EQ(s.get("A.png"), std::nullopt);
}

TEST(SnapcellarServiceTest, ServesWithoutRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  Snapcellar s;
  ASSERT_TRUE(s.connection);
  s.save("a.png", Png("a"));
  EXPECT_EQ(s.get("a.png"), Png("a"));
  // Checked after an answered get, which proves the process has passed the start of its main,
  // where root is given up.
  EXPECT_EQ(fixtures::RightsKept(s.connection->pid()), "");
}

TEST(SnapcellarServiceTest, The1001stKeyEvictsTheFirst) {
  Snapcellar s;
  ASSERT_TRUE(s.connection);
  for (int i = 0; i < 1000; ++i) s.save(Name(i), Png(Name(i)));
  EXPECT_EQ(s.get(Name(0)), Png(Name(0)));  // a look-up does not make a key younger
  s.save(Name(1000), Png(Name(1000)));
  EXPECT_EQ(s.get(Name(0)), std::nullopt);
  // Every other key must still be there: one store past the limit costs exactly one entry.
  for (int i = 1; i <= 1000; ++i) ASSERT_EQ(s.get(Name(i)), Png(Name(i))) << i;
}

TEST(SnapcellarServiceTest, StoringAgainKeepsTheFirstStoringsPlace) {
  Snapcellar s;
  ASSERT_TRUE(s.connection);
  s.save("A", Png("A1"));
  s.save("B", Png("B"));
  s.save("A", Png("A2"));
  // A and B fill two places and these 998 names the rest, so the cache is full but nothing has
  // been evicted. A was replaced on the way and still stands ahead of B in the queue.
  for (int i = 0; i < 998; ++i) s.save(Name(i), Png(Name(i)));  // 1000 entries
  EXPECT_EQ(s.get("A"), Png("A2"));
  s.save(Name(998), Png(Name(998)));  // 1001: A goes first
  EXPECT_EQ(s.get("A"), std::nullopt);
  EXPECT_EQ(s.get("B"), Png("B"));
  s.save(Name(999), Png(Name(999)));  // then B
  EXPECT_EQ(s.get("B"), std::nullopt);
  EXPECT_EQ(s.get(Name(0)), Png(Name(0)));
  // A, stored after its eviction, is a new key at the young end.
  s.save("A", Png("A3"));
  // The cache held names 0 to 999 before A came back. Storing A evicted name 0, and this store
  // evicts name 1, while A stays because it was queued behind name 999.
  s.save(Name(1000), Png(Name(1000)));
  EXPECT_EQ(s.get("A"), Png("A3"));
  EXPECT_EQ(s.get(Name(1)), std::nullopt);
}

TEST(SnapcellarServiceTest, AnEmptyKeyIsNeverFound) {
  Snapcellar s;
  ASSERT_TRUE(s.connection);
  s.save("", Png("empty"));
  EXPECT_EQ(s.get(""), std::nullopt);
  // The handler turns a missing key into an empty one, so this ends in the same look-up as the
  // call above and gets an empty reply, not an error.
  auto reply = s.connection->call("GetSnapcellar", {}, 10s);  // no key at all
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->contains(kSnapcellarImage));
}

TEST(SnapcellarServiceTest, AStoreWithoutKeyOrImageIsIgnored) {
  Snapcellar s;
  ASSERT_TRUE(s.connection);
  KeyedArchive keyOnly;
  keyOnly.encodeObject(kSnapcellarKey, "k");
  EXPECT_TRUE(s.connection->send("SaveSnapcellar", keyOnly));
  KeyedArchive imageOnly;
  imageOnly.encodeBytes(kSnapcellarImage, Png("k"));
  EXPECT_TRUE(s.connection->send("SaveSnapcellar", imageOnly));
  s.save("k", {});
  // This answer also shows that the service outlived the three stores before it.
  EXPECT_EQ(s.get("k"), std::nullopt);
  EXPECT_TRUE(s.connection->isValid());
}

TEST(SnapcellarServiceTest, ConnectionsAreIsolated) {
  Snapcellar first, second;
  ASSERT_TRUE(first.connection && second.connection);
  EXPECT_NE(first.connection->pid(), second.connection->pid());
  first.save("shared.jpg", Png("first"));
  EXPECT_EQ(second.get("shared.jpg"), std::nullopt);
  second.save("shared.jpg", Png("second"));
  EXPECT_EQ(first.get("shared.jpg"), Png("first"));
  EXPECT_EQ(second.get("shared.jpg"), Png("second"));
}

TEST(SnapcellarServiceTest, AfterExitANewConnectionIsEmpty) {
  Interruptions interruptions;
  auto s = std::make_unique<Snapcellar>(&interruptions);
  ASSERT_TRUE(s->connection);
  s->save("kept.jpg", Png("kept"));
  EXPECT_EQ(s->get("kept.jpg"), Png("kept"));
  // Read now, because the connection is gone once the client is reset.
  const int pid = s->connection->pid();
  s->connection->exitService();
  s.reset();  // the child, which ended on ExitXPC, is reaped
  EXPECT_TRUE(fixtures::WaitProcessAndGroupGone(pid));
  // An exit the client asked for is not reported as an interruption.
  EXPECT_EQ(interruptions.value(), 0);

  Snapcellar next;
  ASSERT_TRUE(next.connection);
  EXPECT_EQ(next.get("kept.jpg"), std::nullopt);
}

TEST(SnapcellarServiceTest, KilledServiceInterruptsOnceAndReconnects) {
  Interruptions interruptions;
  Snapcellar s(&interruptions);
  ASSERT_TRUE(s.connection);
  s.save("x.jpg", Png("x"));
  EXPECT_EQ(s.get("x.jpg"), Png("x"));
  ASSERT_EQ(::kill(s.connection->pid(), SIGKILL), 0);
  ASSERT_TRUE(interruptions.waitFor(1));
  EXPECT_FALSE(s.connection->call("GetSnapcellar", {}, 1s));
  // waitFor returns at the first interruption, so a second one for the same death needs a moment
  // to show itself before the count is compared.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(interruptions.value(), 1);

  Snapcellar again(&interruptions);
  ASSERT_TRUE(again.connection);
  EXPECT_EQ(again.get("x.jpg"), std::nullopt);
  again.save("x.jpg", Png("x2"));
  EXPECT_EQ(again.get("x.jpg"), Png("x2"));
  // Both clients share the counter: still 1 means the new connection was not interrupted and the
  // dead one did not report again.
  EXPECT_EQ(interruptions.value(), 1);
}

TEST(SnapcellarServiceTest, MissingServiceIsReportedAtOnce) {
  ipc::Connection::Options options;
  // A source folder, which does not hold the built executable.
  options.executableDir = std::filesystem::path(TOVREL_SOURCE_DIR) / "services" / "snapcellar";
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ipc::Connection::Connect(kSnapcellarServiceName, SnapcellarProtocol(), options, &error));
  // Connect has to fail by itself, not by running into a wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_NE(error.find(kSnapcellarServiceName), std::string::npos) << error;
}

// The service started by hand, as the program starts it.
struct RawService : fixtures::RawService {
  RawService() : fixtures::RawService((BinDir() / kSnapcellarServiceName).string()) {}
};
using fixtures::MessageFrame;

TEST(SnapcellarServiceTest, MalformedMessagesEndOnlyTheirConnection) {
  // A second service, alive throughout, whose image must still be there after the others have
  // ended on bad input.
  Snapcellar other;
  ASSERT_TRUE(other.connection);
  other.save("g.jpg", Png("g"));
  KeyedArchive wrongKey;
  // A number where the protocol has text; below, text where it has bytes.
  wrongKey.encodeInt64(kSnapcellarKey, 5);
  KeyedArchive wrongImage;
  wrongImage.encodeObject(kSnapcellarKey, "k");
  wrongImage.encodeObject(kSnapcellarImage, "not bytes");
  const std::vector<std::vector<uint8_t>> cases = {
      MessageFrame("SaveSnapcellar", 0, wrongKey),
      MessageFrame("SaveSnapcellar", 0, wrongImage),
      MessageFrame("GetSnapcellar", 2, wrongKey),
      MessageFrame("SaveSnapcellar", 4, {}),       // asks a reply of a one-way message
      MessageFrame("RemoveSnapcellar", 0, {}),
      {0xFF, 0xFF, 0xFF, 0xFF},
      {20, 0, 0, 0, 1, 1},                          // cut short by the end of the stream
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // A fresh process for each case, since each is expected to end its service. Writing is shut
    // down after the message so that the service meets the end of the stream instead of waiting
    // for more bytes.
    RawService raw;
    raw.write(cases[i]);
    ::shutdown(raw.fd, SHUT_WR);
    EXPECT_EQ(raw.status(), 3) << i;
  }
  EXPECT_EQ(other.get("g.jpg"), Png("g"));

  RawService exits;  // ExitXPC ends the process with status 0
  exits.write(MessageFrame("ExitXPC", 0, {}));
  EXPECT_EQ(exits.status(), 0);
}

// Runs the class directly, without a process. 1200 names compete for 1000 places: in the first
// round names 1000 to 1199 evict 0 to 199, and the last 300 stores bring 0 to 299 back as new
// keys. The second round starts by replacing those 300, so replacing and evicting both occur.
TEST(SnapcellarCacheTest, NeverHoldsMoreThanItsCapacity) {
  TovrelSnapcellar cache;
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 1500; ++i) cache.SaveSnapcellar(Name(i % 1200), Png("x"));
  EXPECT_EQ(cache.count(), TovrelSnapcellar::kCapacity);
}

}  // namespace
}  // namespace tovrel
