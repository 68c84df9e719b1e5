/*
 * Checks the key conversions row by row against fixed expectations, then at their edges: values
 * past the tables, repeated warnings and round trips. The conversions keep no state of their own,
 * but the rate limit on warnings carries over between calls, so tests that expect a warning open a
 * ScopedCapture and move the rate limit clock on first. The captured records show both what was
 * written and that ordinary lookups stay silent.
 */
#include "sorvik_keymap/keymap.h"

#include <gtest/gtest.h>

#include "sorvik_keymap/mac.h"
#include "sorvik_keymap/windows.h"
#include "sorvik_utils/log.h"

namespace sorvik_keymap {
namespace {

using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;

// An expected code of 0 is a table answer, not a failure: 0x6B gives 0 and the capture must stay
// empty. Since 0 is also the code of the A key (usage 0x04), the result alone can't tell a caller
// which of the two it got.
TEST(HidToMac, Table) {
  struct Case {
    std::uint32_t hid, mac;
  };
  const Case cases[] = {
      {0x00, 0x00}, {0x04, 0x00}, {0x05, 0x0B}, {0x1D, 0x06}, {0x1E, 0x12}, {0x27, 0x1D},  // letters, digits
      {0x28, 0x24}, {0x29, 0x35}, {0x2A, 0x33}, {0x2B, 0x30}, {0x2C, 0x31},                // return … space
      {0x31, 0x2A}, {0x32, 0x2A}, {0x39, 0x39}, {0x3A, 0x7A}, {0x45, 0x6F},                // \ and non-US #, F1, F12
      {0x4F, 0x7C}, {0x50, 0x7B}, {0x51, 0x7D}, {0x52, 0x7E},                              // arrows
      {0x58, 0x4C}, {0x63, 0x41}, {0x64, 0x0A}, {0x67, 0x51},                              // keypad
      {0x68, 0x69}, {0x69, 0x6B}, {0x6A, 0x71},                                            // F13–F15 as F13–F15 of 0x46–0x48
      {0x6B, 0x00}, {0x73, 0x00},                                                          // F16–F24: none
      {0x7F, 0x01}, {0x80, 0x03}, {0x81, 0x02},                                            // not the volume codes
      {0x85, 0x5F}, {0x87, 0x5E}, {0x89, 0x5D}, {0x90, 0x68}, {0x91, 0x66},
      {0xA0, 0x00}, {0xD0, 0x00}, {0xDF, 0x00},
      {0xE0, 0x3B}, {0xE1, 0x38}, {0xE2, 0x3A}, {0xE3, 0x37},                              // left modifiers
      {0xE4, 0x3B}, {0xE5, 0x38}, {0xE6, 0x3A}, {0xE7, 0x37},                              // right give left codes
      {0xE8, 0x00}, {0x100, 0x00},
  };
  ScopedCapture capture;
  // The usage goes out in hex so that a failed row can be found in the table above.
  for (const auto& c : cases) EXPECT_EQ(convert_hid_to_mac(c.hid), c.mac) << std::hex << c.hid;
  EXPECT_TRUE(capture.records().empty());
}

// 257 is the first value past the table, which ends at 256 (0x100). 0xFFFF lies past it too but
// must stay silent, so its check for no records has to come before the calls that warn.
TEST(HidToMac, OutOfTablePassesThrough) {
  ScopedCapture capture;
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::hours(1));
  EXPECT_EQ(convert_hid_to_mac(0xFFFF), 0xFFFFu);
  EXPECT_TRUE(capture.records().empty());
  EXPECT_EQ(convert_hid_to_mac(257), 257u);
  // Without this step the second warning would fall within the rate limit of the first and be
  // counted as dropped instead of written.
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::hours(1));
  EXPECT_EQ(convert_hid_to_mac(0x10000), 0x10000u);
  EXPECT_EQ(capture.count("Warn: no such keycode (257)"), 1u);
  EXPECT_EQ(capture.count("Warn: no such keycode (65536)"), 1u);
  const auto records = capture.records();
  // Stops the test on a wrong count, because the next lines index into the records.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, Level::Warn);
  EXPECT_EQ(records[0].target, "sorvik_keymap");
}

// In this direction the right-hand modifiers have codes of their own: 0x3C gives right Shift,
// 0xE5, although 0xE5 converted to a Mac code gives the left one, 0x38. Codes without a usage,
// such as 0x48, give 0 without a warning.
TEST(MacToHid, Table) {
  struct Case {
    std::uint32_t mac, hid;
  };
  const Case cases[] = {
      {0x00, 0x04}, {0x0A, 0x64}, {0x24, 0x28}, {0x31, 0x2C}, {0x33, 0x2A}, {0x34, 0x00}, {0x35, 0x29},
      {0x36, 0x00},                                            // right Command: none
      {0x37, 0xE3}, {0x38, 0xE1}, {0x3A, 0xE2}, {0x3B, 0xE0},  // left modifiers
      {0x3C, 0xE5}, {0x3D, 0xE6}, {0x3E, 0xE4},                // right Shift, Option, Control
      {0x3F, 0x00}, {0x48, 0x00}, {0x49, 0x00}, {0x4A, 0x00},  // fn and the volume keys: none
      {0x5D, 0x89}, {0x5E, 0x87}, {0x5F, 0x85}, {0x66, 0x91}, {0x68, 0x90},
      {0x69, 0x46}, {0x6B, 0x47}, {0x71, 0x48}, {0x7A, 0x3A}, {0x7F, 0x66},
      {0x80, 0x00}, {0x100, 0x00},
  };
  ScopedCapture capture;
  for (const auto& c : cases) EXPECT_EQ(convert_mac_to_hid(c.mac), c.hid) << std::hex << c.mac;
  EXPECT_TRUE(capture.records().empty());
}

// 0xFFFF has no silent exemption in this direction, so both calls must warn and the clock has to
// move between them.
TEST(MacToHid, OutOfTablePassesThroughWithAWarningEvenFor0xFFFF) {
  ScopedCapture capture;
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::hours(1));
  EXPECT_EQ(convert_mac_to_hid(257), 257u);
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::hours(1));
  EXPECT_EQ(convert_mac_to_hid(0xFFFF), 0xFFFFu);
  // Leaving out the number lets one text match both lines.
  EXPECT_EQ(capture.count("Warn: no such keycode"), 2u);
}

// Random input records (any usage, as fast as a tablet sends them) write a line now and then
// with the count of those it replaced; each usage still passes through.
TEST(HidToMac, AFloodOfUnknownUsagesWritesALineNowAndThen) {
  ScopedCapture capture;
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::hours(1));
  // Covers 20,000 usages, 300 to 20299: the first writes its line, the other 19,999 are dropped
  // and counted.
  for (std::uint32_t usage = 300; usage < 20300; ++usage) EXPECT_EQ(convert_hid_to_mac(usage), usage);
  // Eleven seconds are enough to let the next warning through, and that line carries the count of
  // the dropped ones.
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(11));
  EXPECT_EQ(convert_hid_to_mac(70000), 70000u);
  EXPECT_EQ(capture.count("Warn: no such keycode (300)"), 1u);
  EXPECT_EQ(capture.count("Warn: no such keycode (70000) (19999 more like this dropped)"), 1u);
  EXPECT_EQ(capture.records().size(), 2u);
}

TEST(HidMacRoundTrip, HoldsForEveryKeyExceptTheDocumentedOnes) {
  // Both tables agree wherever a HID usage has a Mac code that maps back; the exceptions are the
  // right-hand modifiers (folded to the left ones), the keypad equal sign, F13–F15, the non-US
  // backslash, the keys 0x7F–0x81 and the A key that shares code 0 with "no key".
  const std::uint32_t not_inverse[] = {0x00, 0x01, 0x02, 0x03, 0x32, 0x68, 0x69, 0x6A,
                                       0x7F, 0x80, 0x81, 0xE4, 0xE5, 0xE6, 0xE7};
  for (std::uint32_t hid = 0; hid < 0xE8; ++hid) {
    const std::uint32_t mac = convert_hid_to_mac(hid);
    // Code 0 means no key except for usage 0x04, whose real code is 0, so A alone goes on to the
    // round trip with that code.
    if (mac == 0 && hid != 0x04) continue;
    // For example, 0x32 becomes 0x2A, which maps back to 0x31, and 0x68 becomes 0x69, which maps
    // back to 0x46.
    if (std::find(std::begin(not_inverse), std::end(not_inverse), hid) != std::end(not_inverse)) continue;
    EXPECT_EQ(convert_mac_to_hid(mac), hid) << std::hex << hid;
  }
  // Pins the folding itself: 0xE5 becomes 0x38, and 0x38 maps back to 0xE1.
  EXPECT_EQ(convert_mac_to_hid(convert_hid_to_mac(0xE5)), 0xE1u);  // right Shift comes back left
}

TEST(CharToMac, Table) {
  struct Case {
    char32_t c;
    // Optional because 0 is a real code: U'a' must give a present 0x00, while a character without
    // a key gives nothing. Callers have to test for presence, not for a non-zero value.
    std::optional<std::uint32_t> mac;
  };
  const Case cases[] = {
      {U'a', 0x00}, {U'z', 0x06}, {U'q', 0x0C}, {U'1', 0x12}, {U'0', 0x1D}, {U'=', 0x18}, {U'-', 0x1B},
      {U']', 0x1E}, {U'[', 0x21}, {U'\'', 0x27}, {U';', 0x29}, {U'\\', 0x2A}, {U',', 0x2B}, {U'/', 0x2C},
      {U'.', 0x2F}, {U'`', 0x32}, {U'\u00A7', 0x0A},
      // control characters looked up by their key glyphs
      {U' ', 0x31}, {U'\x7F', 0x75}, {U'\x08', 0x33}, {U'\x1B', 0x35}, {U'\x09', 0x30}, {U'\x0D', 0x24},
      {U'\u22A1', 0x31}, {U'\u2326', 0x75}, {U'\u232B', 0x33}, {U'\u238B', 0x35}, {U'\u21E5', 0x30}, {U'\u21A9', 0x24},
      // modifiers: Shift and Option give the right-hand codes, Command and Control the left-hand ones
      {U'\u2318', 0x37}, {U'\u21EA', 0x39}, {U'\u2303', 0x3B}, {U'\u21E7', 0x3C}, {U'\u2325', 0x3D},
      // function keys as circled numbers
      {U'\u2460', 0x7A}, {U'\u2461', 0x78}, {U'\u246B', 0x6F}, {U'\u2473', 0x5A},
      {U'\x1C', 0x46}, {U'\x1D', 0x42}, {U'\x1E', 0x4D}, {U'\x1F', 0x48}, {U'\x03', 0x34}, {U'\x10', 0x6C},
      {U'\u2190', 0x7B}, {U'\u2191', 0x7E}, {U'\u2192', 0x7C}, {U'\u2193', 0x7D},
      // absent
      {U'A', std::nullopt}, {U'Z', std::nullopt}, {U'!', std::nullopt}, {U'\x0A', std::nullopt},
      {U'\0', std::nullopt}, {U'\u00E9', std::nullopt}, {U'\U0001F600', std::nullopt}, {U'\u2474', std::nullopt},
  };
  // Unlike a usage past the table, a character without a key writes no warning, so the capture
  // stays empty for the absent rows too.
  ScopedCapture capture;
  // Printed as a number because several rows are control characters.
  for (const auto& c : cases) EXPECT_EQ(convert_char_to_mac(c.c), c.mac) << static_cast<std::uint32_t>(c.c);
  EXPECT_TRUE(capture.records().empty());
}

// Chains two conversions, character to Mac code and Mac code to usage, so a wrong entry in either
// one shows. Letters follow each other in usage order from 0x04, so z expects 0x04 + 25 = 0x1D.
TEST(CharToMac, EveryLowerCaseLetterAndDigitHasAKeyThatMapsToItsHidUsage) {
  for (char32_t c = U'a'; c <= U'z'; ++c) {
    const auto mac = convert_char_to_mac(c);
    // Stops before the dereference below if a letter has no key.
    ASSERT_TRUE(mac) << static_cast<char>(c);
    EXPECT_EQ(convert_mac_to_hid(*mac), 0x04u + (c - U'a')) << static_cast<char>(c);
  }
  for (char32_t c = U'1'; c <= U'9'; ++c) EXPECT_EQ(convert_mac_to_hid(*convert_char_to_mac(c)), 0x1Eu + (c - U'1'));
  // Zero comes after nine in usage order (9 is 0x26, 0 is 0x27), so the loop's sum can't cover it.
  EXPECT_EQ(convert_mac_to_hid(*convert_char_to_mac(U'0')), 0x27u);
}

// Keys compare by kind as well as by number, since variants are equal only when they hold the same
// alternative: ScanCode{0x24} would not match the VirtualKey{0x24} expected for 0x4A. The prefix
// separates left from right Control, 0x1D from 0xE01D.
TEST(HidToWindows, Table) {
  using windows::ScanCode;
  using windows::VirtualKey;
  using windows::WindowsKey;
  struct Case {
    std::uint16_t hid;
    std::optional<WindowsKey> key;
  };
  const Case cases[] = {
      {0x00, std::nullopt}, {0x01, ScanCode{0xFF}}, {0x02, ScanCode{0xFC}}, {0x03, std::nullopt},
      {0x04, ScanCode{0x1E}}, {0x1D, ScanCode{0x2C}}, {0x1E, ScanCode{0x02}}, {0x27, ScanCode{0x0B}},
      {0x28, ScanCode{0x1C}}, {0x29, ScanCode{0x01}}, {0x2C, ScanCode{0x39}}, {0x32, ScanCode{0x2B}},
      {0x3A, ScanCode{0x3B}}, {0x44, ScanCode{0x57}}, {0x45, ScanCode{0x58}}, {0x46, ScanCode{0xE037}},
      {0x48, std::nullopt},  // Pause
      {0x49, ScanCode{0xE052}}, {0x4A, VirtualKey{0x24}}, {0x4B, ScanCode{0xE049}},
      {0x4F, ScanCode{0xE04D}}, {0x52, ScanCode{0xE048}}, {0x54, ScanCode{0xE035}}, {0x58, ScanCode{0xE01C}},
      {0x63, ScanCode{0x53}}, {0x65, ScanCode{0xE05D}}, {0x66, ScanCode{0xE05E}}, {0x73, ScanCode{0x76}},
      {0x74, std::nullopt}, {0x85, ScanCode{0x7E}}, {0x87, ScanCode{0x73}}, {0x8C, ScanCode{0x5C}},
      {0x8D, std::nullopt}, {0x90, ScanCode{0xF2}}, {0x94, ScanCode{0x76}}, {0x95, std::nullopt},
      {0xA0, std::nullopt}, {0xDF, std::nullopt},
      {0xE0, ScanCode{0x1D}}, {0xE1, ScanCode{0x2A}}, {0xE2, ScanCode{0x38}}, {0xE3, ScanCode{0xE05B}},
      {0xE4, ScanCode{0xE01D}}, {0xE5, ScanCode{0x36}}, {0xE6, ScanCode{0xE038}}, {0xE7, ScanCode{0xE05C}},
  };
  ScopedCapture capture;
  for (const auto& c : cases) EXPECT_EQ(windows::convert_hid_to_windows(c.hid), c.key) << std::hex << c.hid;
  // Usages inside the table that have no mapping, such as 0x48, give nothing without a trace line.
  EXPECT_TRUE(capture.records().empty());
}

// The count proves only that there is a single virtual key; the 0x4A row of the table test says
// which one. Adding another means changing both tests.
TEST(HidToWindows, HomeIsTheOnlyVirtualKey) {
  int virtual_keys = 0;
  for (std::uint16_t hid = 0; hid < 0xE8; ++hid) {
    const auto key = windows::convert_hid_to_windows(hid);
    if (key && std::holds_alternative<windows::VirtualKey>(*key)) ++virtual_keys;
  }
  EXPECT_EQ(virtual_keys, 1);
}

// The first usage out of bounds is 0xE8, which the message prints in decimal as 232. Both calls
// must leave a line although no clock step separates them, unlike the warnings of the Mac
// conversions.
TEST(HidToWindows, OutOfBoundsIsNothingWithATraceLine) {
  ScopedCapture capture;
  EXPECT_EQ(windows::convert_hid_to_windows(0xE8), std::nullopt);
  EXPECT_EQ(windows::convert_hid_to_windows(0xFFFF), std::nullopt);
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "232 out of bounds of HID to SCAN map");
  EXPECT_EQ(records[0].level, Level::Trace);
  EXPECT_EQ(records[0].target, "sorvik_keymap::windows");
}

// Editing one returned map must not show in the next, as it would if callers were handed a shared
// map.
TEST(MacKeymap, AlwaysEmpty) {
  EXPECT_TRUE(mac::fetch_keymap().empty());
  auto first = mac::fetch_keymap();
  first[U'a'] = 1;
  EXPECT_TRUE(mac::fetch_keymap().empty());
}

}  // namespace
}  // namespace sorvik_keymap
