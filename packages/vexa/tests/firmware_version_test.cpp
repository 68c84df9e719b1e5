/*
 * Pins down how a firmware version is ordered, printed and decoded, from literal inputs with no
 * device involved. The two byte readers and the text parser fill the same five fields (major,
 * minor, revision, build, hash) and return either a version or an error, so bad input is checked
 * through the returned value. The four-byte form and the underscore text carry no hash and leave
 * it at 0.
 */
#include <gtest/gtest.h>

#include <vector>

#include "vexa/device/info.h"

namespace vexa::device::info {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FirmwareVersion, OrdersWithoutTheSourceHash) {
  const FirmwareVersion build9{1, 4, 2, 9, 0x111};
  EXPECT_LT(build9, (FirmwareVersion{1, 4, 2, 10, 0}));
  EXPECT_GT((FirmwareVersion{1, 5, 0, 0, 0}), (FirmwareVersion{1, 4, 9, 99999, 0}));
  // Ordering skips the hash but equality compares it, hence a weak ordering: two versions can be
  // equivalent and still unequal.
  EXPECT_EQ(build9 <=> (FirmwareVersion{1, 4, 2, 9, 0x222}), std::weak_ordering::equivalent);
  EXPECT_NE(build9, (FirmwareVersion{1, 4, 2, 9, 0x222}));
}

TEST(FirmwareVersion, DisplaysTheHashInBareHex) {
  EXPECT_EQ((FirmwareVersion{1, 4, 2, 3021, 0xAB1}).to_string(), "1.4.2 (3021) ab1");
  EXPECT_EQ((FirmwareVersion{1, 2, 3, 4, 0x0AB}).to_string(), "1.2.3 (4) ab");
  EXPECT_EQ((FirmwareVersion{1, 2, 3, 4, 0}).to_string(), "1.2.3 (4) 0");
  EXPECT_EQ((FirmwareVersion{1, 4, 2, 3021, 0xAB1}).debug(),
            "FirmwareVersion { major: 1, minor: 4, revision: 2, build: 3021, git_sha1: 2737 }");
}

TEST(FirmwareVersion, ReadsTheUsbcFourByteForm) {
  // The build comes first, little-endian: 34 12 is 0x1234 = 4660. Then comes the revision, and
  // 0x21 splits into major 2 and minor 1. The fifth byte is ignored.
  const auto v = FirmwareVersion::from_bytes_usbc(Bytes{0x34, 0x12, 0x05, 0x21, 0x99});
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, (FirmwareVersion{2, 1, 5, 4660, 0}));
  const auto short_read = FirmwareVersion::from_bytes_usbc(Bytes{0x34, 0x12, 0x05});
  ASSERT_FALSE(short_read.has_value());
  EXPECT_EQ(short_read.error().to_string(), "Packet error reading or parsing data: failed to fill whole buffer");
}

TEST(FirmwareVersion, ReadsTheElevenByteDdcForm) {
  // Hash and build are four-byte little-endian numbers on either side of the three version bytes:
  // 21 03 00 00 gives 0x321.
  const Bytes bytes{0x21, 0x03, 0x00, 0x00, 0x01, 0x02, 0x03, 0x10, 0x00, 0x00, 0x00};
  const auto v = FirmwareVersion::from_bytes_ddc_vcp(bytes);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, (FirmwareVersion{1, 2, 3, 16, 0x321}));
  const auto short_read = FirmwareVersion::from_bytes_ddc_vcp(std::span(bytes).first(10));
  ASSERT_FALSE(short_read.has_value());
  EXPECT_EQ(short_read.error(), DeviceError::unexpected_eof());
}

TEST(FirmwareVersion, ParsesUnderscoreText) {
  using E = ParseFirmwareVersionError;
  struct Case {
    const char* text;
    std::expected<FirmwareVersion, E> want;
  };
  // Fewer than four parts is a format error. With four present, an empty, negative or too large
  // part is a value error, such as 300 for the revision. A fifth part is ignored.
  const Case cases[] = {
      {"1_4_2_3021", FirmwareVersion{1, 4, 2, 3021, 0}},
      {"1_2_3_4_x", FirmwareVersion{1, 2, 3, 4, 0}},
      {"+1_2_3_4", FirmwareVersion{1, 2, 3, 4, 0}},
      {"1_2_3_4294967295", FirmwareVersion{1, 2, 3, 4294967295u, 0}},
      {"1_2_3", std::unexpected(E::ImproperlyFormatted)},
      {"", std::unexpected(E::ImproperlyFormatted)},
      {"1_4_300_3021", std::unexpected(E::ParseValueError)},
      {"-1_2_3_4", std::unexpected(E::ParseValueError)},
      {"1__3_4", std::unexpected(E::ParseValueError)},
      {"1_2_3_", std::unexpected(E::ParseValueError)},
      {"+_2_3_4", std::unexpected(E::ParseValueError)},
      {"1_2_3_4294967296", std::unexpected(E::ParseValueError)},
      {"1_2_3_4 ", std::unexpected(E::ParseValueError)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirmwareVersion::from_str(c.text), c.want) << c.text;
  }
  EXPECT_EQ(to_string(E::ParseValueError), "ParseValueError");
}

}  // namespace
}  // namespace vexa::device::info
