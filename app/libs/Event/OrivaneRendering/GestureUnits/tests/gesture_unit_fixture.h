// What the gesture unit tests share: a 1000 x 1000 screen mirrored whole (normalised (x, y) maps to
// (500 + 500x, 500 − 500y)), a manual main queue on a virtual clock, a tap that records what the
// units post with every field, and builders of the records.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <variant>
#include <vector>

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_gesture_unit_environment.h"
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_helper.h"
#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"
#include "app/libs/Event/tests/log_lines.h"
#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/tests/fake_screen_display.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::event_rendering::testing {

namespace cg = platform::coregraphics;
using Posted = std::variant<cg::TrackpadScroll, cg::GestureEvent, cg::PostedCGEvent>;

// Keeps scrolls, gestures and mouse events in one list in the order they were posted, so a test
// can check how the kinds interleave. The filtered views are copies and stay valid after the list
// is cleared.
class RecordingTap final : public QXTrackpadTap {
 public:
  void postScroll(const cg::TrackpadScroll& s) override { posted.emplace_back(s); }
  void postGesture(const cg::GestureEvent& g) override { posted.emplace_back(g); }
  void postMouse(const cg::PostedCGEvent& m) override { posted.emplace_back(m); }

  std::vector<cg::TrackpadScroll> scrolls() const {
    std::vector<cg::TrackpadScroll> out;
    for (const auto& p : posted)
      if (const auto* s = std::get_if<cg::TrackpadScroll>(&p)) out.push_back(*s);
    return out;
  }
  std::vector<cg::GestureEvent> gestures() const {
    std::vector<cg::GestureEvent> out;
    for (const auto& p : posted)
      if (const auto* g = std::get_if<cg::GestureEvent>(&p)) out.push_back(*g);
    return out;
  }
  std::vector<Posted> posted;
};

inline void putFloat(QXEventStruct& r, std::size_t offset, float v) {
  const auto bits = std::bit_cast<std::uint32_t>(v);
  // Writes the lowest byte first whatever the host's byte order: 1.0f has the bits 0x3F800000 and
  // is stored as 00 00 80 3F. The four bytes from the offset on must lie inside the record.
  for (int i = 0; i < 4; ++i) r[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Type, then the floats from byte 8 on.
inline QXEventStruct gestureRecord(std::uint8_t type, std::initializer_list<float> floats) {
  // Starts zeroed, so a float the caller leaves out reads 0. Four floats land at bytes 8, 12, 16
  // and 20.
  QXEventStruct r{};
  r[4] = type;
  std::size_t offset = 8;
  for (float f : floats) {
    putFloat(r, offset, f);
    offset += 4;
  }
  return r;
}

class GestureUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_ = std::make_shared<cg::RecordingDisplayList>(std::vector{cg::fake_screen_display(1, {0, 0, 1000, 1000})}, 1);
    // The list is installed for the whole process. It has to be in place before NSScreens is read
    // below, and TearDown takes it out again so that the next test does not inherit it.
    cg::install_screen_display_list(list_);
    selection_ = std::make_shared<screen_manager_ui::QXScreenSelection>();
    selection_->setScreen(cg::NSScreens().at(0));
    selection_->setClientSize({1000, 1000});
    selection_->setFrame({{0, 0}, {1000, 1000}});
  }
  void TearDown() override { cg::install_screen_display_list(nullptr); }

  // Every environment made here shares the same tap, queue, momentum driver and log. Key, buttons,
  // cursor and pointer location stay at their defaults; a test that needs one sets it on its copy.
  QXGestureUnitEnvironment environment() {
    QXGestureUnitEnvironment e;
    e.tap = tap_;
    e.mainQueue = queue_;
    e.clock = queue_->clock();
    // A unit that waits moves the virtual clock forward instead of sleeping, so waits take no real
    // time and can be measured exactly.
    e.stepper = {[this] { return queue_->clock()->now(); }, [this](platform::dispatch::Duration d) { queue_->advance(d); }};
    e.momentum = momentum_;
    e.sink = log_.sink();
    return e;
  }
  // The multiplier of 1 holds only when no tuning is passed. A call with {.threshold = 10}
  // replaces the whole argument, and its multiplier is then the struct's own default.
  template <typename Unit>
  std::shared_ptr<Unit> make(QXRenderUnitTuning tuning = {.multiplier = 1.0}) {
    auto unit = std::make_shared<Unit>(environment());
    unit->setScreenSelection(selection_);
    unit->setTuning(tuning);
    return unit;
  }
  void render(QXOrivaneEventRenderUnit& unit, const QXEventStruct& r) { unit.renderEvent(r.data()); }
  // Normalised units for a display distance on this screen.
  static float norm(double points) { return static_cast<float>(points / 500.0); }

  std::shared_ptr<cg::RecordingDisplayList> list_;
  screen_manager_ui::QXScreenSelection::Ptr selection_;
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_ = std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<RecordingTap> tap_ = std::make_shared<RecordingTap>();
  // Must stay declared after queue_, since members are initialised in order and this one uses the
  // queue and its clock.
  std::shared_ptr<_QXTrackpadHelper> momentum_ = std::make_shared<_QXTrackpadHelper>(queue_, queue_->clock());
  app::event::testing::LogLines log_;
};

}  // namespace app::event_rendering::testing
