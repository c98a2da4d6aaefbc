// Where a helper's control group of its own is made, in each layout a machine mounts:
// cgroup v2 alone (Debian 12), v1's own hierarchies beside an empty v2 (a hybrid layout),
// a cgroup namespace's view, none. The layouts are folders of a test's, each with the
// cgroup.subtree_control a v2 group would show; the mount table and the process's groups
// are given as /proc shows them.
#include "platform/system/ControlGroup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/TempDir.h"

namespace tovrel::sys {
namespace {

namespace fs = std::filesystem;

struct Layout {
  const char* name;
  // "ROOT POINT TYPE SUPER-OPTIONS" per hierarchy; @ stands for the test's folder.
  std::vector<std::string> mounts;
  const char* memberships;
  // Folder (below @) and the controllers its children are handed, for v2.
  std::vector<std::pair<std::string, std::string>> handed;
  // Where the group goes: folder below @, "t" tasks, "m" memory, "u" unified.
  std::vector<std::pair<std::string, std::string>> expected;
};

std::string Replaced(std::string text, const std::string& at) {
  for (size_t i; (i = text.find('@')) != std::string::npos;) text.replace(i, 1, at);
  return text;
}

class Layouts : public ::testing::TestWithParam<Layout> {};

TEST_P(Layouts, GroupGoesWhereItsControllersAre) {
  const Layout& layout = GetParam();
  fixtures::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const auto& [folder, controllers] : layout.handed) {
    fs::create_directories(dir.path() + folder);
    std::ofstream(dir.path() + folder + "/cgroup.subtree_control") << controllers << "\n";
  }
  std::string mountinfo = "22 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";
  int id = 30;
  for (const std::string& mount : layout.mounts) {
    std::istringstream fields(Replaced(mount, dir.path()));
    std::string root, point, type, options;
    fields >> root >> point >> type >> options;
    mountinfo += std::to_string(id) + " 22 0:" + std::to_string(id) + " " + root + " " + point +
                 " rw,nosuid,nodev,noexec,relatime shared:9 - " + type + " " + type + " " + options + "\n";
    ++id;
  }
  std::string places;
  for (const GroupPlace& place : GroupPlaces(mountinfo, layout.memberships))
    places += place.folder + " " + (place.tasks ? "t" : "") + (place.memory ? "m" : "") + (place.unified ? "u" : "") +
              "\n";
  std::string expected;
  for (const auto& [folder, what] : layout.expected) expected += dir.path() + folder + " " + what + "\n";
  EXPECT_EQ(places, expected) << mountinfo;
}

INSTANTIATE_TEST_SUITE_P(
    ControlGroup, Layouts,
    ::testing::Values(
        // systemd on cgroup v2: a session's scope holds processes, so the group goes
        // into the deepest slice that hands both controllers on.
        Layout{"UnifiedInASession",
               {"/ @ cgroup2 rw,nsdelegate,memory_recursiveprot"},
               "0::/user.slice/user-1000.slice/session-2.scope\n",
               {{"", "cpuset cpu io memory pids"},
                {"/user.slice", "memory pids"},
                {"/user.slice/user-1000.slice", "memory pids"},
                {"/user.slice/user-1000.slice/session-2.scope", ""}},
               {{"/user.slice/user-1000.slice", "tmu"}}},
        // A slice that hands one controller only is passed for one that hands both.
        Layout{"UnifiedOneControllerNearer",
               {"/ @ cgroup2 rw"},
               "0::/system.slice/tovrel.service\n",
               {{"", "memory pids"}, {"/system.slice", "pids"}, {"/system.slice/tovrel.service", ""}},
               {{"", "tmu"}}},
        Layout{"UnifiedOnlyOneControllerAnywhere",
               {"/ @ cgroup2 rw"},
               "0::/system.slice/tovrel.service\n",
               {{"", "cpu"}, {"/system.slice", "pids"}, {"/system.slice/tovrel.service", ""}},
               {{"/system.slice", "tu"}}},
        // A container whose processes are at the top of its own tree.
        Layout{"UnifiedAtTheTop", {"/ @ cgroup2 rw"}, "0::/\n", {{"", "memory pids"}}, {{"", "tmu"}}},
        // This machine's hybrid layout: v1's pids and memory, an empty v2 beside them.
        Layout{"Hybrid",
               {"/ @/cpu cgroup rw,cpu", "/ @/memory cgroup rw,memory", "/ @/pids cgroup rw,pids",
                "/ @/systemd cgroup rw,name=systemd", "/ @/unified cgroup2 rw"},
               "9:name=systemd:/\n8:pids:/\n4:memory:/process_api/94da\n1:cpu:/\n0::/\n",
               {{"/unified", ""}},
               {{"/memory/process_api/94da", "m"}, {"/pids", "t"}}},
        Layout{"HybridCoMounted",
               {"/ @/cpu,cpuacct cgroup rw,cpu,cpuacct", "/ @/pids,memory cgroup rw,pids,memory"},
               "3:cpu,cpuacct:/a\n2:pids,memory:/user/1000\n",
               {},
               {{"/pids,memory/user/1000", "tm"}}},
        // Seen through a cgroup namespace: the mount's top is a group further down.
        Layout{"MountOfAGroupBelowTheTop",
               {"/machine/box @/pids cgroup rw,pids"},
               "5:pids:/machine/box/inner\n",
               {},
               {{"/pids/inner", "t"}}},
        Layout{"GroupOutsideTheMount", {"/machine/box @/pids cgroup rw,pids"}, "5:pids:/other\n", {}, {}},
        Layout{"EscapedMountPoint",
               {"/ @/with\\040space cgroup rw,pids"},
               "5:pids:/\n",
               {},
               {{"/with space", "t"}}},
        Layout{"NoController",
               {"/ @/cpu cgroup rw,cpu", "/ @/unified cgroup2 rw"},
               "1:cpu:/\n0::/\n",
               {{"/unified", ""}},
               {}},
        Layout{"NothingMounted", {}, "0::/\n", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrel::sys
