/*
 * Tests the twelve-byte screen description and the EDID that vexa generates for a screen. A
 * SimpleScreen is parsed from bytes, printed and turned into an EDID, while
 * generate_default_vexa_edid is also called directly to check its fixed fields, its size rule and
 * a range of modes. The mode test writes the EDID out as bytes and reads it back, looking for the
 * timing in the base block or in the DisplayID extension depending on the resolution. The
 * edid-decode tool gives a second reading of the same bytes when it is available.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/core.h>

#include "tessa_edid/blocks/display_id.h"
#include "tessa_edid/tests/edid_decode.h"
#include "vexa/tests/edid_conformity.h"
#include "vexa/device/simple_screen.h"

namespace vexa::device {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SimpleScreen, ReadsTwelveBigEndianBytes) {
  // Pairs are read high byte first: 0x02 0x58 is 2 * 256 + 88 = 600 mm, and 0x07 0x80 is 7 * 256 +
  // 128 = 1920 pixels. The physical size comes before the resolution.
  const Bytes bytes{0x0C, 0x02, 0x58, 0x01, 0x77, 0x07, 0x80, 0x04, 0x38, 0x00, 0x3C, 0x00};
  const auto screen = SimpleScreen::from_bytes(bytes);
  ASSERT_TRUE(screen.has_value());
  EXPECT_EQ(*screen, (SimpleScreen{60.0, 600, 375, 1920, 1080}));
  EXPECT_EQ(screen->debug(), "SimpleScreen { res: 1920px x 1080px size: 600mm x 375mm refresh: 60Hz }");
  // One byte short of twelve must give an error, not a screen with the missing part zeroed.
  const auto short_read = SimpleScreen::from_bytes(std::span(bytes).first(11));
  ASSERT_FALSE(short_read.has_value());
  EXPECT_EQ(short_read.error(), DeviceError::unexpected_eof());
  // The rate prints without trailing zeros: 60.0 gave 60 above, while 59.94 keeps its decimals.
  EXPECT_EQ((SimpleScreen{59.94, 1, 2, 3, 4}).debug(), "SimpleScreen { res: 3px x 4px size: 1mm x 2mm refresh: 59.94Hz }");
}

TEST(DefaultEdid, BaseBlockValues) {
  const auto edid = generate_default_vexa_edid(7, 10001, "Vexa USBC", 1920, 1080, 60.0, 345, 194);
  const auto& base = edid.base;
  EXPECT_EQ(base.manufacturer_id, "TRN");
  EXPECT_EQ(base.manufacturer_product_code, 7u);
  EXPECT_EQ(base.serial_number, 10001u);
  EXPECT_EQ(base.manufacture_week, 0u);
  EXPECT_EQ(base.manufacture_year, 2021u);
  EXPECT_EQ(base.edid_version.version, 1u);
  EXPECT_EQ(base.edid_version.revision, 4u);
  EXPECT_EQ(base.disp_parameters.video_input_param,
            (tessa_edid::blocks::base::display_parameters::VideoInputParam{
                tessa_edid::blocks::base::display_parameters::Digital{8, 5}}));
  EXPECT_EQ(base.disp_parameters.gamma, 2.2);
  EXPECT_EQ(base.disp_parameters.features, 0x02);
  EXPECT_EQ(base.color_characteristics.white.x, 0.3127);
  EXPECT_FALSE(base.established_timings.has_value());
  EXPECT_FALSE(base.standard_timings.has_value());
  ASSERT_TRUE(base.descriptors.has_value());
  EXPECT_EQ(base.descriptors->size(), 4u);
}

// The rule is mm / 10 + 1 in integer division, not a plain round-up: 345 gives 34 + 1 = 35, but
// the exact multiple 340 also gives 35 and 600 gives 61. Zero therefore becomes 1.
TEST(DefaultEdid, ScreenSizeInWholeCentimetresPlusOne) {
  struct Case {
    std::uint32_t mm;
    std::uint64_t cm;
  };
  for (const Case c : {Case{345, 35}, Case{340, 35}, Case{9, 1}, Case{0, 1}, Case{600, 61}}) {
    const auto edid = generate_default_vexa_edid(1, 1, "Vexa Display", 1920, 1080, 60.0, c.mm, c.mm);
    EXPECT_EQ(edid.base.disp_parameters.horz_screen_cm, c.cm) << c.mm;
    EXPECT_EQ(edid.base.disp_parameters.vert_screen_cm, c.cm) << c.mm;
  }
}

// Every mode the product drives: edid-decode must read the bytes without complaint beyond what
// the fixed values cause, and they must read back with the name and timing they were made from.
// A detailed timing cannot hold 4096 pixels, so 4096 is carried like the wider modes.
TEST(DefaultEdid, ModesPassEdidDecodeAndReadBack) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    bool extension;
  };
  // 4095 is the largest value that fits in twelve bits. Either dimension can force the extension,
  // so 2304x4096 covers the height as 4096x2304 covers the width.
  const Case cases[] = {{1920, 1080, false}, {4095, 2304, false}, {4096, 2304, true},
                        {4097, 2304, true},  {5120, 2880, true},  {2304, 4096, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto edid = generate_default_vexa_edid(1, 10001, "Vexa Display", c.width, c.height, 30.0, 345, 194);
    const auto bytes = edid.generate_bytes();
    // The base block is 128 bytes, and the extension adds one more block of the same size.
    ASSERT_EQ(bytes.size(), c.extension ? 256u : 128u);

    if (tessa_edid::testing::edid_decode_available()) {
      const auto decoded = tessa_edid::testing::edid_decode(bytes);
      ASSERT_TRUE(decoded.has_value());
      vexa::tests::expect_only_known_failures(decoded->output);
      EXPECT_NE(decoded->output.find(fmt::format("{}x{}", c.width, c.height)), std::string::npos) << decoded->output;
    }

    const auto parsed = tessa_edid::Edid::parse_from_bytes(bytes);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->get_name(), "Vexa Display");
    std::optional<tessa_edid::GenericTiming> timing;
    if (c.extension) {
      // A reader that looks only at the base block gets no timing for these modes and has to parse
      // the second block itself.
      EXPECT_FALSE(parsed->get_timing().has_value()) << "the base block carries only the name";
      const auto display_id =
          tessa_edid::blocks::display_id::DisplayId::parse_from_bytes(std::span(bytes).subspan(128));
      ASSERT_TRUE(display_id.has_value());
      timing = display_id->get_timing();
    } else {
      timing = parsed->get_timing();
    }
    ASSERT_TRUE(timing.has_value());
    EXPECT_EQ(timing->horz_res, c.width);
    EXPECT_EQ(timing->vert_res, c.height);
    // The rate is recomputed from a pixel clock stored in whole steps, so it can differ slightly
    // from the 30.0 that went in.
    EXPECT_NEAR(timing->refresh_rate, 30.0, 0.1);
  }
}

TEST(SimpleScreen, EdidUsesTheDisplayDefaults) {
  const auto edid = (SimpleScreen{60.0, 600, 340, 2560, 1440}).edid();
  EXPECT_EQ(edid.base.manufacturer_product_code, 1u);
  EXPECT_EQ(edid.base.serial_number, 10001u);
  EXPECT_EQ(edid.get_name(), "Vexa Display");
  const auto timing = edid.get_timing();
  ASSERT_TRUE(timing.has_value());
  EXPECT_EQ(timing->horz_res, 2560u);
  // The timing keeps the size in millimetres, whereas the base block would hold 600 / 10 + 1 = 61
  // cm.
  EXPECT_EQ(timing->horz_size_mm, 600u);
}

}  // namespace
}  // namespace vexa::device
