/*
 * These tests cut byte buffers into NAL units and compare each unit's place, length, start code
 * length and type. Units are views into the buffer and together cover it without gaps, so a start
 * code belongs to the unit it opens. The type comes from the low five bits of the byte after the
 * start code.
 */
#include "sorvik_utils/nal_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace sorvik_utils::nal_reader {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Offset and length include the start code. Its length counts the leading zeros and the closing
// 01, and is 0 for a unit that begins without one.
struct Expected {
  std::size_t offset;
  std::size_t length;
  std::size_t start_code_len;
  NalUnitType type;
};

// A failed size check returns from this helper alone, and the caller goes on with its next case.
// It also keeps the loop from indexing past the shorter list.
void expect_units(const Bytes& buffer, const std::vector<Expected>& expected) {
  auto units = get_nal_units(buffer);
  ASSERT_EQ(units.size(), expected.size());
  // The lengths must add up to the buffer size, so no byte is lost or given to two units.
  std::size_t covered = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(units[i].bytes.data(), buffer.data() + expected[i].offset) << "units must view the buffer";
    EXPECT_EQ(units[i].bytes.size(), expected[i].length);
    EXPECT_EQ(units[i].start_code_len, expected[i].start_code_len);
    EXPECT_EQ(units[i].unit_type, expected[i].type) << debug_name(units[i].unit_type);
    covered += units[i].bytes.size();
  }
  EXPECT_EQ(covered, buffer.size());
}

TEST(NalReader, CutsAnnexBStreams) {
  using T = NalUnitType;
  struct Case {
    const char* what;
    Bytes buffer;
    std::vector<Expected> units;
  };
  // In the first case 00 00 00 01 67 AA is a unit of six bytes with a start code of four, and 67
  // has the low bits 7, a sequence parameter set. In the third case four zeros and 01 make a start
  // code of five, so the first unit ends after AA. 00 00 03 does not cut, as its third byte is not
  // 01.
  const Case cases[] = {
      {"parameter sets and an IDR slice",
       {0x00, 0x00, 0x00, 0x01, 0x67, 0xAA, 0x00, 0x00, 0x01, 0x68, 0xBB, 0x00, 0x00, 0x01, 0x65, 0xCC},
       {{0, 6, 4, T::SequenceParameterSet}, {6, 5, 3, T::PictureParameterSet}, {11, 5, 3, T::CodedSliceIdr}}},
      {"bytes before the first start code form their own unit",
       {0x09, 0xF0, 0x00, 0x00, 0x01, 0x41, 0x9A},
       {{0, 2, 0, T::AccessUnitDelimiter}, {2, 5, 3, T::CodedSliceNonIdr}}},
      {"trailing zeros join the next start code",
       {0x41, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x01, 0x65, 0xBB},
       {{0, 2, 0, T::CodedSliceNonIdr}, {2, 7, 5, T::CodedSliceIdr}}},
      {"a single zero before 01 is no start code", {0x41, 0x00, 0x01, 0x65}, {{0, 4, 0, T::CodedSliceNonIdr}}},
      {"extra zeros before the opening start code", {0x00, 0x00, 0x00, 0x00, 0x01, 0x06, 0x05},
       {{0, 7, 5, T::SupplementalEnhancementInfo}}},
      {"emulation prevention is payload", {0x00, 0x00, 0x01, 0x65, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03},
       {{0, 11, 3, T::CodedSliceIdr}}},
      {"no start code at all", {0x67, 0x42, 0x00}, {{0, 3, 0, T::SequenceParameterSet}}},
      {"only zeros", {0x00, 0x00, 0x00}, {{0, 3, 0, T::Unspecified}}},
      {"a start code that ends the buffer is a unit without header",
       {0x00, 0x00, 0x01, 0x68, 0xEE, 0x00, 0x00, 0x01},
       {{0, 5, 3, T::PictureParameterSet}, {5, 3, 3, T::Unspecified}}},
      {"a lone start code", {0x00, 0x00, 0x00, 0x01}, {{0, 4, 4, T::Unspecified}}},
      {"back-to-back start codes", {0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x65},
       {{0, 3, 3, T::Unspecified}, {3, 4, 3, T::CodedSliceIdr}}},
      {"the header byte is classified by its low five bits", {0x00, 0x00, 0x01, 0x35, 0x00, 0x00, 0x01, 0x7F},
       {{0, 4, 3, T::CodedSliceExtDepthView}, {4, 4, 3, T::Unspecified}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_units(c.buffer, c.units);
  }
}

// No bytes give no unit, while a buffer of zeros gives one unspecified unit.
TEST(NalReader, EmptyBufferHasNoUnits) { EXPECT_TRUE(get_nal_units({}).empty()); }

TEST(NalReader, PayloadSkipsTheStartCode) {
  const Bytes buffer{0x00, 0x00, 0x00, 0x01, 0x67, 0xAA};
  auto units = get_nal_units(buffer);
  ASSERT_EQ(units.size(), 1u);
  // Six bytes less a start code of four leave two. The header byte is still part of the payload.
  ASSERT_EQ(units[0].payload().size(), 2u);
  EXPECT_EQ(units[0].payload()[0], 0x67);
}

TEST(NalReader, ClassifiesHeaderBytes) {
  using T = NalUnitType;
  struct Case {
    std::uint8_t byte;
    T type;
  };
  // The upper three bits are ignored: E8 is 11101000, whose low five bits give 8, and 70 gives 16,
  // which has no name here.
  const Case cases[] = {
      {0x00, T::Unspecified},         {0x70, T::Unspecified},
      {0x7F, T::Unspecified},         {0x67, T::SequenceParameterSet},
      {0x06, T::SupplementalEnhancementInfo}, {0x66, T::SupplementalEnhancementInfo},
      {0x35, T::CodedSliceExtDepthView}, {0x65, T::CodedSliceIdr},
      {0xE8, T::PictureParameterSet},  // forbidden-zero bit ignored
      {0x0F, T::SubsetSequenceParameterSet}, {0x10, T::Unspecified},
      {0x11, T::Unspecified},         {0x12, T::Unspecified},
      {0x13, T::CodedSliceAuxNoPartitioning}, {0x14, T::CodedSliceExt},
      {0x16, T::Unspecified},
  };
  for (const auto& c : cases) EXPECT_EQ(from_raw_u8(c.byte), c.type) << int(c.byte);
  // The 32 possible values are tried in full. Named types keep their raw number; the gaps 0, 16 to
  // 18 and 22 to 31 become Unspecified, which is 0.
  for (int t = 0; t < 32; ++t) {
    bool named = (t >= 1 && t <= 15) || (t >= 19 && t <= 21);
    EXPECT_EQ(static_cast<int>(from_raw_u8(static_cast<std::uint8_t>(t))), named ? t : 0) << t;
  }
}

TEST(NalReader, DebugTextIsTheName) {
  EXPECT_EQ(debug_name(NalUnitType::SequenceParameterSet), "SequenceParameterSet");
  EXPECT_EQ(debug_name(NalUnitType::CodedSliceAuxNoPartitioning), "CodedSliceAuxNoPartitioning");
  // Formatting with fmt gives the same bare name as debug_name, without the enum's name before it.
  EXPECT_EQ(fmt::format("{}", NalUnitType::Unspecified), "Unspecified");
  EXPECT_EQ(fmt::format("{}", NalUnitType::CodedSliceExtDepthView), "CodedSliceExtDepthView");
}

}  // namespace
}  // namespace sorvik_utils::nal_reader
