/*
 * Table-driven checks that six-character hex text, with surrounding whitespace trimmed, becomes an
 * opaque QColor, and that text of any other tested length gives white. Each row runs as its own
 * test.
 */
#include "app/kit/NSColorExternal.h"

#include <gtest/gtest.h>

namespace tovrel {
namespace {

struct HexRow {
  const char* text;
  // Expected channels on the 0–255 scale; the test body divides them down to 0–1.
  int red, green, blue;
};

class ColorHexTest : public ::testing::TestWithParam<HexRow> {};

TEST_P(ColorHexTest, OpaqueComponentsOverTwoHundredFiftyFive) {
  const HexRow& row = GetParam();
  const QColor c = NSColor::ColorHex(QString::fromUtf8(row.text));
  // The float divisor matters: integer division would turn 245 / 255 into 0.
  EXPECT_FLOAT_EQ(c.redF(), row.red / 255.0f) << row.text;
  EXPECT_FLOAT_EQ(c.greenF(), row.green / 255.0f) << row.text;
  EXPECT_FLOAT_EQ(c.blueF(), row.blue / 255.0f) << row.text;
  EXPECT_FLOAT_EQ(c.alphaF(), 1.0f);
}

// Outer whitespace goes before the length is judged, but an inner space still counts: "00 5ff"
// splits into "00", " 5" and "ff", giving 0, 5, 255.
INSTANTIATE_TEST_SUITE_P(
    Table, ColorHexTest,
    ::testing::Values(HexRow{"F5F5F5", 245, 245, 245}, HexRow{"f5f5f5", 245, 245, 245},
                      HexRow{"  F5F5F5\n", 245, 245, 245}, HexRow{"\tf5f5f5 \r\n", 245, 245, 245},
                      HexRow{"6aa1d4", 106, 161, 212}, HexRow{"000000", 0, 0, 0}, HexRow{"ffffff", 255, 255, 255},
                      HexRow{"f5f7f9", 245, 247, 249}, HexRow{"d5eafe", 213, 234, 254},
                      // white for every length but six
                      HexRow{"", 255, 255, 255}, HexRow{"#F5F5F5", 255, 255, 255}, HexRow{"F5F5F", 255, 255, 255},
                      HexRow{"abc", 255, 255, 255}, HexRow{"#000000", 255, 255, 255},
                      HexRow{"0000000", 255, 255, 255}, HexRow{"#0000", 255, 255, 255},
                      // groups read their leading hexadecimal digits only; none reads 0
                      HexRow{"GGHHII", 0, 0, 0}, HexRow{"1Gz0F*", 1, 0, 15}, HexRow{"00 5ff", 0, 5, 255},
                      // six characters with a number sign: its group reads no digit
                      HexRow{"#12345", 0, 0x23, 0x45}));

}  // namespace
}  // namespace tovrel
