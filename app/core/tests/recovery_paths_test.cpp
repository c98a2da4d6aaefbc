// Cleaning names and folders from a disk, folder chains under the target, free names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/RecoveryPaths.h"

using namespace tovrel::recovery_paths;
namespace fs = std::filesystem;

namespace {

// Names and folder paths are cleaned first, then opened or created under a real temporary folder,
// so the text rules and their effect on disk are both checked. The UTF-8 helper supports the
// length test: it steps back over the trailing continuation bytes and compares their number with
// what the lead byte before them calls for. Cleaned folder parts feed the chain test, which also
// passes uncleaned parts directly to see them refused.
bool ValidUtf8Prefix(const std::string& s) {
  // No sequence cut: the last lead byte has all its continuation bytes.
  size_t i = s.size();
  size_t cont = 0;
  while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i, ++cont;
  if (i == 0) return cont == 0;
  const unsigned char lead = static_cast<unsigned char>(s[i - 1]);
  const size_t need = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  return need == cont;
}

TEST(RecoveryPaths, ComponentsAreCleaned) {
  // The cases rely on a leading dot being replaced by a middle dot (bytes C2 B7): "." and ".."
  // change even with hideDot false, while ".config" changes only when it is true.
  const struct {
    std::string in;
    bool hideDot;
    std::string out;
  } rows[] = {
      {"photo.jpg", false, "photo.jpg"},
      {"../../x", false, ".._.._x"},
      {"a/b", false, "a_b"},
      {"a\\b", false, "a_b"},
      {std::string("a\0b", 3), false, "a_b"},
      {"a\nb\x1f\x7f", false, "a_b__"},
      {".", false, "\xC2\xB7"},
      {"..", false, "\xC2\xB7."},
      {".config", false, ".config"},
      {".config", true, "\xC2\xB7" "config"},
      {"", false, "_"},
      {"照片", true, "照片"},
  };
  for (const auto& r : rows) EXPECT_EQ(SafeComponent(r.in, r.hideDot), r.out) << r.in;
}

TEST(RecoveryPaths, LongComponentsAreCutKeepingExtensionAndCharacters) {
  const std::string ascii = SafeComponent(std::string(300, 'a') + ".jpg");
  EXPECT_LE(ascii.size(), kMaxComponentBytes);
  EXPECT_EQ(ascii.substr(ascii.size() - 4), ".jpg");
  std::string wide;
  // Each character takes three bytes, so 120 of them make 360 bytes and the limit can fall inside
  // one.
  for (int i = 0; i < 120; ++i) wide += "照";
  const std::string cut = SafeComponent(wide);
  EXPECT_LE(cut.size(), kMaxComponentBytes);
  // Dropping a partial three-byte character costs at most two bytes, so a much shorter result
  // would mean that too much was cut.
  EXPECT_GT(cut.size(), kMaxComponentBytes - 4);
  EXPECT_TRUE(ValidUtf8Prefix(cut));
  const std::string noExt = SafeComponent(std::string(1000, 'b'));
  EXPECT_EQ(noExt, std::string(kMaxComponentBytes, 'b'));
}

TEST(RecoveryPaths, FoldersSplitCleanAndBound) {
  EXPECT_EQ(SafeFolder("/Users/a/.config"), (std::vector<std::string>{"Users", "a", "\xC2\xB7" "config"}));
  EXPECT_EQ(SafeFolder("/../../etc//"), (std::vector<std::string>{"\xC2\xB7.", "\xC2\xB7.", "etc"}));
  // Backslashes separate folders too, and ".." stays as a renamed part instead of cancelling
  // "Work".
  EXPECT_EQ(SafeFolder("/mnt/x/Docs\\Work\\..\\"), (std::vector<std::string>{"mnt", "x", "Docs", "Work", "\xC2\xB7."}));
  EXPECT_TRUE(SafeFolder("").empty());
  EXPECT_TRUE(SafeFolder("///").empty());
  std::string deep;
  for (int i = 0; i < 500; ++i) deep += "/d" + std::to_string(i);
  const auto parts = SafeFolder(deep);
  ASSERT_EQ(parts.size(), kMaxFolderDepth);
  // The last folder survives the depth limit, so the parts dropped come from earlier in the path.
  EXPECT_EQ(parts.back(), "d499");
}

TEST(RecoveryPaths, FreeNamesNumberClashesAndKeepTheTrailingDot) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const std::string dir = tmp.path().toStdString();
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(FreeName(fd, "a.jpg"), "a.jpg");
  std::ofstream(dir + "/a.jpg") << "x";
  EXPECT_EQ(FreeName(fd, "a.jpg"), "a(1).jpg");
  fs::create_directory(dir + "/a(1).jpg");                   // a folder takes the name too
  fs::create_symlink("/nonexistent-target", dir + "/a(2).jpg");  // and a dangling link
  // The file, the folder and the dangling link occupy the plain name and numbers 1 and 2, so 3 is
  // the first free one.
  EXPECT_EQ(FreeName(fd, "a.jpg"), "a(3).jpg");
  // A name without a dot gains a trailing one, and a clash puts the number before that dot.
  EXPECT_EQ(FreeName(fd, "README"), "README.");
  std::ofstream(dir + "/README.") << "x";
  EXPECT_EQ(FreeName(fd, "README"), "README(1).");
  ::close(fd);
}

TEST(RecoveryPaths, FolderChainsStayInsideAndRefuseLinks) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const std::string root = tmp.path().toStdString() + "/target";
  const std::string outside = tmp.path().toStdString() + "/outside";
  fs::create_directories(root);
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, root + "/link");
  std::ofstream(root + "/file") << "x";
  const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(rootFd, 0);

  // SafeFolder has turned both ".." parts into ordinary names, so the chain goes four levels down
  // from the root instead of climbing.
  const int made = OpenFolderChain(rootFd, SafeFolder("/../../a/b"));
  ASSERT_GE(made, 0);
  EXPECT_TRUE(fs::is_directory(root + "/\xC2\xB7./\xC2\xB7./a/b"));
  // A file written through the open folder lands where the chain was made.
  const int f = ::open(PathInFolder(made, "saved").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  ASSERT_GE(f, 0);
  ::close(f);
  EXPECT_TRUE(fs::exists(root + "/\xC2\xB7./\xC2\xB7./a/b/saved"));
  ::close(made);

  // These lists skip SafeFolder, so OpenFolderChain itself must refuse links, a plain file, dot
  // names, an empty part and a part holding a slash.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"link"}, {"link", "x"}, {"file"}, {".."}, {"."}, {""}, {"a/b"}}) {
    EXPECT_EQ(OpenFolderChain(rootFd, bad), -1) << bad.front();
  }
  // Had {"link", "x"} been followed, a folder "x" could have appeared here.
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(OpenFolderChain(-1, {"a"}), -1);
  ::close(rootFd);
}

}  // namespace
