// The key units on the recording poster, with a keyboard that shows each post at once and the
// manual main queue's virtual clock for the pauses.
#include "app/libs/Event/OrivaneRendering/qx_key_unit.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"
#include "app/libs/Keyboard/Common/qx_key_code.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::event_rendering {
namespace {

namespace cg = platform::coregraphics;
using namespace std::chrono_literals;

// What the keyboard shows: the last flags and key states the poster received.
class PostedKeyState final : public cg::KeyStateReader {
 public:
  explicit PostedKeyState(std::shared_ptr<cg::RecordingEventPoster> poster) : poster_(std::move(poster)) {}
  bool key_pressed(std::uint16_t usage) override {
    bool down = false;
    for (const auto& e : poster_->events())
      if (const auto* h = std::get_if<cg::PostedHIDEvent>(&e); h && h->hid_usage == usage && h->type != cg::HIDEventType::FlagsChanged)
        down = h->type == cg::HIDEventType::KeyDown;
    return down;
  }
  std::uint32_t modifier_flags() override {
    std::uint32_t flags = 0;
    for (const auto& e : poster_->events())
      if (const auto* h = std::get_if<cg::PostedHIDEvent>(&e); h && h->type == cg::HIDEventType::FlagsChanged) flags = h->flags;
    return flags;
  }

 private:
  std::shared_ptr<cg::RecordingEventPoster> poster_;
};

class KeyUnitTest : public ::testing::Test {
 protected:
  QXMainQueueStepper stepper() {
    return {[this] { return queue->clock()->now(); }, [this](platform::dispatch::Duration d) { queue->advance(d); }};
  }

  // "flags <hex>", "down <mac code>", "up <mac code>", "repeat <mac code>".
  std::vector<std::string> posted() const {
    std::vector<std::string> out;
    for (const auto& e : poster->events()) {
      const auto* h = std::get_if<cg::PostedHIDEvent>(&e);
      if (!h) continue;
      if (h->type == cg::HIDEventType::FlagsChanged) {
        out.push_back(fmt::format("flags {:x}", h->flags));
      } else {
        out.push_back(fmt::format("{} {}", h->type == cg::HIDEventType::KeyUp ? "up" : h->repeat ? "repeat" : "down",
                                  h->mac_key_code));
      }
    }
    return out;
  }

  template <typename Unit>
  std::vector<std::string> render(std::uint8_t type, std::uint32_t flags, std::uint16_t keyCode, std::uint32_t state) {
    Unit unit(&key);
    unit.setStepper(stepper());
    QXEventStruct r{};
    r[4] = type;
    for (int i = 0; i < 4; ++i) {
      r[8 + i] = static_cast<std::uint8_t>(flags >> (8 * i));
      r[16 + i] = static_cast<std::uint8_t>(state >> (8 * i));
    }
    r[12] = static_cast<std::uint8_t>(keyCode);
    r[13] = static_cast<std::uint8_t>(keyCode >> 8);
    poster->clear();
    unit.renderEvent(r.data());
    return posted();
  }

  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<cg::RecordingEventPoster> poster = std::make_shared<cg::RecordingEventPoster>();
  QXMacEventKey key{poster, std::make_shared<PostedKeyState>(poster), stepper(), nullptr};
};

using Posts = std::vector<std::string>;

TEST_F(KeyUnitTest, KeyRecordsPostTheKeyOrTheirModifiers) {
  const struct {
    std::uint32_t flags;
    std::uint16_t keyCode;
    std::uint32_t state;
    Posts posts;
  } cases[] = {
      {0, 56, kQXKeyStateDown, {"flags 20000"}},  // left shift pressed
      {0, 56, kQXKeyStateRepeat, {"flags 0"}},    // a repeat of a modifier releases it
      {0, 56, kQXKeyStateDown, {"flags 20000"}},
      {0, 56, kQXKeyStateUp, {"flags 0"}},
      {0x100000, 0, kQXKeyStateDown, {"flags 100000"}},  // the key itself is not posted
      {0x100000, 0, kQXKeyStateUp, {"flags 0"}},
      {0, 6, kQXKeyStateDown, {"down 6"}},
      {0, 6, kQXKeyStateUp, {"up 6"}},
      {0, keyboard::QXInvalidKeyCode, kQXKeyStateDown, {}},
      // several flags go in the order option, command, control, shift
      {0x1E0000, 0xFFFF, kQXKeyStateDown, {"flags 80000", "flags 180000", "flags 1c0000", "flags 1e0000"}},
  };
  for (const auto& c : cases) {
    const auto before = queue->clock()->now();
    EXPECT_EQ(render<QXKeyUnit>(44, c.flags, c.keyCode, c.state), c.posts) << c.keyCode << " " << c.state;
    if (!c.posts.empty() && c.posts[0].starts_with("flags")) {
      EXPECT_EQ(queue->clock()->now() - before, 50ms * c.posts.size());
    }
  }
}

TEST_F(KeyUnitTest, CombinationsHoldTheirModifiersAroundOnePress) {
  EXPECT_EQ(render<QXKeyComboUnit>(45, 0x120000, 6, 0),
            (Posts{"flags 100000", "flags 120000", "down 6", "up 6", "flags 20000", "flags 0"}));
  EXPECT_EQ(key.activeSoftwareModifierKeys(), 0u);

  // Caps lock is pressed again at the end, so it is left as it was.
  const auto posts = render<QXKeyComboUnit>(45, 0x10000 | 0x20000, 0, 0);
  EXPECT_EQ(posts, (Posts{"flags 20000", "flags 30000", "down 0", "up 0", "flags 10000", "flags 0"}));
  EXPECT_EQ(key.activeSoftwareModifierKeys(), 0u);
}

}  // namespace
}  // namespace app::event_rendering
