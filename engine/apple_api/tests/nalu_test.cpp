/*
 * Checks the conversion of H.264 units from a four-byte big-endian length prefix to Annex B start
 * codes. NalUnitSet walks a buffer and yields views, NalUnitAnnexB converts one such view, and
 * NalUnitSetFormatted converts a whole set or reports the first error. Parameter sets from a
 * format description take a separate path and are appended to an output buffer behind a start
 * code.
 */
#include <gtest/gtest.h>

#include <vector>

#include "apple_api/video_toolbox/format_description.h"
#include "apple_api/video_toolbox/nalu.h"

namespace apple_api::video_toolbox::nalu {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Folds the result into plain bytes or an error, so that the tables can compare either one
// directly.
std::expected<Bytes, NalUnitConversionError> convert(const Bytes& data) {
  auto formatted = NalUnitSetFormatted::create(NalUnitSet(data), NalUnitFormat::AnnexB);
  if (!formatted) return std::unexpected(formatted.error());
  EXPECT_EQ(formatted->format, NalUnitFormat::AnnexB);
  return formatted->bytes;
}

TEST(NalUnitSetFormatted, ConvertsLengthPrefixedUnits) {
  // Prefix and start code are both four bytes, so the length 5 in the first row simply becomes 0,
  // 0, 0, 1 and the payload stays in place. One to three leftover bytes cannot hold a prefix and
  // are dropped without an error, which also makes a three-byte input yield nothing.
  const struct {
    const char* name;
    Bytes data;
    Bytes annex_b;
  } cases[] = {
      {"two units", {0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 2, 6, 7}, {0, 0, 0, 1, 1, 2, 3, 4, 5, 0, 0, 0, 1, 6, 7}},
      {"one trailing byte", {0, 0, 0, 2, 6, 7, 9}, {0, 0, 0, 1, 6, 7}},
      {"two trailing bytes", {0, 0, 0, 2, 6, 7, 9, 9}, {0, 0, 0, 1, 6, 7}},
      {"three trailing bytes", {0, 0, 0, 2, 6, 7, 9, 9, 9}, {0, 0, 0, 1, 6, 7}},
      {"empty", {}, {}},
      {"three bytes", {0, 0, 0}, {}},
  };
  for (const auto& c : cases) {
    auto out = convert(c.data);
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(*out, c.annex_b) << c.name;
  }
}

TEST(NalUnitSetFormatted, RefusesBadUnits) {
  // A length of 1 has the same bytes as a start code, so it is refused. One bad unit fails the
  // whole set, even after a good one, as in "past the end". For the huge length, adding the prefix
  // size in 32 bits would wrap 0xFFFFFFFF + 4 to 3 and make the unit seem to fit.
  const struct {
    const char* name;
    Bytes data;
    NalUnitConversionError error;
  } cases[] = {
      {"length 1 is a start code", {0, 0, 0, 1, 0x65}, NalUnitConversionError::UnexpectedAnnexBStartCode},
      {"length 0", {0, 0, 0, 0, 0, 0, 0, 2, 1, 2}, NalUnitConversionError::InvalidHeader},
      {"past the end", {0, 0, 0, 2, 6, 7, 0, 0, 0, 9, 1, 2}, NalUnitConversionError::InsufficentData},
      {"huge length", {0xFF, 0xFF, 0xFF, 0xFF, 1}, NalUnitConversionError::InsufficentData},
  };
  for (const auto& c : cases) {
    auto out = convert(c.data);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error(), c.error) << c.name;
  }
}

TEST(NalUnitSet, IteratesViewsAndStopsBeforeATruncatedUnit) {
  const Bytes data = {0, 0, 0, 2, 6, 7, 0, 0, 0, 9, 1};
  NalUnitSet set(data);
  auto first = set.next();
  ASSERT_TRUE(first);
  // The unit view covers prefix and payload together: 4 + 2 bytes.
  EXPECT_EQ(first->unit.size(), 6U);
  EXPECT_EQ(first->header.size(), 4U);
  EXPECT_EQ(Bytes(first->payload.begin(), first->payload.end()), (Bytes{6, 7}));
  // The second prefix announces 9 bytes but one is left. Iteration ends as it would at a normal
  // end, so callers need truncated() to tell the two apart.
  EXPECT_FALSE(set.next());
  EXPECT_TRUE(set.truncated());
}

TEST(NalUnitAnnexB, ConvertsOneSlice) {
  const Bytes unit = {0, 0, 0, 2, 6, 7};
  // The three views overlap on one buffer, in the order whole unit, prefix, payload.
  const NalUnitSlice slice{unit, std::span(unit).first(4), std::span(unit).subspan(4)};
  auto converted = NalUnitAnnexB::from(slice);
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->bytes, (Bytes{0, 0, 0, 1, 6, 7}));
  const Bytes start = {0, 0, 0, 1, 6};
  EXPECT_EQ(NalUnitAnnexB::from({start, std::span(start).first(4), std::span(start).subspan(4)}).error(),
            NalUnitConversionError::UnexpectedAnnexBStartCode);
}

TEST(NalUnitConversionError, Texts) {
  EXPECT_EQ(to_string(NalUnitConversionError::NoConversionRequired), "Already in the existing format – no conversion required");
  EXPECT_EQ(to_string(NalUnitConversionError::InsufficentData), "Insufficent data");
  EXPECT_EQ(to_string(NalUnitConversionError::UnexpectedAnnexBStartCode),
            "Unexpected Annex-b start code when expecting AVCC header length instead");
  EXPECT_EQ(to_string(NalUnitConversionError::UnexpectedAvccLengthHeader),
            "Unexpected AVCC header length when expecting an Annex-b start code instead");
  EXPECT_EQ(to_string(NalUnitConversionError::InvalidHeader), "Invalid AVCC length header");
  EXPECT_EQ(debug(NalUnitConversionError::UnexpectedAvccLengthHeader), "UnexpectedAvccLengthHeader");
}

TEST(NalUnitSetFormattedDeathTest, OtherFormatsStopTheProgram) {
  const Bytes data = {0, 0, 0, 1, 5};
  // With the AnnexB format these bytes would only return an error, as their length is 1, so the
  // exit has to come from the format value.
  EXPECT_DEATH((void)NalUnitSetFormatted::create(NalUnitSet(data), static_cast<NalUnitFormat>(1)), "");
}

TEST(H264ParameterSet, AppendToWritesAStartCodeThenTheSet) {
  const platform::videotoolbox::FormatDescription description{{{0x67, 1, 2}, {0x68, 3}}, 4};
  auto sps = format_description::FormatDescription::h264_parameter_set_at_index(description, 0);
  ASSERT_TRUE(sps);
  EXPECT_EQ(sps->nal_unit_header_length, 4);
  // The byte already present must stay in front, which shows that append_to adds to the buffer
  // rather than replacing it.
  Bytes out = {9};
  sps->append_to(out);
  EXPECT_EQ(out, (Bytes{9, 0, 0, 0, 1, 0x67, 1, 2}));
  // The description holds two sets, so index 2 is the first one out of range and gives an error.
  EXPECT_FALSE(format_description::FormatDescription::h264_parameter_set_at_index(description, 2));
}

}  // namespace
}  // namespace apple_api::video_toolbox::nalu
