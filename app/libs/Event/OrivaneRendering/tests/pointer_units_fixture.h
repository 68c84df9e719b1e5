// What the pointer-unit tests share: a poster that stamps each event with the manual main
// queue's virtual time, the posting context over it, records built field by field, a 1440 x 900
// main screen with a selection on it, and a short text per posted event.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>

#include "app/libs/Event/OrivaneRendering/qx_mouse_unit.h"
#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/tests/fake_screen_display.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::event_rendering::pointer_test {

namespace cg = platform::coregraphics;
using framework::foundation::CGPoint;

struct TimedEvent {
  double ms;  // virtual time since the fixture began
  cg::PostedEvent event;
};

// Times count from the poster's construction and move only when the queue's clock is advanced.
// Posting always succeeds, so units under test never meet a post error here.
class TimedPoster final : public cg::EventPoster {
 public:
  explicit TimedPoster(std::shared_ptr<platform::dispatch::ManualMainQueue> queue)
      : queue_(std::move(queue)), start_(queue_->clock()->now()) {}
  std::expected<void, cg::PostError> post(const cg::PostedEvent& event) override {
    events.push_back({std::chrono::duration<double, std::milli>(queue_->clock()->now() - start_).count(), event});
    return {};
  }
  std::vector<TimedEvent> events;

 private:
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_;
  platform::dispatch::Instant start_;
};

// A record: type, then fields written at their offsets.
class Record {
 public:
  // Bytes not written afterwards stay 0, so a test sets just the fields it cares about.
  explicit Record(std::uint8_t type, std::uint32_t sequence = 7) {
    std::memcpy(bytes_.data(), &sequence, 4);
    bytes_[4] = type;
  }
  Record& f32(std::size_t offset, float value) { return put(offset, value); }
  Record& i16(std::size_t offset, std::int16_t value) { return put(offset, value); }
  Record& u8(std::size_t offset, std::uint8_t value) { return put(offset, value); }
  Record& at(float x, float y, std::uint8_t mode = 5) { return f32(8, x).f32(12, y).u8(16, mode); }
  const std::uint8_t* data() const { return bytes_.data(); }

 private:
  // Copies in the host's byte order, and with memcpy because an offset need not be aligned for T.
  // Nothing checks the range: offset plus the value's size must stay within the 40 bytes.
  template <typename T>
  Record& put(std::size_t offset, T value) {
    std::memcpy(bytes_.data() + offset, &value, sizeof value);
    return *this;
  }
  std::array<std::uint8_t, 40> bytes_{};
};

// -1 stands for an absent field, which lets describe tell "not set" from a field set to 0.
inline double field(const cg::PostedCGEvent& e, std::uint32_t number) {
  const auto found = e.fields.find(number);
  return found == e.fields.end() ? -1 : found->second;
}

// "prox in 1", "prox out 3", "proxmove 1", "move1", "move2", "hover", "down", "drag", "up",
// "rdown", "odown", "scroll -5 3", ...
inline std::string describe(const cg::PostedEvent& posted) {
  if (const auto* s = std::get_if<cg::PostedScroll>(&posted)) return fmt::format("scroll {} {}", s->wheel1, s->wheel2);
  const auto* e = std::get_if<cg::PostedCGEvent>(&posted);
  if (!e) return "other";
  using K = cg::MouseEventKind;
  switch (e->kind) {
    case K::TabletProximity:
      // Anything but 1, an absent field included, reads as "out".
      return fmt::format("prox {} {}", field(*e, cgfield::EnterProximity) == 1 ? "in" : "out",
                         field(*e, cgfield::PointerType));
    case K::MouseMoved:
      // The order matters: a move that carries a proximity field is named by it even if its source
      // state is 1, and only what is left is named by subtype. A move without a subtype reads
      // "move-1".
      if (field(*e, cgfield::EnterProximity) >= 0) return fmt::format("proxmove {}", field(*e, cgfield::PointerType));
      if (field(*e, cgfield::SourceState) == 1) return "hover";
      return fmt::format("move{}", field(*e, cgfield::Subtype));
    case K::LeftMouseDown: return "down";
    case K::LeftMouseDragged: return "drag";
    case K::LeftMouseUp: return "up";
    case K::RightMouseDown: return "rdown";
    case K::RightMouseDragged: return "rdrag";
    case K::RightMouseUp: return "rup";
    case K::OtherMouseDown: return "odown";
    case K::OtherMouseDragged: return "odrag";
    case K::OtherMouseUp: return "oup";
  }
  return "other";
}

class PointerUnitFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list must be installed before NSScreens() is asked for the screen below. It is
    // process-wide, so TearDown removes it again to keep it from the next test.
    list_ = std::make_shared<cg::RecordingDisplayList>(std::vector{cg::fake_screen_display(1, {0, 0, 1440, 900})}, 1);
    cg::install_screen_display_list(list_);
    selection = std::make_shared<screen_manager_ui::QXScreenSelection>();
    selection->setScreen(cg::NSScreens().at(0));
    selection->setClientSize({1000, 800});
    // The frame has the client's size, so no zoom enters the expected coordinates, only the offset
    // (100, 50).
    selection->setFrame({{100, 50}, {1000, 800}});
  }
  void TearDown() override { cg::install_screen_display_list(nullptr); }

  // The callbacks hold `this` and the tap's address, so a unit given this posting must not outlive
  // the fixture. `flags` is read at each call, so a test can change the modifiers between records.
  // Pauses advance the virtual clock instead of sleeping, and no frontmost app is reported.
  QXPointerPosting posting() {
    return {&tap, [this] { return flags; },
            {[this] { return queue->clock()->now(); }, [this](platform::dispatch::Duration d) { queue->advance(d); }},
            [] { return static_cast<const QXFrontmostApp*>(nullptr); }};
  }
  // Keeps only the text; level and source position are discarded, so tests cannot tell an error
  // from an info line here.
  framework::foundation::QXLogSink sink() {
    return [this](auto, auto, int, const std::string& line) { lines.push_back(line); };
  }
  std::vector<std::string> posted() const {
    std::vector<std::string> out;
    for (const auto& e : poster->events) out.push_back(describe(e.event));
    return out;
  }
  // The tablet events posted, in order.
  std::vector<cg::PostedCGEvent> cgEvents() const {
    std::vector<cg::PostedCGEvent> out;
    for (const auto& e : poster->events)
      if (const auto* c = std::get_if<cg::PostedCGEvent>(&e.event)) out.push_back(*c);
    return out;
  }
  // The virtual time of the first post described so.
  double timeOf(const std::string& what) const {
    for (const auto& e : poster->events)
      if (describe(e.event) == what) return e.ms;
    return -1;
  }
  // Takes fractions of a millisecond; what is finer than the queue's Duration is cut off, not
  // rounded.
  void advance(double ms) {
    queue->advance(std::chrono::duration_cast<platform::dispatch::Duration>(std::chrono::duration<double, std::milli>(ms)));
  }

  // The declaration order is needed: the poster is built from the queue and the tap from the
  // poster. All three exist before SetUp runs, so time 0 is the fixture's construction.
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<TimedPoster> poster = std::make_shared<TimedPoster>(queue);
  QXMacEventTap tap{poster};
  std::uint64_t flags = 0;
  std::vector<std::string> lines;
  screen_manager_ui::QXScreenSelection::Ptr selection;

 private:
  std::shared_ptr<cg::RecordingDisplayList> list_;
};

}  // namespace app::event_rendering::pointer_test
