/*
 * Tests whole EDIDs from end to end: building, writing, parsing, printing, and the DisplayID
 * extension block. Most tests start from `sample_edid`, change one thing and compare the bytes or
 * the error that results. The tests in the `EdidDecode` fixture hand generated bytes to an
 * external decoder, so a mistake shared by this package's writer and reader can still be noticed.
 * The last group parses fixed sample blocks and checks the decoded fields. Tests build their own
 * values, so they can run in any order.
 */
#include "tessa_edid/edid.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "edid_decode.h"
#include "fixtures.h"
#include "sorvik_utils/log.h"
#include "tessa_edid/blocks/display_id.h"

namespace tessa_edid {
namespace {

using blocks::base::Descriptor;
using blocks::base::descriptor::DetailedTimingDescriptor;
using blocks::base::descriptor::Dummy;
using blocks::base::descriptor::Name;
using blocks::base::descriptor::RangeLimitsDescriptor;
using blocks::base::descriptor::SerialNumber;
using blocks::base::descriptor::UnspecifiedText;
using blocks::base::display_parameters::Analog;
using blocks::base::display_parameters::Digital;
using blocks::display_id::DisplayId;
using blocks::display_id::DisplayIdBlock;
using blocks::display_id::DisplayIdVersion;

// A complete, conforming EDID 1.4 of the kind the system builds for its displays.
Edid sample_edid() {
  Edid e;
  e.base.manufacturer_id = "TES";
  e.base.manufacturer_product_code = 0x1234;
  e.base.serial_number = 77;
  e.base.manufacture_week = 10;
  e.base.manufacture_year = 2023;
  e.base.edid_version = {1, 4};
  e.base.disp_parameters.video_input_param = Digital{8, 5};
  // The screen size in centimetres agrees with the 600 × 340 mm of the detailed timing below.
  // Change them together, as the decoder tests use this sample too.
  e.base.disp_parameters.horz_screen_cm = 60;
  e.base.disp_parameters.vert_screen_cm = 34;
  e.base.disp_parameters.gamma = 2.2;
  e.base.disp_parameters.features = 0x06;  // sRGB default, preferred timing in the first descriptor
  e.base.color_characteristics = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.329}};
  // Exactly four descriptors, so nothing is padded. The timing comes first because the feature
  // byte above declares it the preferred one. Its 133.32 MHz clock stays below the range limit of
  // 15, counted in steps of 10 MHz.
  e.base.add_descriptors({DetailedTimingDescriptor{1920, 1080, 60.0, 600, 340}, Name{"Tablet"},
                          RangeLimitsDescriptor{{48, 75, false, false}, {30, 90, false, false}, 15},
                          SerialNumber{"A1B2C3"}});
  return e;
}

// Renews the base block's checksum after a test has altered a byte, so that a later check is
// reached instead of the checksum error. The input must have at least 128 bytes.
Bytes with_checksum(Bytes bytes) {
  bytes[127] = blocks::checksum_calc(std::span(bytes).first(127));
  return bytes;
}

TEST(EdidParse, RefusesShortInputWithItsLength) {
  const Bytes fixture(testing::kDesktop1080p.begin(), testing::kDesktop1080p.end());
  // 127 is the longest length that is refused, and 8 would be just enough for the header. The
  // error carries the length that was given, including 0.
  for (std::size_t n : {0u, 1u, 8u, 127u}) {
    const auto r = Edid::parse_from_bytes(std::span(fixture).first(n));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), EdidError::wrong_size(n));
  }
  const auto r = Edid::parse_from_bytes(std::span(fixture).first(127));
  EXPECT_EQ(r.error().to_string(), "edid block is less than 128 bytes: 127 bytes");
  EXPECT_EQ(r.error().debug(), "WrongSize(127)");
}

TEST(EdidParse, ChecksumIsTestedBeforeTheHeader) {
  Bytes good = sample_edid().generate_bytes();
  Bytes bad_sum = good;
  // One flipped bit changes the sum by a power of two below 256, so the sum cannot come out as
  // zero again.
  bad_sum[40] ^= 0x01;
  EXPECT_EQ(Edid::parse_from_bytes(bad_sum).error(), EdidError::checksum_error());
  EXPECT_EQ(EdidError::checksum_error().to_string(), "edid checksum failed");

  // Damages the header one byte at a time and parses it twice. With the checksum renewed the
  // header error appears; without that the checksum error hides it, which proves the order of the
  // two checks.
  for (std::size_t i = 0; i < 8; ++i) {
    Bytes bad_header = good;
    bad_header[i] ^= 0x40;
    EXPECT_EQ(Edid::parse_from_bytes(with_checksum(bad_header)).error(), EdidError::invalid_data()) << i;
    EXPECT_EQ(Edid::parse_from_bytes(bad_header).error(), EdidError::checksum_error()) << i;
  }
  EXPECT_EQ(EdidError::invalid_data().to_string(), "edid block has malformed data");
}

TEST(EdidParse, LaterBlocksAreIgnoredAndNotRegenerated) {
  Edid e = sample_edid();
  e.add_extension(std::make_unique<DisplayId>());
  Bytes bytes = e.generate_bytes();
  ASSERT_EQ(bytes.size(), 256u);
  // This byte lies in the second block. Parsing still succeeds because just the first 128 bytes
  // are summed.
  bytes[200] ^= 0xFF;  // damage the extension
  const auto parsed = Edid::parse_from_bytes(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->extension.has_value());
  const Bytes again = parsed->generate_bytes();
  ASSERT_EQ(again.size(), 128u);
  // The source bytes said one extension, but the count is taken from the list, which a parsed
  // `Edid` does not have. Writing it again therefore gives a consistent single block.
  EXPECT_EQ(again[126], 0);
}

TEST(EdidParse, ConversionsMatchParse) {
  const Bytes bytes = sample_edid().generate_bytes();
  const auto a = Edid::parse_from_bytes(bytes);
  auto b = Edid::from_bytes(bytes);
  ASSERT_TRUE(a && b);
  // Has to come before the move below, which leaves `b` with moved-from contents.
  EXPECT_EQ(a->base, b->base);
  Edid owned = std::move(*b);
  // `into_bytes` takes its argument by value, and an `Edid` owns its extensions through unique
  // pointers, so it can be moved in but not copied.
  EXPECT_EQ(Edid::into_bytes(std::move(owned)), bytes);
}

// This works because the sample holds values the format can store exactly and sets no established
// or standard timings, which the parser would drop. Colour coordinates are rounded to 1/1024, so
// they are covered by the byte comparison at the end and not compared as values.
TEST(EdidRoundTrip, GeneratedBytesParseBackToTheSameValuesAndBytes) {
  const Edid e = sample_edid();
  const Bytes bytes = e.generate_bytes();
  const auto parsed = Edid::parse_from_bytes(bytes);
  ASSERT_TRUE(parsed);
  const auto& b = parsed->base;
  EXPECT_EQ(b.manufacturer_id, "TES");
  EXPECT_EQ(b.manufacturer_product_code, 0x1234u);
  EXPECT_EQ(b.serial_number, 77u);
  EXPECT_EQ(b.manufacture_week, 10u);
  EXPECT_EQ(b.manufacture_year, 2023u);
  EXPECT_EQ(b.edid_version, e.base.edid_version);
  EXPECT_EQ(b.disp_parameters, e.base.disp_parameters);
  EXPECT_EQ(b.descriptors, e.base.descriptors);
  EXPECT_EQ(parsed->get_name(), "Tablet");
  EXPECT_EQ(parsed->generate_bytes(), bytes);
}

TEST(EdidGetTiming, BaseDescriptorFirstThenExtensions) {
  Edid e = sample_edid();
  EXPECT_EQ(e.get_timing(), (GenericTiming{1920, 1080, 60.0, 600, 340}));

  Edid no_dtd;
  // The single name is padded with dummies, so the base block has four descriptors but no detailed
  // timing and the search moves on to the extensions.
  no_dtd.base.add_descriptors({Name{"x"}});
  EXPECT_FALSE(no_dtd.get_timing());
  auto ext = std::make_unique<DisplayId>();
  // The timing is added while the test still owns the block, before it is moved into the list.
  ext->add_timing({5120, 2880, 60.0, 600, 340});
  no_dtd.add_extension(std::make_unique<DisplayId>());  // no timing: asked, gives none
  no_dtd.add_extension(std::move(ext));
  EXPECT_EQ(no_dtd.get_timing(), (GenericTiming{5120, 2880, 60.0, 600, 340}));

  // With neither descriptors nor extensions, both getters return an empty optional.
  Edid nothing;
  EXPECT_FALSE(nothing.get_timing());
  EXPECT_FALSE(nothing.get_name());
}

TEST(EdidText, HexDumpOfGeneratedBytes) {
  Edid e;
  e.base.manufacturer_id = "ABC";
  e.base.manufacturer_product_code = 0x0201;
  const std::string text = e.to_string();
  // The product code 0x0201 appears as 01 02 because it is written low byte first.
  const std::string first = "Edid: {\n0000:   00 ff ff ff  ff ff ff 00  04 43 01 02  00 00 00 00\n0010:   ";
  EXPECT_EQ(text.substr(0, first.size()), first);
  // One newline follows the opening brace, seven separate the eight rows of 16 bytes, and two
  // belong to the ending: ten in total.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 8);
  EXPECT_TRUE(text.ends_with("\n    ]\n}"));

  e.add_extension(std::make_unique<DisplayId>());
  const std::string two = e.to_string();
  EXPECT_EQ(std::count(two.begin(), two.end(), '\n'), 2 + 16);
  // 0x00f0 = 240 is the offset of the sixteenth and last row of 256 bytes.
  EXPECT_NE(two.find("\n00f0:   "), std::string::npos);
}

TEST(EdidDebug, NamesFieldsVariantsAndExtensions) {
  Edid e = sample_edid();
  e.add_extension(std::make_unique<DisplayId>());
  // Looks for fragments and not the whole text, so a new field in the output does not break the
  // test. The extension is shown by its name alone.
  const std::string d = debug(e);
  EXPECT_NE(d.find("manufacturer_id: \"TES\""), std::string::npos) << d;
  EXPECT_NE(d.find("Digital { bit_depth: 8, interface: 5 }"), std::string::npos) << d;
  EXPECT_NE(d.find("Name(\"Tablet\")"), std::string::npos) << d;
  EXPECT_NE(d.find("extension: Some([DisplayID])"), std::string::npos) << d;
}

TEST(DisplayIdWrite, OneWideTiming) {
  DisplayId id;
  id.add_timing({5120, 2880, 60.0, 0, 0});
  id.add_timing({640, 480, 60.0, 0, 0});  // ignored: the block is already there
  ASSERT_EQ(id.blocks->size(), 1u);
  ASSERT_EQ(id.blocks->front().timings.size(), 1u);
  const Bytes b = id.generate_bytes();
  ASSERT_EQ(b.size(), 128u);
  // The first five bytes are the section header: the extension tag, the version, the length 0x79 =
  // 121 and two zeros. Three bytes then open the data block, the last of them its payload length
  // of 20. Sizes and blanking are stored less one, low byte first: 5120 becomes 5119 = 0x13FF. The
  // clock is 5200 × 2962 × 60 = 924.144 MHz, cut to 92414 units of 10 kHz.
  const Bytes expected = {0x70, 0x13, 0x79, 0x00, 0x00, 0x03, 0x00, 0x14,
                          // clock 92414 (10 kHz), preferred 16:9, H−1, hblank−1, front porch with +hsync,
                          // hsync−1, V−1, vblank 82 − 1, vertical front porch 68 − 1, vsync − 1
                          0xFE, 0x68, 0x01, 0x84, 0xFF, 0x13, 0x4F, 0x00, 0x07, 0x80, 0x1F, 0x00, 0x3F, 0x0B,
                          0x51, 0x00, 0x43, 0x00, 0x07, 0x00};
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 28), expected);
  for (std::size_t i = 28; i < 126; ++i) EXPECT_EQ(b[i], 0) << i;
  // The section has a checksum of its own in byte 126, which covers the bytes from 1 on and leaves
  // out the extension tag.
  EXPECT_TRUE(blocks::checksum_check(std::span(b).subspan(1, 126)));
  // As bytes 1 to 126 sum to zero, the tag 0x70 is all that remains, and 0x70 + 0x90 = 0x100.
  EXPECT_EQ(b[127], 0x90);
  // Comes from the stored timing and not from the written clock, so the rate is exactly 60.
  EXPECT_EQ(id.get_timing(), (GenericTiming{5120, 2880, 60.0, 0, 0}));
}

TEST(DisplayIdWrite, VersionByteAndAspectCodes) {
  struct Case {
    DisplayIdVersion version;
    std::uint8_t byte;
  };
  for (const Case c : {Case{DisplayIdVersion::V1_2, 0x12}, Case{DisplayIdVersion::V1_3, 0x13},
                       Case{DisplayIdVersion::V2_0, 0x20}}) {
    const Bytes b = DisplayId(c.version).generate_bytes();
    EXPECT_EQ(b[1], c.byte);
    EXPECT_EQ(b[127], 0x90);  // always: byte 0 is 0x70 and bytes 1 to 126 sum to zero
  }
  struct Aspect {
    std::uint32_t h, v;
    std::uint8_t code;
  };
  // Codes 0 to 7 stand for exact ratios: 5120 × 2160 is 64:27 and 4096 × 2160 is 256:135. Anything
  // else gets code 8, and so does a height of 0, which must not lead to a division by zero.
  const Aspect aspects[] = {{1000, 1000, 0}, {1280, 1024, 1}, {1024, 768, 2}, {1280, 768, 3}, {3840, 2160, 4},
                            {2560, 1600, 5}, {5120, 2160, 6}, {4096, 2160, 7}, {1000, 300, 8}, {1000, 0, 8}};
  for (const auto& a : aspects) {
    DisplayId id;
    id.add_timing({a.h, a.v, 60.0, 0, 0});
    // The timing starts at byte 8, after the section and data block headers, and its option byte
    // follows the three clock bytes. 0x80 is the preferred flag.
    EXPECT_EQ(id.generate_bytes()[8 + 3], 0x80 | a.code) << a.h << "x" << a.v;
  }
}

// At 60 Hz, 480 lines need 14 lines of blanking, and sync and back porch take all of them. The
// front porch is stored less one, so 0 would wrap to 0xFFFF; the bytes must be 0, which stands for
// one line.
TEST(DisplayIdWrite, ShortVerticalBlankingWritesTheSmallestFrontPorch) {
  DisplayId id;
  id.add_timing({640, 480, 60.0, 0, 0});  // 14 blanking lines: a front porch of 0 cannot be written
  const Bytes b = id.generate_bytes();
  EXPECT_EQ(b[8 + 14], 13);  // vblank − 1
  EXPECT_EQ(b[8 + 16], 0);
  EXPECT_EQ(b[8 + 17], 0);
}

TEST(DisplayIdWrite, DataThatDoesNotFitIsCutAtWholeTimingsAndWarned) {
  // A timing takes 20 bytes and a data block adds a 3-byte header. That is the arithmetic behind
  // the table, with 121 bytes of room.
  const GenericTiming t{3840, 2160, 60.0, 0, 0};
  struct Case {
    std::vector<std::size_t> block_sizes;
    std::vector<std::size_t> written;  // timings written per emitted data block
  };
  // After five blocks of 23 bytes there are 6 bytes left, too few for a header and a timing, so a
  // sixth block is dropped as a whole.
  const Case cases[] = {
      {{5}, {5}},               // 3 + 100 bytes
      {{6}, {5}},               // 3 + 120 would reach the checksum: cut to five
      {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}},  // 5 × 23 = 115 bytes
      {{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}},
      {{4, 3}, {4}},            // 83 bytes, then 38 left: room for one more timing
  };
  for (const auto& c : cases) {
    DisplayId id;
    id.blocks.emplace();
    std::size_t total = 0;
    for (std::size_t n : c.block_sizes) {
      id.blocks->push_back(DisplayIdBlock{std::vector<GenericTiming>(n, t)});
      total += n;
    }
    // Created before the block is generated, so that a warning from that call is captured. It
    // lives for one case, which keeps the counts apart.
    sorvik_utils::log::ScopedCapture capture;
    const Bytes b = id.generate_bytes();
    ASSERT_EQ(b.size(), 128u);
    EXPECT_TRUE(blocks::checksum_check(b));
    EXPECT_TRUE(blocks::checksum_check(std::span(b).subspan(1, 126)));
    // Reads the layout back from the bytes, so the counts below are those of the written blocks
    // and not of the list in memory.
    const auto parsed = DisplayId::parse_from_bytes(b);
    ASSERT_TRUE(parsed) << parsed.error().debug();
    std::vector<std::size_t> got;
    for (const auto& blk : *parsed->blocks) got.push_back(blk.timings.size());
    std::size_t written = 0;
    for (std::size_t n : got) written += n;
    if (c.block_sizes == std::vector<std::size_t>{4, 3}) {
      // 121 − 83 leaves 38 bytes: enough for a header and one timing, 23 bytes, but not for two,
      // 43 bytes. The second block is therefore written with one timing of its three.
      EXPECT_EQ(got, (std::vector<std::size_t>{4, 1}));
    } else {
      EXPECT_EQ(got, c.written);
    }
    const bool cut = written < total;
    // Six timings in one block give the message "5 of 6 timings written" once. When everything
    // fits, no such message may appear.
    EXPECT_EQ(capture.count(fmt::format("DisplayID data does not fit its block: {} of {} timings written", written,
                                        total)),
              cut ? 1u : 0u);
  }
}

TEST(DisplayIdParse, RoundTripOfGeneratedBlocks) {
  DisplayId id(DisplayIdVersion::V1_2);
  // Two blocks of different length, so the reader has to use the first block's length of 40 to
  // find the second.
  id.blocks = std::vector<DisplayIdBlock>{{{{5120, 2880, 60.0, 0, 0}, {7680, 4320, 60.0, 0, 0}}}, {{{3840, 2160, 120.0, 0, 0}}}};
  const Bytes b = id.generate_bytes();
  const auto parsed = DisplayId::parse_from_bytes(b);
  ASSERT_TRUE(parsed) << parsed.error().debug();
  EXPECT_EQ(parsed->version, DisplayIdVersion::V1_2);
  ASSERT_EQ(parsed->blocks->size(), 2u);
  const auto& first = (*parsed->blocks)[0].timings;
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].horz_res, 5120u);
  EXPECT_EQ(first[0].vert_res, 2880u);
  // The clock was cut to whole 10 kHz units: 924.14 MHz over 5200 × 2962 gives about 59.9997 Hz,
  // so an exact comparison would fail.
  EXPECT_NEAR(first[0].refresh_rate, 60.0, 0.01);
  EXPECT_EQ((*parsed->blocks)[1].timings[0].horz_res, 3840u);
  EXPECT_NEAR((*parsed->blocks)[1].timings[0].refresh_rate, 120.0, 0.01);
  // Regenerating recomputes the clock from the refresh rate read back, so bytes may differ in the
  // clock's last unit; the sizes and the layout do not.
  const Bytes again = DisplayId(*parsed).generate_bytes();
  // These are the first three bytes of the section header, the data block header, and the width
  // and height of the first timing, at offsets 4 and 12 within it. Clock bytes are left out.
  for (std::size_t i : {0u, 1u, 2u, 5u, 6u, 7u, 12u, 13u, 20u, 21u}) EXPECT_EQ(again[i], b[i]) << i;
}

TEST(DisplayIdParse, RefusesMalformedBlocksWithoutReadingPastThem) {
  DisplayId id;
  id.add_timing({5120, 2880, 60.0, 0, 0});
  const Bytes good = id.generate_bytes();
  // Makes both checksums valid again after an edit, so that the parser has to refuse the edit
  // itself. The section checksum must come first, because byte 127 covers byte 126.
  auto resum = [](Bytes b) {
    b[126] = blocks::checksum_calc(std::span(b).subspan(1, 125));
    b[127] = blocks::checksum_calc(std::span(b).first(127));
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    EdidError error;
  };
  std::vector<Case> cases;
  cases.push_back({"short", Bytes(good.begin(), good.begin() + 100), EdidError::wrong_size(100)});
  Bytes b = good;
  // Without new checksums this edit breaks both sums.
  b[20] ^= 1;
  cases.push_back({"block checksum", b, EdidError::checksum_error()});
  b = good;
  b[0] = 0x02;
  cases.push_back({"not DisplayID", resum(b), EdidError::invalid_data()});
  b = good;
  b[1] = 0x11;
  cases.push_back({"unknown version", resum(b), EdidError::invalid_data()});
  b = good;
  // One more than the 121 bytes that fit between the section header and the section checksum.
  b[2] = 122;
  cases.push_back({"section longer than the block", resum(b), EdidError::invalid_data()});
  b = good;
  // A payload of 127 bytes starting at byte 8 would run to byte 134, beyond the section and even
  // the 128-byte block.
  b[7] = 0x7F;
  cases.push_back({"data block past the section", resum(b), EdidError::invalid_data()});
  b = good;
  // 19 bytes is not a whole number of 20-byte timings.
  b[7] = 0x13;
  cases.push_back({"partial descriptor", resum(b), EdidError::invalid_data()});
  b = good;
  b[30] = 0x01;
  b[126] = blocks::checksum_calc(std::span(b).subspan(1, 125));
  // Puts the section checksum off by one and then renews the outer one, so the block as a whole
  // sums to zero and the inner check is the one that must refuse it.
  b[126] = static_cast<std::uint8_t>(b[126] + 1);
  b[127] = blocks::checksum_calc(std::span(b).first(127));
  cases.push_back({"section checksum", b, EdidError::checksum_error()});
  for (const auto& c : cases) {
    const auto r = DisplayId::parse_from_bytes(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

// edid-decode is an independent reader of both formats: every EDID we generate must satisfy it.
class EdidDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in `SetUp` also keeps the test body from running, so a machine without the tool
    // reports these tests as skipped and not as failed.
    if (!testing::edid_decode_available()) GTEST_SKIP() << "edid-decode is not installed";
  }
};

TEST_F(EdidDecode, AcceptsGeneratedBaseBlocks) {
  std::vector<Edid> edids;
  edids.push_back(sample_edid());
  Edid analog = sample_edid();
  analog.base.disp_parameters.horz_screen_cm = 34;  // range limits are written as bare limits: EDID 1.4 only
  analog.base.disp_parameters.vert_screen_cm = 27;
  analog.base.disp_parameters.video_input_param = Analog{0, false, true, true, false, false};
  analog.base.disp_parameters.features = 0x0E;
  // Replaces the sample's descriptors. The image size of 340 × 270 mm again matches the 34 × 27 cm
  // set above.
  analog.base.add_descriptors({DetailedTimingDescriptor{1280, 1024, 60.0, 340, 270},
                               RangeLimitsDescriptor{{50, 75, false, false}, {30, 81, false, false}, 11},
                               Name{"Analog 17"}});
  edids.push_back(std::move(analog));
  Edid wide = sample_edid();
  wide.base.disp_parameters.horz_screen_cm = 70;
  wide.base.disp_parameters.vert_screen_cm = 39;
  // The name has 16 characters and is cut to the 13 that the field holds. Three descriptors are
  // given, so the fourth slot becomes a dummy.
  wide.base.add_descriptors({DetailedTimingDescriptor{3840, 2160, 30.0, 700, 390}, Name{"A long name here"},
                             UnspecifiedText{"panel"}});
  edids.push_back(std::move(wide));
  for (const auto& e : edids) {
    const auto r = testing::edid_decode(e.generate_bytes());
    ASSERT_TRUE(r);
    // The decoder's output is attached to the failure, since the exit code alone does not tell
    // what it objected to.
    EXPECT_EQ(r->exit_code, 0) << r->output;
    EXPECT_EQ(r->output.find("Failures"), std::string::npos) << r->output;
  }
}

TEST_F(EdidDecode, ReadsTheTimingsWeWrite) {
  Edid e = sample_edid();
  auto ext = std::make_unique<DisplayId>();
  ext->add_timing({5120, 2880, 60.0, 0, 0});
  e.add_extension(std::move(ext));
  const auto r = testing::edid_decode(e.generate_bytes());
  ASSERT_TRUE(r);
  const std::string& out = r->output;
  EXPECT_NE(out.find("1920x1080   60.000000 Hz"), std::string::npos) << out;
  // The parts add up to the blanking that was written: 8 + 32 + 40 = 80 pixels, and below 17 + 8 +
  // 6 = 31 lines.
  EXPECT_NE(out.find("Hfront    8 Hsync  32 Hback   40 Hpol P"), std::string::npos) << out;
  EXPECT_NE(out.find("Vfront   17 Vsync   8 Vback    6 Vpol N"), std::string::npos) << out;
  EXPECT_NE(out.find("DisplayID Extension Block"), std::string::npos) << out;
  EXPECT_NE(out.find("5120x2880   60.0"), std::string::npos) << out;
  EXPECT_EQ(out.find("checksum"), std::string::npos) << out;  // no checksum complaint, any block
  EXPECT_EQ(out.find("Checksum:", out.find("Failures")), std::string::npos) << out;
  // The one-section layout this system writes carries timings only: edid-decode's conformity
  // check names exactly the blocks that layout leaves out, and nothing else.
  const auto failures = out.substr(std::min(out.size(), out.find("Failures:")));
  // Splits the report from the failure heading to its end. If there is no such heading, the text
  // is empty and the loops below have nothing to do.
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < failures.size()) {
    const auto nl = failures.find('\n', at);
    // On a last line without a newline, `nl` is npos and the count is far too large; `substr`
    // limits it to the end of the text, and the next step ends the loop.
    lines.push_back(failures.substr(at, nl - at));
    at = nl == std::string::npos ? failures.size() : nl + 1;
  }
  for (const auto& line : lines) {
    // Keeps lines indented by two or three spaces, where the findings stand. Headings without
    // indentation, deeper lines and block titles are passed over.
    if (line.rfind("  ", 0) != 0 || line.rfind("    ", 0) == 0 || line.find("Block") != std::string::npos) continue;
    const bool known = line.find("has no product type") != std::string::npos ||
                       line.find("Missing DisplayID Product Identification") != std::string::npos;
    EXPECT_TRUE(known) << line;
  }
}

TEST_F(EdidDecode, AcceptsTheFixtures) {
  // The braces form an initializer list, so a new fixture must have the same type as the others.
  for (const auto& f : {testing::kDesktop1080p, testing::kLaptopPanel, testing::kAnalogCrt}) {
    const auto r = testing::edid_decode(Bytes(f.begin(), f.end()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 0) << r->output;
  }
}

TEST(EdidFixtures, DesktopMonitor) {
  const auto e = Edid::parse_from_bytes(testing::kDesktop1080p);
  ASSERT_TRUE(e) << e.error().to_string();
  const auto& b = e->base;
  EXPECT_EQ(b.manufacturer_id, "XYZ");
  EXPECT_EQ(b.manufacturer_product_code, 0x5A21u);
  EXPECT_EQ(b.serial_number, 0x01020304u);
  EXPECT_EQ(b.manufacture_week, 12u);
  EXPECT_EQ(b.manufacture_year, 2014u);
  EXPECT_EQ(b.edid_version, (blocks::base::EdidVersion{1, 3}));
  EXPECT_EQ(b.disp_parameters.video_input_param, (blocks::base::display_parameters::VideoInputParam{Digital{0, 0}}));
  EXPECT_EQ(b.disp_parameters.horz_screen_cm, 53u);
  EXPECT_EQ(b.disp_parameters.vert_screen_cm, 30u);
  EXPECT_DOUBLE_EQ(b.disp_parameters.gamma, 2.2);
  EXPECT_NEAR(b.color_characteristics.green.y, 0.60, 0.001);
  // Has to be an ASSERT, because the lines below index the list up to element 3.
  ASSERT_EQ(b.descriptors->size(), 4u);
  // Throws if the first descriptor is of another kind, which gtest reports as a failure of this
  // test.
  const auto& dtd = std::get<DetailedTimingDescriptor>((*b.descriptors)[0].kind);
  EXPECT_EQ(dtd.horz_res, 1920u);
  EXPECT_EQ(dtd.vert_res, 1080u);
  EXPECT_DOUBLE_EQ(dtd.refresh_rate, 60.0);  // 148.5 MHz / 2200 / 1125
  // Finer than the 53 × 30 cm above: the detailed timing has its own size in millimetres.
  EXPECT_EQ(dtd.horz_size_mm, 531u);
  EXPECT_EQ(dtd.vert_size_mm, 299u);
  EXPECT_EQ((*b.descriptors)[1], Descriptor(RangeLimitsDescriptor{{56, 76, false, false}, {30, 83, false, false}, 17}));
  EXPECT_EQ(e->get_name(), "FHD Monitor");
  EXPECT_EQ((*b.descriptors)[3], Descriptor(SerialNumber{"SN0000123456"}));
}

TEST(EdidFixtures, LaptopPanel) {
  const auto e = Edid::parse_from_bytes(testing::kLaptopPanel);
  ASSERT_TRUE(e) << e.error().to_string();
  const auto& b = e->base;
  EXPECT_EQ(b.manufacturer_id, "PNL");
  EXPECT_EQ(b.edid_version, (blocks::base::EdidVersion{1, 4}));
  EXPECT_EQ(b.disp_parameters.video_input_param, (blocks::base::display_parameters::VideoInputParam{Digital{8, 5}}));
  // A parsed `Edid` has no extensions, so this timing can come from the base block's descriptors
  // alone.
  const auto t = e->get_timing();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->horz_res, 2560u);
  EXPECT_EQ(t->vert_res, 1600u);
  EXPECT_NEAR(t->refresh_rate, 59.97, 0.01);  // 268.5 MHz / 2720 / 1646
  EXPECT_EQ(e->get_name(), "Built-in");
  // Two text descriptors of the same kind stay separate and in order.
  EXPECT_EQ((*b.descriptors)[2], Descriptor(UnspecifiedText{"Panel Maker"}));
  EXPECT_EQ((*b.descriptors)[3], Descriptor(UnspecifiedText{"LP133WQ1-X"}));
}

TEST(EdidFixtures, AnalogCrt) {
  const auto e = Edid::parse_from_bytes(testing::kAnalogCrt);
  ASSERT_TRUE(e) << e.error().to_string();
  const auto& b = e->base;
  EXPECT_EQ(b.manufacturer_id, "CRT");
  EXPECT_EQ(b.serial_number, 12345u);
  // The input byte has bit 7 clear, so it is read as `Analog` with its level and five flags, not
  // as a depth and an interface.
  EXPECT_EQ(b.disp_parameters.video_input_param,
            (blocks::base::display_parameters::VideoInputParam{Analog{0, false, true, true, true, false}}));
  EXPECT_DOUBLE_EQ(b.disp_parameters.gamma, 2.4);
  const auto t = e->get_timing();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->horz_res, 1280u);
  EXPECT_EQ(t->vert_res, 1024u);
  EXPECT_NEAR(t->refresh_rate, 60.02, 0.01);  // 108 MHz / 1688 / 1066
  EXPECT_EQ(e->get_name(), "CRT 17");
}

// Goes through each length from 0 to 127. The size is checked first, so the error is the length
// error even where the shortened data would also fail the checksum.
TEST(EdidFixtures, TruncatedFixturesAreRefusedAtEveryLength) {
  for (std::size_t n = 0; n < 128; ++n) {
    const auto r = Edid::parse_from_bytes(std::span(testing::kLaptopPanel).first(n));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), EdidError::wrong_size(n));
  }
}

}  // namespace
}  // namespace tessa_edid
