/*
 * Loads, patches and builds NTFS images for tests, and runs file recovery on them. To edit raw
 * bytes, a test reads an image with ReadAll, gets a record's position from RecordOffset, hands it
 * to AttributeOffset, and stores the changed bytes with WriteAll. MakeNtfsImage formats a new
 * image and passes it to ChangeNtfsImage, which mounts it, runs the callback, unmounts and waits
 * until the image is released. ReadAll and WriteAll throw on I/O errors, the image builders return
 * false and fill *why, while ByPath and Save record gtest failures and carry on.
 */
#include "engine/ntfs/tests/ntfs_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "LoopDevice.h"
#include "engine/volumes/NSFileRecovery.h"

namespace ntfs_test {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ScratchDir(const std::string& tag) {
  // The process id keeps parallel test programs apart, and the counter keeps calls within one
  // program apart, even with the same tag.
  static std::atomic<unsigned> counter{0};
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() /
                       ("tovrel-ntfs-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  // Process ids get reused, so a folder of the same name may remain from an earlier run; it is
  // cleared so that the test starts empty.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

namespace {
// Copies instead of casting because the offset may be unaligned. Bounds are the caller's duty: o +
// 4 must not pass the end.
uint32_t U32(const std::vector<uint8_t>& b, uint64_t o) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + o, 4);
  return v;
}
uint16_t U16(const std::vector<uint8_t>& b, uint64_t o) {
  uint16_t v = 0;
  std::memcpy(&v, b.data() + o, 2);
  return v;
}
}  // namespace

// Steps by sector without consulting the boot sector, so it works for any cluster size. The lowest
// matching offset wins if the image holds several copies of a record. The 1024-byte bound also
// keeps the read at o + 44 inside the image.
std::optional<uint64_t> RecordOffset(const std::vector<uint8_t>& image, uint32_t number) {
  for (uint64_t o = 0; o + 1024 <= image.size(); o += 512)
    if (std::memcmp(image.data() + o, "FILE", 4) == 0 && U32(image, o + 44) == number) return o;
  return std::nullopt;
}

// The record's 16-bit field at offset 20 says where its attributes start; each begins with its
// type and total length, so adding the length reaches the next. The bytes are taken as stored,
// with no fixups applied.
std::optional<uint64_t> AttributeOffset(const std::vector<uint8_t>& image, uint64_t recordOffset, uint32_t type) {
  uint64_t o = recordOffset + U16(image, recordOffset + 20);
  for (int i = 0; i < 64 && o + 8 <= image.size(); ++i) {
    const uint32_t t = U32(image, o);
    const uint32_t len = U32(image, o + 4);
    // A zero length would keep the walk on the same attribute, so it ends the search just as the
    // end marker does.
    if (t == 0xFFFFFFFF || len == 0) break;
    if (t == type) return o;
    o += len;
  }
  return std::nullopt;
}

std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  std::string folder = path.substr(0, slash + 1);
  for (auto& c : folder)
    if (c == '/') c = '\\';
  return {folder, path.substr(slash + 1)};
}

std::map<std::string, tovrel::NSDeletedFileModelPtr> ByPath(const std::vector<tovrel::NSDeletedFileModelPtr>& files,
                                                            const std::string& root) {
  std::map<std::string, tovrel::NSDeletedFileModelPtr> out;
  for (const auto& f : files) {
    std::string path = f->Path();
    EXPECT_EQ(path.compare(0, root.size(), root), 0) << path;
    // With root "/r/", a path of "/r/A\B\" and the name "c.txt" become "A/B/c.txt", the form used
    // in manifests.
    path = path.substr(root.size()) + f->FileName();
    for (auto& c : path)
      if (c == '\\') c = '/';
    // emplace leaves an existing entry alone, so after a duplicate the map still holds the file
    // reported first.
    EXPECT_TRUE(out.emplace(path, f).second) << "reported twice: " << path;
  }
  return out;
}

std::optional<std::string> Save(const std::string& image, const tovrel::NSDeletedFileModelPtr& model,
                                const std::string& out, uint64_t mode,
                                std::vector<std::pair<uint64_t, uint64_t>>* progress) {
  tovrel::NSFileRecovery recovery;
  // Success is nullopt, so the result starts as a text: a completion callback that never runs
  // cannot pass for success.
  std::optional<std::string> error = std::string("no answer");
  int answers = 0;
  recovery.SaveDeleteFile(
      model, out, image, "/mnt/", "ntfs", "", mode,
      [progress](uint64_t total, uint64_t written) {
        if (progress) progress->push_back({total, written});
      },
      [&](const std::optional<std::string>& e) {
        error = e;
        ++answers;
      });
  // Checked as soon as SaveDeleteFile returns, so the completion has to arrive during the call,
  // and just once.
  EXPECT_EQ(answers, 1);
  return error;
}

int RunProgram(const std::vector<std::string>& argv, std::string* out) {
  // Bounded, and read only until the program itself ends: a daemon it leaves behind (a
  // FUSE mount) may hold its output open.
  return tovrel::fixtures::RunArgv(argv, out);
}

}  // namespace ntfs_test

namespace ntfs_test {

bool MakeNtfsImage(const std::string& image, const std::vector<std::string>& mkfsOptions,
                   const std::function<void(const std::string& mount)>& populate,
                   tovrel::fixtures::Outcome* why, uint64_t size) {
  namespace fs = std::filesystem;
  // A missing prerequisite goes into the first field of Outcome, a failed step into the second,
  // which lets a test tell the two apart.
  auto missing = [why](const std::string& what) {
    if (why) *why = {what, {}};
    return false;
  };
  if (geteuid() != 0) return missing("root (FUSE mounts)");
  if (!fs::exists("/dev/fuse")) return missing("/dev/fuse");
  const char* mkfs = "/usr/sbin/mkfs.ntfs";
  if (!fs::exists(mkfs) || !fs::exists("/usr/bin/ntfs-3g")) return missing("mkfs.ntfs and ntfs-3g (ntfs-3g)");
  {
    // resize_file needs an existing file. Truncating first also drops old content, so the enlarged
    // image reads as zeros.
    std::ofstream f(image, std::ios::binary | std::ios::trunc);
  }
  fs::resize_file(image, size);
  // -F is needed because the target is a regular file, not a block device; -Q skips the slow full
  // initialisation.
  std::vector<std::string> args = {mkfs, "-F", "-Q", "-q"};
  args.insert(args.end(), mkfsOptions.begin(), mkfsOptions.end());
  args.push_back(image);
  if (auto made = tovrel::fixtures::RunStep(args); !made.ok()) {
    if (why) *why = made;
    return false;
  }
  return ChangeNtfsImage(image, populate, why);
}

// True means that no process visible in /proc holds the image any more, so a test may read it as a
// plain file. On success *why is left untouched.
bool ChangeNtfsImage(const std::string& image, const std::function<void(const std::string& mount)>& change,
                     tovrel::fixtures::Outcome* why) {
  namespace fs = std::filesystem;
  auto fail = [why](const std::string& reason) {
    if (why) *why = {{}, reason};
    return false;
  };
  const std::string dir = image + ".mnt";
  fs::create_directories(dir);
  if (auto mounted = tovrel::fixtures::RunStep({"/usr/bin/ntfs-3g", image, dir}); !mounted.ok()) {
    if (why) *why = mounted;
    return false;
  }
  try {
    change(dir);
  } catch (...) {
    // The mount must not outlive a throwing callback, so it is released before the exception goes
    // on to the test.
    tovrel::fixtures::UnmountFolder(dir);
    throw;
  }
  sync();
  // A volume busy for a moment comes off at a later try; one held for good is detached
  // lazily and the image is not taken.
  const std::string held = tovrel::fixtures::UnmountFolder(dir);
  if (!held.empty()) std::fprintf(stderr, "[ NTFS image ] %s\n", held.c_str());
  // An empty text is a clean unmount, and "unmounted at try" a late but complete one. Any other
  // text fails the call, since the image may still be changing.
  if (held.find("unmounted at try") == std::string::npos && !held.empty()) return fail(image + ": " + held);
  fs::remove(dir);
  // The FUSE daemon finishes writing after umount returns: wait until no process
  // holds the image open.
  const fs::path target = fs::canonical(image);
  // 200 rounds of 50 ms give the 10 s named in the failure text. The target was made canonical
  // because the links under /proc/<pid>/fd show resolved paths.
  for (int i = 0; i < 200; ++i) {
    bool open = false;
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
      std::error_code ec2;
      // Many entries of /proc are not processes, and a process may exit during the scan; with an
      // error_code such a folder opens as an empty range instead of throwing.
      for (const auto& fd : fs::directory_iterator(proc.path() / "fd", ec2)) {
        std::error_code ec3;
        if (fs::read_symlink(fd.path(), ec3) == target) open = true;
      }
    }
    if (!open) return true;
    usleep(50000);
  }
  return fail(image + " still open 10 s after its unmount");
}

}  // namespace ntfs_test
