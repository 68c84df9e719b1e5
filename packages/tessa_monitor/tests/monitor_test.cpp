/*
 * Exercises real displays, mocks, error texts, EDID bytes and JSON through the public interface.
 * Most tests describe displays as plain records, hand them to a recording display list and compare
 * what a monitor built on that list reports. Because monitors query the list, a test can change
 * the list's replies after enumeration and see the effect. Log lines are counted through a capture
 * that has to be alive before the call that logs. Two tests depend on the machine, one on an
 * installed tool and one on a reachable X server, and skip themselves when it is absent.
 */
#include "tessa_monitor/monitors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/xrandr_display_list.h"
#include "sorvik_utils/log.h"
#include "tessa_monitor/monitor_json.h"
#include "tessa_monitor/util/edid_util.h"

namespace tessa_monitor {
namespace {

namespace cg = platform::coregraphics;
using sorvik_utils::log::ScopedCapture;

// Takes the pixel size first and the logical size second; swapping the pairs would still compile,
// as all four are `std::size_t`.
cg::ModeInfo mode(std::size_t pw, std::size_t ph, std::size_t w, std::size_t h, double hz, std::uint32_t flags = 0) {
  return cg::ModeInfo{pw, ph, w, h, hz, flags, std::nullopt};
}

// A display with two pixels per point: 2880x1800 over 1440x900. The raw pixel counts repeat the
// mode's size, so they can stand in when a test removes the mode. The physical size is fractional
// to show truncation. The id goes into both the display and its screen, and a test can clear the
// latter alone.
cg::FakeDisplay display(cg::DisplayId id, std::string name) {
  cg::FakeDisplay d;
  d.id = id;
  d.screen = {id, std::move(name)};
  d.current_mode = mode(2880, 1800, 1440, 900, 60.0);
  d.modes = std::vector<cg::ModeInfo>{*d.current_mode};
  d.pixels_wide = 2880;
  d.pixels_high = 1800;
  d.size_mm = {286.5, 179.9};
  d.bounds = {0, 0, 1440, 900};
  return d;
}

std::shared_ptr<cg::RecordingDisplayList> fake(std::vector<cg::FakeDisplay> displays, cg::DisplayId main) {
  return std::make_shared<cg::RecordingDisplayList>(std::move(displays), main);
}

// Names are tried in order: the screen's own name, then the product name, then "Unknown Display".
// The remaining displays keep their order after one is dropped.
TEST(Enumeration, SkipsScreensWithoutIdsAndNamesUnnamedOnes) {
  auto a = display(1, "Built-in");
  auto b = display(2, "");
  b.product_name = "From EDID";
  auto c = display(3, "");
  auto nameless = display(9, "Ghost");
  // Clears only the screen's id; the display record still has id 9, yet the entry is skipped and
  // logged.
  nameless.screen.id.reset();
  auto list = fake({a, nameless, b, c}, 1);
  ScopedCapture capture;
  const auto monitors = enum_monitors(list);
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 3u);
  EXPECT_EQ((*monitors)[0].name(), "Built-in");
  EXPECT_EQ((*monitors)[1].name(), "From EDID");
  EXPECT_EQ((*monitors)[2].name(), "Unknown Display");
  EXPECT_EQ(capture.count("skipping Ghost monitor during enum because it lacks an ID..."), 1u);
}

// An empty list of displays is not the cause of the error here: the connection status is, and its
// code, message and context all reach the text.
TEST(Enumeration, UnreachableDisplayServerIsAnError) {
  auto list = fake({}, 0);
  list->set_connection_error(cg::kInvalidConnection);
  const auto monitors = enum_monitors(list);
  ASSERT_FALSE(monitors);
  EXPECT_EQ(monitors.error().to_string(),
            "CGError(1002): The parameter representing a connection to the window server is invalid. - context: "
            "\"Error connecting to the display server\"");
}

// Covers the ways a lookup can end: a match, a duplicate id, an unknown id, and a main id that no
// display carries.
TEST(Lookup, MainFromIdAndForId) {
  auto list = fake({display(5, "first"), display(5, "second"), display(6, "other")}, 6);
  auto main = Monitor::main(list);
  ASSERT_TRUE(main);
  EXPECT_EQ(main->name(), "other");
  EXPECT_TRUE(main->is_main());
  EXPECT_EQ(Monitor::from_id(5, list)->name(), "first");  // the first of two with the same id
  EXPECT_FALSE(Monitor::from_id(5, list)->is_main());
  // At this level an unknown id is a success holding an empty optional; `Monitor::from_id` below
  // turns the same case into a "monitor not found" error.
  const auto none = macos::MacMonitor::for_id(77, list);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto missing = Monitor::from_id(77, list);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(missing.error().to_string(), "monitor not found");

  // The list names 4 as main but holds only display 5. `Monitor::main` has to find the display and
  // fails, while `MonitorId::main` returns the id without requiring a match.
  auto orphan = fake({display(5, "only")}, 4);
  EXPECT_EQ(Monitor::main(orphan).error().to_string(), "monitor not found");
  EXPECT_EQ(id::MonitorId::main(orphan), id::MonitorId{4});
}

TEST(RealDisplay, ModesSizesAndDensities) {
  auto d = display(1, "Retina");
  d.size_mm = {0.0, 0.0};
  auto list = fake({d}, 1);
  // The enumeration result is a temporary, so its first monitor is moved into a value of its own
  // before the statement ends. Binding a reference here would dangle.
  const auto m = std::move(enum_monitors(list)->front());
  EXPECT_EQ(m.pixel_resolution(), (IntSize{2880, 1800}));
  EXPECT_EQ(m.logical_resolution(), (IntSize{1440, 900}));
  EXPECT_EQ(m.screen_scale(), (FloatSize{2.0, 2.0}));
  EXPECT_TRUE(m.current_mode()->is_hi_dpi);
  EXPECT_TRUE(std::isinf(m.dpi().computed.width));  // 0 mm is not guarded
  EXPECT_TRUE(std::isinf(m.ppi().height));
  // The rate has two fixed decimals, but the scale uses the default format, so 2.0 prints as "2".
  EXPECT_EQ(m.to_string(), "1. Retina (main) [2880px x 1800px @ 60.00Hz] (1440 x 900 @ (2, 2))");
}

// With no current mode both sizes come from the raw pixel counts. The logical size is therefore
// 2880x1800, not the 1440x900 of the bounds, and the scale drops to 1.
TEST(RealDisplay, WithoutACurrentModeFallsBackToPixelCounts) {
  auto d = display(1, "Gone");
  d.current_mode.reset();
  auto list = fake({d}, 1);
  const auto m = std::move(enum_monitors(list)->front());
  const auto mode = m.current_mode();
  ASSERT_FALSE(mode);
  EXPECT_EQ(mode.error().to_string(), "invalid display");
  EXPECT_EQ(mode.error().debug(), "Os(InvalidDisplay)");
  EXPECT_EQ(m.pixel_resolution(), (IntSize{2880, 1800}));
  EXPECT_EQ(m.logical_resolution(), (IntSize{2880, 1800}));
  EXPECT_EQ(m.to_string(), "1. Gone (main) [2880px x 1800px @ 0.00Hz] (2880 x 1800 @ (1, 1))");
}

TEST(RealDisplay, HiDpiRule) {
  using macos::modes::MacDisplayMode;
  EXPECT_TRUE(MacDisplayMode{mode(2880, 1800, 1440, 900, 60)}.is_hidpi());
  // One more point of height puts the ratio at 1800 / 901, just under 2, so size alone no longer
  // qualifies. The next line shows that the flag is enough by itself.
  EXPECT_FALSE(MacDisplayMode{mode(2880, 1800, 1440, 901, 60)}.is_hidpi());
  EXPECT_TRUE(MacDisplayMode{mode(2880, 1800, 1440, 901, 60, cg::kModeHiDpi)}.is_hidpi());
}

// Size ranks before rate, so 1280x720 at 120 Hz loses; the rate then decides between the two
// 1920x1080 modes, and 60 beats 59.94.
TEST(RealDisplay, MaxMode) {
  auto d = display(1, "x");
  d.modes = std::vector<cg::ModeInfo>{mode(1920, 1080, 1920, 1080, 60.0), mode(1920, 1080, 1920, 1080, 59.94),
                                      mode(1280, 720, 1280, 720, 120.0)};
  auto list = fake({d}, 1);
  const auto m = std::move(enum_monitors(list)->front());
  EXPECT_EQ(m.max_mode().refresh_rate, 60.0);
  EXPECT_EQ(m.available_modes().size(), 3u);

  auto none = display(2, "y");
  // A missing mode list differs from a failed call: `max_mode` logs and returns a default mode,
  // and `available_modes` returns an empty vector.
  none.modes.reset();
  auto list2 = fake({none}, 2);
  const auto m2 = std::move(enum_monitors(list2)->front());
  ScopedCapture capture;
  EXPECT_EQ(m2.max_mode(), display_mode::DisplayMode{});
  EXPECT_EQ(capture.count("failed to get monitor's primary mode"), 1u);
  EXPECT_TRUE(m2.available_modes().empty());
}

// Converting a double that is out of range, or NaN, to an integer is undefined in C++, so these
// helpers must settle such input first. Fractions are cut toward zero, values outside the range
// stop at its nearest end, and NaN becomes 0.
TEST(RealDisplay, NumberConversions) {
  EXPECT_EQ(macos::to_size(531.9), 531u);
  EXPECT_EQ(macos::to_size(-3.0), 0u);
  EXPECT_EQ(macos::to_size(std::nan("")), 0u);
  EXPECT_EQ(macos::to_i32(-10.7), -10);
  EXPECT_EQ(macos::to_i32(1e12), 2147483647);
  // Written as a subtraction because 2147483648 does not fit a 32-bit int.
  EXPECT_EQ(macos::to_i32(-1e12), -2147483647 - 1);
  EXPECT_EQ(macos::to_i32(std::nan("")), 0);
  EXPECT_EQ(macos::to_rotation(90.0), 90);
  EXPECT_EQ(macos::to_rotation(-90.0), 0);
  EXPECT_EQ(macos::to_rotation(1e9), 65535);
  EXPECT_EQ(macos::to_rotation(std::nan("")), 0);

  auto d = display(1, "x");
  d.bounds = {-1440.5, 10.0, 1440.0, 900.0};
  d.rotation = 270.0;
  auto list = fake({d}, 1);
  const auto m = std::move(enum_monitors(list)->front());
  // The left edge -1440.5 is cut to -1440. The right edge is 0 whether the width is added before
  // or after cutting, since -1440.5 + 1440 = -0.5 also goes to 0.
  EXPECT_EQ(m.screen_coord(), (ScreenFrame{-1440, 10, -0, 910}));
  EXPECT_EQ(m.screen_position(), (std::pair<std::int32_t, std::int32_t>{-1440, 10}));
  EXPECT_EQ(m.rotation(), 270);
  EXPECT_EQ(m.dimensions(), (IntSize{286, 179}));
}

// Four sources of vendor data: a good EDID, a malformed one, only the display's numbers, and
// neither.
TEST(RealDisplay, VendorInfoFromEdidOrDisplayNumbers) {
  auto with_edid = display(1, "a");
  with_edid.edid = mock::MockOptions::with_pixel_res(1920, 1080).vendor_info_with({"XYZ", 7, 8, 9, 2020}).edid();
  auto bad_edid = display(2, "b");
  // Five bytes are too few for an EDID. The result is the default record, with no fallback to the
  // display's numbers.
  bad_edid.edid = std::vector<std::uint8_t>(5, 0xAA);
  auto no_edid = display(3, "c");
  // The vendor number packs three letters of five bits, with A as 1: 0x04A3 splits into 1, 5 and
  // 3, giving "AEC". A model number of 0x12345 keeps its low 16 bits, 0x2345.
  no_edid.vendor_number = 0x04A3;
  no_edid.model_number = 0x12345;
  no_edid.serial_number = 99;
  auto zero = display(4, "d");
  auto list = fake({with_edid, bad_edid, no_edid, zero}, 1);
  auto all = std::move(*enum_monitors(list));
  EXPECT_EQ(all[0].vendor_info(), (monitor::VendorInfo{"XYZ", 7, 8, 9, 2020}));
  ScopedCapture capture;
  EXPECT_EQ(all[1].vendor_info(), monitor::VendorInfo{});
  EXPECT_EQ(capture.count("Failure to parse EDID: WrongSize(5), using default VendorInfo"), 1u);
  EXPECT_EQ(all[2].vendor_info(), (monitor::VendorInfo{"AEC", 0x2345, 99, 0, 0}));
  // A vendor number of 0 gives three zero letters, and zero maps to "@", the character before "A".
  EXPECT_EQ(all[3].vendor_info().vendor_id, "@@@");
  EXPECT_TRUE(all[3].edid().empty());
  // A count of 1 also shows that reading vendor info from displays 3 and 4, which have no EDID,
  // did not log this line.
  EXPECT_EQ(capture.count("No EDID found, returning empty data"), 1u);

  const auto by_vendor = enum_monitors_from_vendor_id("AEC", list);
  ASSERT_EQ(by_vendor->size(), 1u);
  EXPECT_EQ(by_vendor->front().name(), "c");
  // The comparison is case-sensitive, so "aec" matches nothing, and that is an empty result, not
  // an error.
  EXPECT_TRUE(enum_monitors_from_vendor_id("aec", list)->empty());
}

// A move is begin, configure, complete. The recording list keeps the calls and the applied
// origins, so the test can see where a failing move stopped.
TEST(RealDisplay, SetScreenPositionRunsTheThreeStepsAndStopsAtTheFirstFailure) {
  auto list = fake({display(1, "a")}, 1);
  const auto m = std::move(enum_monitors(list)->front());
  ASSERT_TRUE(m.set_screen_position(100, 50));
  EXPECT_EQ(list->applied(), (std::vector<cg::OriginChange>{{1, 100, 50}}));
  // A real display keeps its size when moved: 100 + 1440 = 1540 and 50 + 900 = 950.
  EXPECT_EQ(m.screen_coord(), (ScreenFrame{100, 50, 1540, 950}));

  // The three statuses belong to begin, configure and complete in that order.
  list->set_configuration_statuses(cg::kSuccess, cg::kIllegalArgument, cg::kSuccess);
  const auto r = m.set_screen_position(1, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "CGError(1001): One or more of the parameters passed to a function are invalid. Check for NULL pointers. "
            "- context: \"Error setting display origin\"");
  // The record accumulates over both moves: three calls from the first, then begin and configure
  // from the second, which ends before complete.
  EXPECT_EQ(list->calls(), (std::vector<std::string>{"begin", "configure", "complete", "begin", "configure"}));
  list->set_configuration_statuses(cg::kFailure, cg::kSuccess, cg::kSuccess);
  EXPECT_EQ(m.set_screen_position(1, 1).error().to_string(),
            "CGError(1000): A general failure occurred. - context: \"Error beginning display config\"");
}

// Status 0 is success. Known codes print their description, codes without one print "Unknown
// error", and a context is appended only when present.
TEST(Errors, CGErrorTexts) {
  using macos::error::error_check;
  EXPECT_TRUE(error_check(0, "x"));
  EXPECT_EQ(error_check(1000, "Error beginning display config").error().to_string(),
            "CGError(1000): A general failure occurred. - context: \"Error beginning display config\"");
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ((macos::error::CGError{1005, std::nullopt}.to_string()), "CGError(1005): Unknown error");
  EXPECT_EQ((macos::error::CGError{1009, std::nullopt}.to_string()), "CGError(1009): Unknown error");
  EXPECT_EQ((macos::error::CGError{1011, std::nullopt}.to_string()),
            "CGError(1011): The requested operation could not be completed as the indicated resources were not found.");
  EXPECT_EQ((macos::error::CGError{1, "a\"b"}.debug()), "CGError { inner: 1, extended_info: Some(\"a\\\"b\") }");
}

TEST(Modes, FlagNamesAndDisplayForms) {
  // Four set bits give four names, and no bits give an empty string, not a placeholder.
  EXPECT_EQ(macos::modes::display_flags_as_string(0x800007), "HiDPI, Default, Valid, Safe");
  EXPECT_EQ(macos::modes::display_flags_as_string(0), "");
  EXPECT_EQ(macos::modes::display_flags_as_string(0x2000048), "AlwaysShow, Interlaced, Native");
  // A rate of 59.999 shows as 60.00 because the text rounds to two decimals.
  const display_mode::DisplayMode hidpi{{2880, 1800}, {1440, 900}, 59.999, true};
  EXPECT_EQ(hidpi.to_string(), "2880px x 1800px @ 60.00Hz (1440x900 HiDPI)");
  macos::modes::MacDisplayMode m{mode(2880, 1800, 1440, 900, 60, 0x800007)};
  m.mode.pixel_encoding = "--------RRRRRRRRGGGGGGGGBBBBBBBB";
  EXPECT_EQ(m.debug(),
            "MacDisplayMode { logical=1440x900 pixel=2880x1800 refresh=60.00 hidpi=true flags=8388615(HiDPI, Default, "
            "Valid, Safe), pixel_encoding=Some(\"--------RRRRRRRRGGGGGGGGBBBBBBBB\") }");
}

TEST(Mock, DefaultMockReportsItsStoredValues) {
  // The list has no displays but names 7 as main. The mock's id is 0, so it is not main.
  auto list = fake({}, 7);
  const Monitor m = mock::MockOptions().mock(list);
  EXPECT_EQ(m.pixel_resolution(), (IntSize{1920, 1080}));
  EXPECT_EQ(m.logical_resolution(), (IntSize{1920, 1080}));
  EXPECT_EQ(m.screen_scale(), (FloatSize{1.0, 1.0}));
  EXPECT_EQ(m.dimensions(), (IntSize{500, 350}));
  // Compared exactly: 1920 / (500 / 25.4) and 1080 / (350 / 25.4). Rearranging the arithmetic in
  // the code could change the last bit and fail this line.
  EXPECT_EQ(m.dpi().computed, (FloatSize{97.536, 78.37714285714286}));
  EXPECT_EQ(m.ppi(), (FloatSize{97.536, 78.37714285714286}));
  EXPECT_EQ(m.screen_coord(), (ScreenFrame{0, 0, 1920, 1080}));
  EXPECT_EQ(m.rotation(), 0);
  EXPECT_EQ(*m.current_mode(), (display_mode::DisplayMode{{1920, 1080}, {1920, 1080}, 60.0, false}));
  EXPECT_EQ(m.available_modes(), (std::vector<display_mode::DisplayMode>{*m.current_mode()}));
  EXPECT_EQ(m.max_mode(), *m.current_mode());
  EXPECT_FALSE(m.is_main());
  EXPECT_EQ(m.to_string(), "0. Mocked Monitor [1920px x 1080px @ 60.00Hz] (1920 x 1080 @ (1, 1))");
  EXPECT_EQ(m.current_mode()->to_string(), "1920px x 1080px @ 60.00Hz (1920x1080)");
  // This value has been through EDID encoding and parsing, so it checks that round trip too.
  EXPECT_EQ(m.vendor_info(), (monitor::VendorInfo{"TES", 1, 1, 1, 2023}));
}

TEST(Mock, IsMainOnlyWhenTheMainIdMatches) {
  auto opts = mock::MockOptions();
  opts.id = id::MonitorId{7};
  EXPECT_TRUE(opts.mock(fake({}, 7)).is_main());
  EXPECT_EQ(opts.mock(fake({}, 7)).to_string(),
            "7. Mocked Monitor (main) [1920px x 1080px @ 60.00Hz] (1920 x 1080 @ (1, 1))");
  auto zero = mock::MockOptions();
  EXPECT_FALSE(zero.mock(fake({}, 0)).is_main());  // 0: there is no main display
}

TEST(Mock, MovingAMockAndCopiesOfItsOptions) {
  auto opts = mock::MockOptions();
  const Monitor m = opts.mock(fake({}, 1));
  ASSERT_TRUE(m.set_screen_position(100, 50));
  // Moving a mock changes only left and top. Right and bottom stay at 1920 and 1080, unlike the
  // real display above, whose whole rectangle shifts.
  EXPECT_EQ(m.screen_coord(), (ScreenFrame{100, 50, 1920, 1080}));
  EXPECT_EQ(m.screen_position(), (std::pair<std::int32_t, std::int32_t>{100, 50}));
  EXPECT_EQ(opts.coords(), (ScreenFrame{0, 0, 1920, 1080}));  // the record is not touched
  // The mock has its own frame, so changing the options after it was made does not reach it
  // either.
  opts.update_coords({1, 2, 3, 4});
  EXPECT_EQ(m.screen_coord(), (ScreenFrame{100, 50, 1920, 1080}));
  // The setter is called on an rvalue, so `opts` must not be relied on afterwards; use the
  // returned options.
  auto moved = std::move(opts).screen_coord({5, 6, 7, 8});
  EXPECT_EQ(moved.coords(), (ScreenFrame{5, 6, 7, 8}));
}

TEST(Mock, LogicalResolutionAndScale) {
  auto opts = mock::MockOptions::with_pixel_res(2880, 1800);
  // 2880 / 1920 and 1800 / 1200 are both 1.5, a ratio that integer division would cut to 1.
  opts.logical_resolution = IntSize{1920, 1200};
  const Monitor m = opts.mock(fake({}, 1));
  EXPECT_EQ(m.screen_scale(), (FloatSize{1.5, 1.5}));
  EXPECT_EQ(m.to_string(), "0. Mocked Monitor [2880px x 1800px @ 60.00Hz] (1920 x 1200 @ (1.5, 1.5))");
}

TEST(Mock, EdidHoldsTheRecord) {
  // The EDID has room for three vendor letters, so "abcdef" is cut and put in upper case as "ABC".
  auto opts = mock::MockOptions::with_pixel_res(2560, 1440).vendor_info_with({"abcdef", 0x1234, 42, 30, 2024});
  opts.dimensions = {597, 336};
  const auto bytes = opts.edid();
  ASSERT_EQ(bytes.size(), 128u);
  const auto edid = tessa_edid::Edid::parse_from_bytes(bytes);
  ASSERT_TRUE(edid);
  EXPECT_EQ(edid->base.manufacturer_id, "ABC");
  EXPECT_EQ(bytes[20], 0xA5);
  // Bytes 21 and 22 hold whole centimetres, so 597 and 336 mm become 59 and 33. The detailed
  // timing keeps millimetres, which is why 597 survives intact below.
  EXPECT_EQ(bytes[21], 59);
  EXPECT_EQ(bytes[22], 33);
  EXPECT_EQ(bytes[23], 0);
  const auto t = edid->get_timing();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->horz_res, 2560u);
  EXPECT_EQ(t->vert_res, 1440u);
  EXPECT_EQ(t->horz_size_mm, 597u);
  EXPECT_EQ(edid->get_name(), "Mocked Monito");  // the descriptor holds 13 bytes
  const Monitor m = opts.mock(fake({}, 1));
  EXPECT_EQ(m.edid(), bytes);
  EXPECT_EQ(m.vendor_info(), (monitor::VendorInfo{"ABC", 0x1234, 42, 30, 2024}));
}

// Checks the generated bytes with an independent decoder, and skips where that program is not on
// the path.
TEST(Mock, EdidIsAcceptedByEdidDecode) {
  if (std::system("command -v edid-decode >/dev/null 2>&1") != 0) GTEST_SKIP() << "edid-decode is not installed";
  const auto bytes = mock::MockOptions().edid();
  // Must be a writable array, because `mkstemp` replaces the X characters in place with the name
  // it chose.
  char path[] = "/tmp/tessa_monitor_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  const int rc = std::system((std::string("edid-decode --check ") + path + " >/dev/null 2>&1").c_str());
  // Removed before the result is checked, so a rejected EDID leaves no file behind.
  std::remove(path);
  EXPECT_EQ(rc, 0);
}

TEST(Debug, MonitorAndEdidSummary) {
  const Monitor m = mock::MockOptions().mock(fake({}, 1));
  const std::string d = m.debug();
  // Only the start, some inner parts and the end are compared, so a new field in the middle does
  // not break the test. The full text is printed on failure.
  EXPECT_TRUE(d.starts_with("Monitor { id: MonitorId(0), name: \"Mocked Monitor\", readable_name: Some(\"Mocked Monitor\")"))
      << d;
  EXPECT_NE(d.find("dimensions (mm): ScreenSize { width: 500, height: 350 }"), std::string::npos) << d;
  EXPECT_NE(d.find("edid: Edid { base: BaseBlock {"), std::string::npos) << d;
  EXPECT_TRUE(d.ends_with(", .. }")) << d;

  using util::edid_util::EdidSummary;
  EXPECT_EQ(EdidSummary{std::vector<std::uint8_t>(128, 0)}.debug(), "[[0; 128]]");
  EXPECT_EQ(EdidSummary{{}}.debug(), "[]");
  // Only the run of zeros at the end is folded; the leading 0 is printed as it stands.
  EXPECT_EQ((EdidSummary{{0, 255, 3, 0, 0}}.debug()), "[0, 255, 3, [0; 2]]");

  auto bad = display(1, "bad");
  // Three bytes cannot be parsed, so the debug text falls back to the byte summary, and the log
  // has the reason.
  bad.edid = std::vector<std::uint8_t>{1, 2, 0};
  auto list = fake({bad}, 1);
  ScopedCapture capture;
  const std::string bd = enum_monitors(list)->front().debug();
  EXPECT_NE(bd.find("edid: [1, 2, [0; 1]]"), std::string::npos) << bd;
  EXPECT_EQ(capture.count("failed to parse EDID: WrongSize(3)"), 1u);
}

// Member order is part of the format, so the encoded text is compared as a whole. Each refused
// input is checked by its exact message.
TEST(VendorInfoJson, MembersInOrderAndRoundTrip) {
  namespace json = sorvik_utils::json;
  const monitor::VendorInfo v{"AEC", 2, 3, 4, 2020};
  const std::string text = json::encode(v).value();
  EXPECT_EQ(text, R"({"vendor_id":"AEC","product_id":2,"serial":3,"week":4,"year":2020})");
  EXPECT_EQ(json::decode_from<monitor::VendorInfo>(text).value(), v);
  struct Case {
    std::string_view text;
    std::string_view failure;
  };
  // The first text lacks three members, and the first missing one is reported. The others exceed
  // 65535, go below zero, write a whole number as 1.0, or put a number where a string belongs.
  // Values are refused, not clamped or converted.
  const Case refused[] = {
      {R"({"vendor_id":"AEC","product_id":2})", "missing field `serial`"},
      {R"({"vendor_id":"A","product_id":70000,"serial":0,"week":0,"year":0})", "invalid value: integer `70000`, expected u16"},
      {R"({"vendor_id":"A","product_id":1,"serial":0,"week":-1,"year":0})", "invalid value: integer `-1`, expected u8"},
      {R"({"vendor_id":"A","product_id":1.0,"serial":0,"week":0,"year":0})", "invalid type: floating point `1.0`, expected u16"},
      {R"({"vendor_id":7,"product_id":1,"serial":0,"week":0,"year":0})", "invalid type: integer `7`, expected a string"},
  };
  for (const Case& c : refused) EXPECT_EQ(json::decode_from<monitor::VendorInfo>(c.text).error().message, c.failure) << c.text;
}

// The machine's displays through XRandR, under the X server named by DISPLAY (Xvfb in the tests).
TEST(XDisplays, ListedWithModeAndSize) {
  const char* name = std::getenv("DISPLAY");
  auto list = std::make_shared<cg::XrandrDisplayList>();
  // An unset or empty variable is tested before the connection error, and either one skips the
  // test.
  if (!name || !*name || list->connection_error()) GTEST_SKIP() << "no X display reachable";
  const auto monitors = enum_monitors(list);
  ASSERT_TRUE(monitors) << monitors.error().to_string();
  ASSERT_FALSE(monitors->empty());
  const Monitor& first = monitors->front();
  EXPECT_TRUE(first.is_main());
  const auto mode = first.current_mode();
  ASSERT_TRUE(mode) << mode.error().to_string();
  EXPECT_GT(mode->pixel_resolution.width, 0u);
  EXPECT_EQ(first.pixel_resolution(), mode->pixel_resolution);
  // This list reports equal logical and pixel sizes, which is also why the frame's width in points
  // can be compared with the mode's pixel width below.
  EXPECT_EQ(first.screen_scale(), (FloatSize{1.0, 1.0}));
  const auto frame = first.screen_coord();
  EXPECT_EQ(static_cast<std::size_t>(frame.right - frame.left), mode->pixel_resolution.width);
  EXPECT_FALSE(first.available_modes().empty());
  EXPECT_EQ(Monitor::main(list)->id(), first.id());
  EXPECT_NE(first.to_string().find("(main) ["), std::string::npos);
}

}  // namespace
}  // namespace tessa_monitor
