// Keymaps over the system's xkb data, and the layout types of rule names.
#include "platform/textinputsources/keyboard_layout.h"

#include <gtest/gtest.h>

namespace platform::textinputsources {
namespace {

// xkb keycodes of an evdev server: the Linux key code plus 8.
constexpr std::uint32_t kA = 30 + 8, kQ = 16 + 8, kReturn = 28 + 8, kKeypad1 = 79 + 8, kBracketLeft = 26 + 8;

TEST(KeyboardLayout, KeysTypeTheirLayoutsTextWithAndWithoutShift) {
  const struct {
    const char* layout;
    std::uint32_t keycode;
    const char* normal;
    const char* shifted;
  } cases[] = {
      {"us", kA, "a", "A"},
      {"us", kQ, "q", "Q"},
      {"us", kKeypad1, "1", nullptr},
      {"fr", kQ, "a", "A"},  // AZERTY: the "a" key of a US board is "q"
      {"fr", kA, "q", "Q"},
      {"fr", kBracketLeft, "^", "\u00A8"},  // dead circumflex and diaeresis show their accents
  };
  for (const auto& c : cases) {
    const auto layout = KeyboardLayout::fromNames(c.layout);
    ASSERT_TRUE(layout) << c.layout;
    EXPECT_EQ(layout->textForKeycode(c.keycode, false), c.normal) << c.layout << " " << c.keycode;
    if (c.shifted) {
      EXPECT_EQ(layout->textForKeycode(c.keycode, true), c.shifted) << c.layout << " " << c.keycode;
    }
  }
  EXPECT_EQ(KeyboardLayout::fromNames("us")->textForKeycode(kReturn, false), "\r");
}

TEST(KeyboardLayout, LayoutTypesFromRuleNames) {
  const struct {
    std::optional<std::string> model, layout;
    std::uint32_t type;
  } cases[] = {
      {"pc105", "jp", kLayoutTypeJIS},   {"jp106", "us", kLayoutTypeJIS}, {"pc105", "us", kLayoutTypeISO},
      {"pc102", "de", kLayoutTypeISO},   {"pc104", "us", kLayoutTypeANSI}, {std::nullopt, "us", kLayoutTypeANSI},
      {"pc104", "jp,us", kLayoutTypeJIS}, {std::nullopt, std::nullopt, kLayoutTypeUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layoutTypeFromNames(c.model, c.layout), c.type) << c.model.value_or("-") << " " << c.layout.value_or("-");
  }
}

}  // namespace
}  // namespace platform::textinputsources
