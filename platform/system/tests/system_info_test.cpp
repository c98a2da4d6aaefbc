/*
 * Checks the parsers for os-release, cpuinfo, meminfo, MAC address and route table text against
 * fixed strings, and the matching readers against the machine the tests run on. The parsers take
 * plain text, so damaged input can be handed to them directly; what the readers find differs per
 * machine, so those tests only ask that something was found. The choice of the primary interface
 * runs on a folder laid out like /sys/class/net plus a route file, both built in a temporary
 * folder by the FakeNet fixture.
 */
#include "platform/system/SystemInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/fixtures/TempDir.h"

namespace tovrel::sys {
namespace {

namespace fs = std::filesystem;

TEST(OsRelease, ParsesQuotedAndBareValues) {
  const auto r = ParseOsRelease(
      "# comment\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME='Debian'\nVERSION_ID=12\n"
      "BROKEN LINE\nHOME_URL=\"https://www.debian.org/\"\n");
  EXPECT_EQ(r.prettyName, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(r.name, "Debian");
  EXPECT_EQ(r.versionId, "12");
  EXPECT_EQ(OsVersionText(r), "12");
  // With no VERSION_ID the pretty name stands in; in the text above, which has both, the version
  // id wins.
  EXPECT_EQ(OsVersionText(ParseOsRelease("PRETTY_NAME=\"Debian GNU/Linux trixie/sid\"\n")),
            "Debian GNU/Linux trixie/sid");
  EXPECT_EQ(OsVersionText(ParseOsRelease("")), "");
  // The raw text is "a\"b" within quotes: the backslash is dropped and the quote after it does not
  // end the value.
  EXPECT_EQ(ParseOsRelease("VERSION_ID=\"a\\\"b\"").versionId, "a\"b");
}

TEST(OsRelease, ReadsThisMachine) {
  const auto r = ReadOsRelease();
  ASSERT_TRUE(r);
  EXPECT_FALSE(OsVersionText(*r).empty());
}

TEST(CpuInfo, TakesTheFirstModelName) {
  EXPECT_EQ(ParseCpuInfo("processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD EPYC 7B13\n"
                         "processor\t: 1\nmodel name\t: Other\n"),
            "AMD EPYC 7B13");
  // No "model name" line here, so the value of the "Processor" line is taken instead.
  EXPECT_EQ(ParseCpuInfo("Processor\t: ARMv7 Processor rev 4 (v7l)\nHardware\t: BCM2835\n"),
            "ARMv7 Processor rev 4 (v7l)");
  // An empty model name stays empty; the value must not be picked up from the flags line below it.
  EXPECT_EQ(ParseCpuInfo("model name\t:\nflags\t: fpu\n"), "");
  EXPECT_EQ(ParseCpuInfo(""), "");
  EXPECT_FALSE(ReadCpuModel().empty());
}

TEST(MemInfo, UsesAvailableMemoryElseFreeBuffersAndCache) {
  // MemAvailable takes precedence over MemFree: free is 6000 kB and used is 16000 - 6000 = 10000
  // kB, both given in bytes.
  auto m = ParseMemInfo("MemTotal:       16000 kB\nMemFree:  1000 kB\nMemAvailable:   6000 kB\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->total, 16000u * 1024);
  EXPECT_EQ(m->free, 6000u * 1024);
  EXPECT_EQ(m->used, 10000u * 1024);
  // Without MemAvailable, free is the sum 10 + 5 + 20 = 35 kB.
  m = ParseMemInfo("MemTotal: 100 kB\nMemFree: 10 kB\nBuffers: 5 kB\nCached: 20 kB\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->free, 35u * 1024);
  // More "available" than total (damaged text) never makes used wrap around.
  m = ParseMemInfo("MemTotal: 1 kB\nMemAvailable: 999999 kB\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->used, 0u);
  // Without MemTotal there is no result at all, since used could not be worked out.
  EXPECT_FALSE(ParseMemInfo("MemFree: 10 kB\n"));
  EXPECT_TRUE(ReadMemoryInfo());
}

TEST(MacAddress, ParsesOnlyTheSixPairForm) {
  EXPECT_EQ(ParseMacAddress("00:1c:42:AB:cd:ef\n"), (MacAddress{0x00, 0x1c, 0x42, 0xab, 0xcd, 0xef}));
  // "0:1c:42:ab:cd:ef0" has the same 17 characters as a good address, so a check of the length
  // alone would let it through.
  for (const char* bad : {"", "00:1c:42:ab:cd", "00-1c-42-ab-cd-ef", "00:1c:42:ab:cd:eg", "0:1c:42:ab:cd:ef0",
                          "00:1c:42:ab:cd:ef:00"})
    EXPECT_FALSE(ParseMacAddress(bad)) << bad;
}

TEST(DefaultRoute, FindsTheUpDefaultRouteInterface) {
  // Flags are hexadecimal and bit 1 means up. wg0 is up but its destination is not zero, down0 has
  // the zero destination but flags 0002, so only enp3s0 with 0003 meets both conditions.
  const char* table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
      "wg0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n"
      "down0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\n"
      "enp3s0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\n";
  EXPECT_EQ(ParseDefaultRouteInterface(table), "enp3s0");
  EXPECT_EQ(ParseDefaultRouteInterface("Iface\tDestination\n"), std::nullopt);
  // The row has a zero destination and the up flag; it is the name that rules it out, as a name
  // becomes part of a path below the interface folder.
  EXPECT_EQ(ParseDefaultRouteInterface("Iface\n../x\t00000000\t0\t0003\n"), std::nullopt);
}

class FakeNet : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_root.empty()); }
  void Interface(const std::string& name, const std::string& address, int type, bool physical) {
    fs::create_directories(m_root + "/" + name);
    std::ofstream(m_root + "/" + name + "/address") << address << "\n";
    std::ofstream(m_root + "/" + name + "/type") << type << "\n";
    if (physical) fs::create_directories(m_root + "/" + name + "/device");
  }
  std::string Route(const std::string& iface) {
    const std::string path = m_root + "/route";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // path is returned. Each call overwrites the file, leaving one route at a time.
    std::ofstream(path) << "Iface\tDestination\tGateway\tFlags\n" << iface << "\t00000000\t010200C0\t0003\n";
    return path;
  }
  fixtures::TempDir m_temp{"net_test"};
  // Initialised from m_temp, so it must stay declared after it.
  const std::string m_root = m_temp.path();
};

TEST_F(FakeNet, PrefersTheDefaultRouteThenPhysicalEthernet) {
  Interface("lo", "00:00:00:00:00:00", 772, false);
  Interface("br0", "02:00:00:00:00:01", 1, false);
  Interface("enp3s0", "00:1c:42:ab:cd:ef", 1, true);
  Interface("wlp2s0", "00:1c:42:00:00:02", 1, true);
  EXPECT_EQ(PrimaryMacAddress(m_root, Route("wlp2s0")), (MacAddress{0x00, 0x1c, 0x42, 0, 0, 2}));
  // With no route file the search falls back: lo and br0 have no device entry, and of the two
  // physical interfaces enp3s0 is expected.
  EXPECT_EQ(PrimaryMacAddress(m_root, m_root + "/no-route"), (MacAddress{0x00, 0x1c, 0x42, 0xab, 0xcd, 0xef}));
  // A default route over a tunnel without an Ethernet address falls back as well.
  Interface("tun0", "", 65534, false);
  EXPECT_EQ(PrimaryMacAddress(m_root, Route("tun0")), (MacAddress{0x00, 0x1c, 0x42, 0xab, 0xcd, 0xef}));
}

TEST_F(FakeNet, NoInterfaceWithAnAddressGivesNothing) {
  Interface("lo", "00:00:00:00:00:00", 772, false);
  // dummy0 has the Ethernet type of the interfaces above, so it is the all-zero address that
  // disqualifies it.
  Interface("dummy0", "00:00:00:00:00:00", 1, false);
  EXPECT_EQ(PrimaryMacAddress(m_root, m_root + "/none"), std::nullopt);
  EXPECT_EQ(PrimaryMacAddress(m_root + "/missing", m_root + "/none"), std::nullopt);
}

TEST(MacAddress, ThisMachineHasAPrimaryInterface) {
  if (!fs::exists("/sys/class/net")) GTEST_SKIP() << "no sysfs";
  const auto mac = PrimaryMacAddress();
  if (!mac) GTEST_SKIP() << "no interface with a hardware address";
  EXPECT_NE(*mac, MacAddress{});
}

}  // namespace
}  // namespace tovrel::sys
