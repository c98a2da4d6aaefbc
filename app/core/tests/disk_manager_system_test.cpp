// The disk manager over the system's disks, watched in the Qt loop: a loop device
// appears, is mounted, unmounted and detached. Needs root and loop devices.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <filesystem>

#include "app/core/NSDiskManager.h"
#include "platform/disks/tests/LoopSupport.h"

namespace tovrel {
namespace {

namespace t = disks::testing;

void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "app_core_tests";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);  // lives as long as the test process
}

// Runs the Qt loop until the condition holds or 10 seconds pass.
bool SpinUntil(const std::function<bool()>& condition) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(10);
  }
  return true;
}

struct Delegate : NSDiskManagerDelegate {
  void AddLogicalDisk(NSDiskModelPtr m) override { added.push_back(m); }
  void AddPhysicalDisk(NSDiskModelPtr m) override { added.push_back(m); }
  void RemoveDisk(NSDiskModelPtr m) override { removed.push_back(m); }
  std::vector<NSDiskModelPtr> added;
  std::vector<NSDiskModelPtr> removed;
};

TEST(DiskManagerSystem, FollowsALoopDeviceThroughMountAndDetach) {
  if (!t::LoopDevicesAvailable()) GTEST_SKIP() << "needs root and loop devices";
  EnsureApplication();
  t::TempDir dir;
  const std::string image = dir.UniqueFile(".img");
  const std::string mountPoint = dir.path() + "/mnt";
  ASSERT_TRUE(t::MakeSparseFile(image, 32 << 20));
  if (!fixtures::Step({"mkfs.ext4", "-q", "-F", "-L", "Holiday", image})) return;
  std::filesystem::create_directory(mountPoint);

  NSDiskManager manager;
  Delegate delegate;
  manager.setDelegate(&delegate);
  manager.LoadManager();

  t::LoopDevice loop;
  ASSERT_TRUE(loop.Attach(image, /*readOnly=*/false));
  const std::string name = loop.name();
  // Other tests attach images to loop devices too: ours is the one whose volume is
  // "Holiday" (an earlier image in the same device may still be reported first).
  NSDiskModelPtr model;
  ASSERT_TRUE(SpinUntil([&] {
    for (auto& m : delegate.added)
      if (m->DAMediaBSDName() == name && m->DAMediaName() == std::filesystem::path(image).filename().string())
        model = m;
    return model != nullptr;
  })) << "no model for " << name;
  EXPECT_EQ(model->DAVolumeKind(), "ext4");
  EXPECT_EQ(model->Name(), "Holiday");
  EXPECT_EQ(model->ReadState(), 1);
  EXPECT_EQ(model->DAMediaSize(), uint64_t{32} << 20);
  EXPECT_EQ(model->GetRootDir(), "Holiday/");

  int updates = 0;
  model->setHandlerUpdateInfo([&] { ++updates; });
  fixtures::MountedFolder mount;
  ASSERT_TRUE(mount.Mount({"mount", "-t", "ext4", loop.path(), mountPoint}, mountPoint));
  ASSERT_TRUE(SpinUntil([&] { return model->DAVolumePath().has_value(); })) << "no mount notice";
  EXPECT_EQ(model->GetRootDir(), mountPoint + "/");
  ASSERT_TRUE(model->MediaFreeSize());
  EXPECT_GT(*model->MediaFreeSize(), 0u);
  EXPECT_GE(updates, 1);
  EXPECT_EQ(manager.PathGetDiskModel(mountPoint + "/a/b.txt"), model);
  // One measure of free space, however the mount was learnt: a model made while the
  // volume is mounted says what the notice said (ext4 keeps blocks for root, so the
  // free and the available counts differ here).
  disks::DiskDescription mounted;
  mounted["DAMediaBSDName"] = name;
  mounted["DAVolumePath"] = mountPoint;
  EXPECT_EQ(NSDiskModel::Create(mounted)->MediaFreeSize(), model->MediaFreeSize());

  mount.Unmount();
  ASSERT_TRUE(SpinUntil([&] { return !model->DAVolumePath().has_value(); })) << "no unmount notice";
  EXPECT_FALSE(model->MediaFreeSize());
  EXPECT_EQ(model->GetRootDir(), "Holiday/");

  loop.Detach();
  ASSERT_TRUE(SpinUntil([&] {
    return std::find(delegate.removed.begin(), delegate.removed.end(), model) != delegate.removed.end();
  })) << "no removal of " << name;
  auto all = manager.AllDiskList();
  EXPECT_EQ(std::find(all.begin(), all.end(), model), all.end());
}

}  // namespace
}  // namespace tovrel
