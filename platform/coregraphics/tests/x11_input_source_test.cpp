/*
 * Feeds hand-built XInput2 device events to xinput_button_event and checks which are accepted and
 * how their fields decode, then checks the numbering of poster_button. Rows differ just in
 * response byte, extension opcode and event type; xcbEvent fills the rest identically, so one set
 * of expected values serves both accepted rows.
 */
#include "platform/coregraphics/x11_input_source.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace platform::coregraphics {
namespace {

constexpr int kOpcode = 131;

// An XInput2 device event as xcb hands it over (head, xcb's full sequence, the rest).
std::array<unsigned char, 80> xcbEvent(std::uint8_t response, std::uint8_t extension, std::uint16_t type) {
  std::array<unsigned char, 80> bytes{};
  // The type of the value decides how many bytes are written, hence the explicit widths in the
  // calls below.
  const auto put = [&bytes](std::size_t at, auto value) { std::memcpy(bytes.data() + at, &value, sizeof value); };
  put(0, response);
  put(1, extension);
  put(8, type);
  put(10, std::uint16_t{2});               // master pointer
  put(12, std::uint32_t{987654});          // server time
  put(16, std::uint32_t{3});               // right button
  // Coordinates are 16.16 fixed point: the low half 0x8000 is 32768 / 65536, so this reads as 640
  // + 0.5.
  put(36, std::int32_t{(640 << 16) | 0x8000});  // 640.5
  put(40, std::int32_t{-(20 << 16)});
  put(56, std::uint16_t{9});               // the slave device
  return bytes;
}

TEST(XInputButtonEvent, ReadsPressesAndReleasesOnly) {
  struct Case {
    const char* name;
    std::uint8_t response, extension;
    std::uint16_t type;
    // Empty when the event must be rejected, else true for a press and false for a release.
    std::optional<bool> press;
  } cases[] = {
      {"press", 35, kOpcode, 4, true},
      {"release, sent by a client", 35 | 0x80, kOpcode, 5, false},
      {"motion", 35, kOpcode, 6, std::nullopt},
      {"another extension", 35, kOpcode + 1, 4, std::nullopt},
      {"a core event", 4, kOpcode, 4, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = xcbEvent(c.response, c.extension, c.type);
    const auto event = xinput_button_event(bytes.data(), kOpcode);
    ASSERT_EQ(event.has_value(), c.press.has_value());
    if (!event) continue;
    EXPECT_EQ(event->press, *c.press);
    EXPECT_EQ(event->device_id, 2);
    EXPECT_EQ(event->source_id, 9);
    EXPECT_EQ(event->detail, 3u);
    EXPECT_EQ(event->time, 987654u);
    EXPECT_EQ(event->root_x, 640.5);
    EXPECT_EQ(event->root_y, -20.0);
  }
  EXPECT_EQ(poster_button(1), 0u);
  EXPECT_EQ(poster_button(3), 1u);
  EXPECT_EQ(poster_button(2), 2u);
  EXPECT_FALSE(poster_button(4));
}

}  // namespace
}  // namespace platform::coregraphics
