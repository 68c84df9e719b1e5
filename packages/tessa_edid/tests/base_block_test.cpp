/*
 * Checks how a `BaseBlock` is written to its 128 bytes and read back. Most tests set a few fields,
 * generate the block, compare bytes at fixed offsets and may parse the result again to see what
 * survives. Several descriptor tests work on a lone 18-byte slot instead, through `fill` and
 * `parse`, where no header or checksum is involved. Many inputs lie outside the range of their
 * field on purpose, to pin down where the writer cuts, clamps or substitutes a value.
 */
#include "tessa_edid/blocks/base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tessa_edid/edid.h"

namespace tessa_edid::blocks::base {
namespace {

using descriptor::DetailedTimingDescriptor;
using descriptor::Dummy;
using descriptor::Name;
using descriptor::RangeLimitsDescriptor;
using display_parameters::Analog;
using display_parameters::Digital;

// Zero extensions, so byte 126 is 0 in the blocks these tests compare.
Bytes generate(const BaseBlock& b) { return b.generate_bytes(0); }

// Uses EXPECT because gtest's ASSERT macros need a function returning void; after a failed parse
// the caller still gets a block, and its own checks run on that.
BaseBlock reparse(const Bytes& bytes) {
  BaseBlock out;
  EXPECT_TRUE(out.parse_from_bytes(bytes).has_value());
  return out;
}

// The count is an argument since the base block does not hold the extensions. A checksum that left
// out byte 126 would fail here, as 3 is not zero.
TEST(BaseBlockWrite, FixedHeaderExtensionCountAndChecksum) {
  BaseBlock b;
  const Bytes bytes = b.generate_bytes(3);
  ASSERT_EQ(bytes.size(), 128u);
  const Bytes header = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
  EXPECT_EQ(bytes[126], 3);
  EXPECT_TRUE(checksum_check(bytes));
}

// Three letters are packed as 5-bit values, A being 1, with the first letter highest. "ABC" gives
// 1 × 1024 + 2 × 32 + 3 = 1091, which is 0x0443, stored high byte first. Lower case is written as
// upper case, so "abc" does not read back as it was set.
TEST(BaseBlockWrite, ManufacturerId) {
  struct Case {
    std::string id;
    std::uint8_t b8, b9;
    std::string read_back;
  };
  const Case cases[] = {
      {"abc", 0x04, 0x43, "ABC"},
      {"ABC", 0x04, 0x43, "ABC"},
      {"AEC", 0x04, 0xA3, "AEC"},
      {"TESSARON", 0x50, 0xB3, "TES"},  // bytes after the third are ignored
      {"AB", 0x00, 0x00, "@@@"},        // too short: both bytes zero, three characters of value 64
      {"", 0x00, 0x00, "@@@"},
  };
  for (const auto& c : cases) {
    BaseBlock b;
    b.manufacturer_id = c.id;
    const Bytes bytes = generate(b);
    EXPECT_EQ(bytes[8], c.b8) << c.id;
    EXPECT_EQ(bytes[9], c.b9) << c.id;
    EXPECT_EQ(reparse(bytes).manufacturer_id, c.read_back) << c.id;
  }
}

TEST(BaseBlockWrite, ManufacturerIdOutsideLettersStaysInItsOwnFiveBits) {
  BaseBlock b;
  // The literal is split because C is a hex digit and would otherwise be taken into the \x7F
  // escape.
  b.manufacturer_id = "A\x7F" "C";  // 0x7F − 64 = 63 does not fit 5 bits
  const Bytes bytes = generate(b);
  // Rebuilds the 16-bit word, high byte first. The top bit must stay 0 and the outer letters must
  // still read 1 and 3, whatever the middle character became.
  const unsigned word = (bytes[8] << 8) | bytes[9];
  EXPECT_EQ(word >> 15, 0u);
  EXPECT_EQ((word >> 10) & 0x1F, 1u);
  EXPECT_EQ(word & 0x1F, 3u);
}

TEST(BaseBlockWrite, WeekAndYear) {
  struct Case {
    std::uint64_t week, year;
    std::uint8_t b16, b17;
  };
  // The year is stored as an offset from 1990 in one byte: 2021 gives 31, 2245 gives 255, the
  // largest offset, and 1989 is held at 0. Weeks 52 and 53 are expected as 0 and 1.
  const Case cases[] = {{52, 2021, 0, 31}, {53, 1989, 1, 0}, {1, 1990, 1, 0}, {51, 2245, 51, 255}};
  for (const auto& c : cases) {
    BaseBlock b;
    b.manufacture_week = c.week;
    b.manufacture_year = c.year;
    const Bytes bytes = generate(b);
    EXPECT_EQ(bytes[16], c.b16) << c.week;
    EXPECT_EQ(bytes[17], c.b17) << c.year;
    // With 1990 as the base of the offset, 1989 comes back as 1990 and not as it was set.
    EXPECT_GE(reparse(bytes).manufacture_year, 1990u);
  }
}

// Both values are one size too large for their fields. The product code keeps its low 16 bits,
// 0xABCD, and the serial number its low 32 bits, 0x02030405, so the leading digits are lost on the
// way back.
TEST(BaseBlockWrite, ProductCodeAndSerialAreLittleEndianAndCut) {
  BaseBlock b;
  b.manufacturer_product_code = 0x1234'ABCD;
  b.serial_number = 0x1'0203'0405;
  const Bytes bytes = generate(b);
  EXPECT_EQ(bytes[10], 0xCD);
  EXPECT_EQ(bytes[11], 0xAB);
  EXPECT_EQ(bytes[12], 0x05);
  EXPECT_EQ(bytes[13], 0x04);
  EXPECT_EQ(bytes[14], 0x03);
  EXPECT_EQ(bytes[15], 0x02);
  const BaseBlock back = reparse(bytes);
  EXPECT_EQ(back.manufacturer_product_code, 0xABCDu);
  EXPECT_EQ(back.serial_number, 0x0203'0405u);
}

TEST(DisplayParameters, Gamma) {
  struct Case {
    double gamma;
    std::uint8_t byte;
  };
  // The byte is gamma × 100 − 100, so 2.2 gives 120 and 2.5 gives 150. Results below 0 or above
  // 255 are held at the ends: 9.0 writes 255, the same byte as 3.55.
  const Case cases[] = {{2.2, 120}, {0.0, 0}, {1.0, 0}, {3.55, 255}, {9.0, 255}, {-1.0, 0}, {2.5, 150}};
  for (const auto& c : cases) {
    BaseBlock b;
    b.disp_parameters.gamma = c.gamma;
    EXPECT_EQ(generate(b)[23], c.byte) << c.gamma;
  }
  BaseBlock b;
  b.disp_parameters.gamma = 2.2;
  EXPECT_DOUBLE_EQ(reparse(generate(b)).disp_parameters.gamma, 2.2);
}

TEST(DisplayParameters, VideoInputByte) {
  struct Case {
    display_parameters::VideoInputParam param;
    std::uint8_t byte;
  };
  // Bit 7 marks a digital input, bits 6 to 4 hold the colour depth code and the low four bits the
  // interface. Depth 8 has code 2, so interface 5 gives 0x80 + 0x20 + 5 = 0xA5. Depth 7 has no
  // code and is written as 0, undefined. For an analog input, the first number sits in bits 6 and
  // 5 with the five flags below it.
  const Case cases[] = {
      {Digital{8, 5}, 0xA5},  {Digital{6, 0}, 0x90},  {Digital{16, 1}, 0xE1},
      {Digital{7, 5}, 0x85},  {Digital{0, 2}, 0x82},  {Analog{0, false, true, false, false, false}, 0x08},
      {Analog{3, true, true, true, true, true}, 0x7F},
  };
  for (const auto& c : cases) EXPECT_EQ(display_parameters::video_input_byte(c.param), c.byte);

  EXPECT_EQ(display_parameters::video_input_from_byte(0xA5), (display_parameters::VideoInputParam{Digital{8, 5}}));
  // Depth code 0 and code 7 both read as depth 0, so a depth of 7 that was written as 0x85 does
  // not survive a round trip.
  EXPECT_EQ(display_parameters::video_input_from_byte(0x85), (display_parameters::VideoInputParam{Digital{0, 5}}));
  EXPECT_EQ(display_parameters::video_input_from_byte(0xF5), (display_parameters::VideoInputParam{Digital{0, 5}}));
  const auto analog = display_parameters::video_input_from_byte(0x08);
  EXPECT_EQ(analog, (display_parameters::VideoInputParam{Analog{0, false, true, false, false, false}}));
  EXPECT_EQ(display_parameters::video_input_byte(analog), 0x08);
}

TEST(ColorChars, StandardPrimariesWriteKnownBytesAndReadBackClose) {
  BaseBlock b;
  b.color_characteristics = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.329}};
  const Bytes bytes = generate(b);
  // Coordinates become 10-bit fractions of 1024, rounded: 0.64 gives 655 and 0.33 gives 338. The
  // first two bytes collect the low two bits of the eight values, and the other eight bytes hold
  // the high bits. Red x is therefore 0xA3 with low bits 3, as 163 × 4 + 3 = 655.
  const Bytes expected = {0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54};
  EXPECT_EQ(Bytes(bytes.begin() + 25, bytes.begin() + 35), expected);
  const auto back = reparse(bytes).color_characteristics;
  EXPECT_NEAR(back.red.x, 0.64, 1.0 / 1024);
  EXPECT_NEAR(back.white.y, 0.329, 1.0 / 1024);
  EXPECT_EQ(back.red.x, 655.0 / 1024);  // exactly (high × 4 + low) / 1024
}

TEST(EstablishedAndStandardTimings, BitsAndSlots) {
  BaseBlock b;
  b.established_timings = {{EstablishedTiming::Timing720x400_70Hz_Vga, EstablishedTiming::Timing640x480_60Hz_Vga,
                            EstablishedTiming::Timing800x600_60Hz, EstablishedTiming::Timing1152x870_75Hz_Apple}};
  // The second byte of a pair holds the aspect code in its top two bits and the refresh rate less
  // 60 below. 5:4 at 75 Hz gives 0x80 + 15 = 0x8F. A width of 200 would give 25 − 31 and a rate of
  // 50 would give −10; both are written as 0, leaving 0x40 for the 4:3 code.
  b.standard_timings = std::vector<StandardTiming>{
      {1920, standard_timing::StandardTimingAspectRatio::Ar16_9, 60},
      {1280, standard_timing::StandardTimingAspectRatio::Ar5_4, 75},
      {200, standard_timing::StandardTimingAspectRatio::Ar4_3, 50},  // below both floors
  };
  const Bytes bytes = generate(b);
  EXPECT_EQ(bytes[35], 0xA1);  // 800 x 600 at 60 Hz is value 7: bit 0 of byte 35
  EXPECT_EQ(bytes[36], 0x00);
  EXPECT_EQ(bytes[37], 0x80);
  EXPECT_EQ(bytes[38], 0xD1);  // 1920 / 8 − 31
  EXPECT_EQ(bytes[39], 0xC0);
  EXPECT_EQ(bytes[40], 0x81);
  EXPECT_EQ(bytes[41], 0x8F);
  EXPECT_EQ(bytes[42], 0x00);
  EXPECT_EQ(bytes[43], 0x40);
  // Five of the eight slots are unused, and 0x01 0x01 is the standard's filler for an unused slot.
  for (std::size_t i = 44; i < 54; ++i) EXPECT_EQ(bytes[i], 0x01) << i;
}

TEST(EstablishedAndStandardTimings, OnlyEightStandardTimingsAreWritten) {
  BaseBlock b;
  b.standard_timings = std::vector<StandardTiming>(9, {1024, standard_timing::StandardTimingAspectRatio::Ar4_3, 60});
  const Bytes bytes = generate(b);
  // 1024 / 8 − 31 = 97, or 0x61. A ninth entry would put the same value at byte 54, where the
  // first descriptor begins.
  for (std::size_t i = 38; i < 54; i += 2) EXPECT_EQ(bytes[i], 0x61);
  EXPECT_EQ(bytes[54], 0x00);  // first descriptor slot untouched by a ninth timing
}

TEST(Descriptors, AbsentListWritesFourDummies) {
  BaseBlock b;
  const Bytes bytes = generate(b);
  // The four slots are 18 bytes apart and the last ends at byte 125, just before the extension
  // count. The tag is the fourth byte of a slot.
  for (std::size_t slot : {54u, 72u, 90u, 108u}) {
    for (std::size_t i = 0; i < 18; ++i) EXPECT_EQ(bytes[slot + i], i == 3 ? 0x10 : 0x00) << slot + i;
  }
}

// Unlike an absent list, a list that is present is written as it stands: two entries fill two
// slots, and the other two get no dummy tag. Padding to four is the work of `add_descriptors`.
TEST(Descriptors, ShortListLeavesTheOtherSlotsZero) {
  BaseBlock b;
  b.descriptors = std::vector<Descriptor>{Name{"Panel"}, Dummy{}};
  const Bytes bytes = generate(b);
  EXPECT_EQ(bytes[57], 0xFC);
  EXPECT_EQ(bytes[75], 0x10);
  for (std::size_t i = 90; i < 126; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST(Descriptors, AddDescriptorsPadsToFourAndKeepsLongerLists) {
  BaseBlock b;
  b.add_descriptors({Name{"a"}, Name{"b"}});
  ASSERT_EQ(b.descriptors->size(), 4u);
  EXPECT_EQ((*b.descriptors)[2], Descriptor(Dummy{}));
  EXPECT_EQ((*b.descriptors)[3], Descriptor(Dummy{}));
  // The new list replaces the old one: the size becomes 6, not 10. The stored list keeps the extra
  // entries, although a block has room to write four.
  b.add_descriptors(std::vector<Descriptor>(6, Name{"x"}));
  EXPECT_EQ(b.descriptors->size(), 6u);
  EXPECT_EQ(reparse(generate(b)).descriptors->size(), 4u);
}

TEST(Descriptors, TextFieldPadding) {
  struct Case {
    std::string text;
    Bytes field;
    std::string read_back;
  };
  const auto bytes_of = [](std::string s) { return Bytes(s.begin(), s.end()); };
  // The text field has 13 bytes. Shorter text is ended by a newline and padded with spaces, while
  // text of exactly 13 bytes has no terminator.
  const Case cases[] = {
      {"Hello", bytes_of("Hello\n       "), "Hello"},
      {"123456789012", bytes_of("123456789012\n"), "123456789012"},
      {"1234567890123", bytes_of("1234567890123"), "1234567890123"},
      {"12345678901234", bytes_of("1234567890123"), "1234567890123"},
      {"", bytes_of("\n            "), ""},
      // a cut that would split a two-byte character drops the whole character
      {"123456789012\xC3\xA9", bytes_of("123456789012\n"), "123456789012"},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 18> slot{};
    Descriptor(Name{c.text}).fill(slot);
    EXPECT_EQ(slot[3], 0xFC);
    // Text starts at byte 5, after the three leading bytes, the tag and one further byte.
    EXPECT_EQ(Bytes(slot.begin() + 5, slot.end()), c.field) << c.text;
    EXPECT_EQ(Descriptor::parse(slot), Descriptor(Name{c.read_back})) << c.text;
  }
}

TEST(Descriptors, TextReadingDropsHighBytesAndTrailingWhiteSpaceOnly) {
  std::array<std::uint8_t, 18> slot{};
  slot[3] = 0xFF;
  // Guards the copy below: the slot has 13 bytes from index 5 on, and a longer field would be
  // written past its end. The literals are split so that the letter b is not read as part of the
  // \xFF escape.
  ASSERT_LE(std::string_view(" a\x80\xFF" "b\nc\t \r\n\x0b\x0c").size(), 13u);
  const std::string field = " a\x80\xFF" "b\nc\t \r\n\x0b\x0c";  // 13 bytes
  std::copy(field.begin(), field.end(), slot.begin() + 5);
  // The leading space and the inner newline stay, the two bytes from 0x80 up are dropped, and the
  // white space after c is trimmed.
  EXPECT_EQ(Descriptor::parse(slot), Descriptor(descriptor::SerialNumber{" ab\nc"}));
  slot[3] = 0xFE;
  slot[5] = 0;
  // The length is given because the string starts with a NUL, which would otherwise end the
  // literal at once.
  EXPECT_EQ(Descriptor::parse(slot), Descriptor(descriptor::UnspecifiedText{std::string("\0ab\nc", 5)}));
}

TEST(Descriptors, TagsOfPayloadlessKindsAndUnknownTags) {
  struct Case {
    std::uint8_t tag;
    Descriptor d;
  };
  const Case cases[] = {
      {0xFB, descriptor::AdditionalWhitePointData{}}, {0xFA, descriptor::AdditionalStandardTimings{}},
      {0xF9, descriptor::ColorManagement{}},          {0xF8, descriptor::Cvt3ByteTimingCodes{}},
      {0xF7, descriptor::AdditionalStandardTiming3{}}, {0x10, Dummy{}},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 18> slot{};
    slot.fill(0xAA);
    // The filler would otherwise look like a detailed timing, since a display descriptor is marked
    // by zeros where the pixel clock would stand.
    slot[0] = slot[1] = slot[2] = 0;
    c.d.fill(slot);
    EXPECT_EQ(slot[3], c.tag);
    EXPECT_EQ(slot[4], 0xAA);  // payload bytes are not written
    EXPECT_EQ(Descriptor::parse(slot), c.d);
  }
  // These tags are neighbours of known ones or zero. An unknown tag reads as a dummy, so its
  // original tag is lost when the block is written again.
  for (std::uint8_t tag : {0x00, 0x0F, 0x11, 0xF6}) {
    std::array<std::uint8_t, 18> slot{};
    slot[3] = tag;
    EXPECT_EQ(Descriptor::parse(slot), Descriptor(Dummy{})) << int(tag);
  }
}

TEST(Descriptors, RangeLimitsRoundTrip) {
  RangeLimitsDescriptor r;
  r.vert_field_rate = {48, 120, true, false};
  r.horz_field_rate = {30, 160, false, true};
  r.max_pixel_clock = 60;
  std::array<std::uint8_t, 18> slot{};
  Descriptor(r).fill(slot);
  // One flag is set in either rate, and they land in byte 4 as bits 0 and 3: 1 + 8 = 0x09. The
  // limits follow unscaled, and the unused tail is a newline and spaces.
  const std::array<std::uint8_t, 18> expected = {0, 0, 0, 0xFD, 0x09, 48, 120, 30, 160, 60, 0x01, 0x0A,
                                                 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
  EXPECT_EQ(slot, expected);
  EXPECT_EQ(Descriptor::parse(slot), Descriptor(r));
}

TEST(Descriptors, DetailedTiming1080p60) {
  std::array<std::uint8_t, 18> slot{};
  Descriptor(DetailedTimingDescriptor{1920, 1080, 60.0, 527, 296}).fill(slot);
  // The clock is stored low byte first, 0x3414 = 13332, in units of 10 kHz. Longer values are
  // split: width 1920 is 0x780, with 0x80 in byte 2 and the 7 in the top half of byte 4. The front
  // porch of 17 lines needs five bits, so its upper part sits in byte 11.
  const std::array<std::uint8_t, 18> expected = {0x14, 0x34, 0x80, 0x50, 0x70, 0x38, 0x1F, 0x40, 0x08,
                                                 0x20, 0x18, 0x04, 0x0F, 0x28, 0x21, 0x00, 0x00, 0x1A};
  EXPECT_EQ(slot, expected);
  const auto rb = descriptor::reduced_blanking(1920, 1080, 60.0);
  // 1/60 s less 460 µs, shared among 1080 lines, is about 15.006 µs a line. 460 µs then takes
  // 30.65 lines, rounded up to 31. Sync and back porch use 14 of them, leaving 17. The clock is
  // 2000 × 1111 × 60 = 133.32 MHz.
  EXPECT_EQ(rb.vblank, 31u);
  EXPECT_EQ(rb.vsync_offset, 17u);
  EXPECT_EQ(rb.pixel_clock, 13332u);
  EXPECT_EQ(Descriptor::parse(slot), Descriptor(DetailedTimingDescriptor{1920, 1080, 60.0, 527, 296}));
}

TEST(Descriptors, DetailedTimingBlankingSaturatesInsteadOfOverflowing) {
  const auto zero = descriptor::reduced_blanking(0, 0, 0.0);
  // The offset is what remains of the blanking after 14 lines; in unsigned arithmetic a smaller
  // blanking would wrap to a huge number.
  EXPECT_EQ(zero.vsync_offset, 0u);
  const auto fast = descriptor::reduced_blanking(1920, 1080, 5000.0);  // 1/R below 460 µs
  EXPECT_EQ(fast.vblank, 0u);
  const auto nan = descriptor::reduced_blanking(1920, 1080, std::nan(""));
  EXPECT_EQ(nan.pixel_clock, 0u);
}

// Reading a block and writing it again is not byte for byte the same. Established and standard
// timings are not kept by the parser, and a detailed timing keeps its size and refresh rate but
// gets newly computed blanking.
TEST(BaseBlockParse, ParseThenGenerateNormalisesTimingBytes) {
  BaseBlock b;
  b.manufacturer_id = "XYZ";
  b.established_timings = {{EstablishedTiming::Timing800x600_60Hz}};
  b.standard_timings = std::vector<StandardTiming>{{1920, standard_timing::StandardTimingAspectRatio::Ar16_9, 60}};
  b.add_descriptors({DetailedTimingDescriptor{1920, 1080, 60.0, 600, 340}});
  Bytes bytes = generate(b);
  // A foreign detailed timing (CEA 1080p: 148.5 MHz, 280/45 blanking) comes back in our own rule.
  const Bytes cea = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58, 0x2C, 0x45, 0x00, 0x58, 0x54, 0x21, 0x00, 0x00, 0x1E};
  std::copy(cea.begin(), cea.end(), bytes.begin() + 54);
  // The patched timing changed the sum, and `reparse` would report a failed checksum without this.
  bytes[127] = checksum_calc(std::span(bytes).first(127));
  const Bytes again = generate(reparse(bytes));
  EXPECT_EQ(again[35], 0);
  EXPECT_EQ(again[36], 0);
  EXPECT_EQ(again[37], 0);
  for (std::size_t i = 38; i < 54; ++i) EXPECT_EQ(again[i], 0x01);
  // The foreign timing runs at 148.5 MHz / (2200 × 1125) = 60 Hz, and 60 Hz with the reduced
  // blanking gives 13332.
  EXPECT_EQ(again[54], 0x14);  // 13332 again, not 14850
  EXPECT_EQ(again[55], 0x34);
  EXPECT_EQ(again[57], 0x50);
}

}  // namespace
}  // namespace tessa_edid::blocks::base
