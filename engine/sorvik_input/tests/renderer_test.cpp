// The framework's renderer with a recording event poster: key codes, forwarding, the presets'
// event sequences, coordinate mapping, refused screen selections and the release of what a
// failed or abandoned gesture pressed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sorvik_input/input_renderer.h"
#include "sorvik_keymap/keymap.h"

#include <fmt/format.h>

namespace sorvik_input {
namespace {

using namespace std::chrono_literals;
namespace cg = platform::coregraphics;
using cg::MouseEventKind;
using cg::PostedEvent;
using cg::PostedKey;
using cg::PostedMouse;
using cg::PostedScroll;
using sorvik_services_shared::event::Event;
using T = sorvik_services_shared::event::EventType;
namespace ch = sorvik_utils::channel;

// Lends a recorder that outlives the renderer, to see what the renderer posts as it goes.
class Lent final : public cg::EventPoster {
 public:
  explicit Lent(std::shared_ptr<cg::RecordingEventPoster> to) : to_(std::move(to)) {}
  // The recorder's result is passed on unchanged, so an error arranged with fail_at reaches the
  // renderer as if posting itself had failed.
  std::expected<void, cg::PostError> post(const PostedEvent& e) override { return to_->post(e); }

 private:
  std::shared_ptr<cg::RecordingEventPoster> to_;
};

// Builds a renderer over a temporary store, a bounded channel and a recording poster. The renderer
// is the last member and so is destroyed first, while the poster and the waits list it may still
// use are alive. The wait callback captures this, so a Fixture has to stay where it was
// constructed.
struct Fixture {
  // An empty front leaves the frontmost application without a bundle identifier, and the renderer
  // then forwards events instead of posting a preset's input.
  explicit Fixture(std::optional<std::string> front) {
    sorvik_runtime::store::workspace::RecentApp app;
    app.bundle_identifier = std::move(front);
    state.workspace.set_frontmost_app(app);
    sorvik_runtime::store::screen::AllScreens screens;
    // This is the one screen in the store, so index 0 is the valid selection. Its height of 800
    // enters the vertical mapping of the selection frame.
    screens.screens.push_back({1, "Main", {0, 0, 1280, 800}, 0, false});
    state.screen.set_all_screens(screens);
    state.screen.set_selected_screen_index(0);
    // The frame's y counts from the bottom of the screen, so its top edge lies at 800 - 100 - 300
    // = 400. A normalised point (x, y) therefore maps to (300 + 200x, 550 - 150y), which gives the
    // coordinates expected throughout these tests.
    state.orivane.set_selected_frame({100, 100, 400, 300});
    // AnApplicationFarBehindNeverHoldsTheRenderer depends on this capacity of 1024; change both
    // together.
    auto [tx, rx] = ch::bounded<Event>(1024);
    forwarded = rx;
    // The renderer's pauses are recorded rather than slept, which keeps the tests fast and lets
    // them check the durations.
    renderer.emplace(sorvik_services_shared::event::InputConfig{tx, state}, std::make_unique<Lent>(poster),
                     [this](std::chrono::milliseconds d) { waits.push_back(d); });
  }

  // Empties the channel without blocking, so a second call returns just what was forwarded since
  // the first.
  std::vector<Event> taken() {
    std::vector<Event> out;
    while (auto e = forwarded.try_recv()) out.push_back(*e);
    return out;
  }

  // Tests change this store after the renderer has been built, and the renderer has to act on the
  // new values at the next event.
  sorvik_runtime::store::GlobalState state = *sorvik_runtime::store::GlobalState::temporary();
  ch::Receiver<Event> forwarded;
  std::shared_ptr<cg::RecordingEventPoster> poster = std::make_shared<cg::RecordingEventPoster>();
  std::vector<std::chrono::milliseconds> waits;
  // Optional so that a test can destroy the renderer in the middle of a gesture with reset() and
  // look at what it posts on the way out.
  std::optional<InputRenderer> renderer;
};

// The same point serves as current and previous location, so the record itself describes no
// movement; drags come from successive events.
Event pan(T type, sorvik_services_shared::event::Point p) {
  Event e(1, type);
  e.set_pan({p, p});
  return e;
}

// The scale goes into the separate meta payload, with a velocity of 0.
Event pinch(T type, sorvik_services_shared::event::Point a, sorvik_services_shared::event::Point b, float scale = 1) {
  Event e(1, type);
  e.set_pinch({a, b});
  e.set_pinch_meta({scale, 0});
  return e;
}

PostedMouse moved(double x, double y) { return {MouseEventKind::MouseMoved, 0, x, y, 0, 0}; }

TEST(InputRenderer, KeyCodesBecomeMacCodesAndEverythingElseIsForwardedUnchanged) {
  Fixture f(std::nullopt);
  Event key(3, T::KeyType);
  key.set_key({0, 4, 0});
  Event combo(4, T::KeyComboType);
  // 65535 is the largest 16-bit code and is expected to come through a key combination as it is.
  combo.set_key_combo({1, 65535});
  Event pen(5, T::PenDownType);
  pen.set_stylus({0.5f, {1, 2}, 1, 0, 0, 0});
  for (const auto& e : {key, combo, pen, pinch(T::PinchBeginType, {0, 0}, {1, 1})}) ASSERT_TRUE(f.renderer->render_event(e));
  ASSERT_TRUE(f.renderer->render_event(Event(6, T::EndSentinelType)));
  const auto out = f.taken();
  ASSERT_EQ(out.size(), 4u) << "the end sentinel is neither posted nor forwarded";
  EXPECT_EQ(out[0].key_code(), sorvik_keymap::convert_hid_to_mac(4));
  // Guards the line above: if the key table returned its input, the first check would pass without
  // any conversion having happened.
  EXPECT_NE(out[0].key_code(), 4);
  EXPECT_EQ(out[1].key_code(), 65535);
  EXPECT_EQ(out[2], pen);
  EXPECT_TRUE(f.poster->events().empty());
}

// An application that takes nothing for a while: the renderer never waits for it (what has no
// room is dropped), so the input service keeps acknowledging; what was forwarded keeps its order.
TEST(InputRenderer, AnApplicationFarBehindNeverHoldsTheRenderer) {
  Fixture f(std::nullopt);
  std::atomic<bool> done{false};
  // Rendering runs on its own thread so that a renderer that blocks shows up as a missed deadline
  // instead of hanging the test.
  std::thread rendering([&] {
    // 1100 events are 76 more than the channel holds, and nothing is read until the loop has
    // finished or the deadline has passed.
    for (std::uint32_t i = 0; i < 1100; ++i) EXPECT_TRUE(f.renderer->render_event(Event(i, T::MouseMovedType)));
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(done) << "the renderer waited for the application";
  std::vector<Event> out;
  while (!done) {  // lets a renderer that waits go
    auto more = f.taken();
    out.insert(out.end(), more.begin(), more.end());
  }
  rendering.join();
  auto rest = f.taken();
  out.insert(out.end(), rest.begin(), rest.end());
  // The first 1024 events fill the channel and the 76 after them are dropped, so the identifiers
  // left are 0 to 1023 without a gap.
  ASSERT_EQ(out.size(), 1024u);
  for (std::uint32_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].identifier(), i);
}

TEST(InputRenderer, BlenderForwardsPinchesAsReceived) {
  Fixture f("org.blenderfoundation.blender");
  const auto p = pinch(T::PinchMovedType, {0.5f, 0.5f}, {-0.5f, 0.25f});
  ASSERT_TRUE(f.renderer->render_event(p));
  EXPECT_EQ(f.taken(), std::vector<Event>{p}) << "coordinates not mapped in the forwarded record";
  EXPECT_TRUE(f.poster->events().empty());
}

// Linux programs report desktop-file ids, executable names or their window class, in any case.
TEST(InputRenderer, LinuxIdsAndWindowClassesChooseTheSamePresets) {
  const struct {
    std::optional<std::string> id;
    std::optional<std::string> name;
    bool blender;
  } cases[] = {
      {"org.blender.Blender", std::nullopt, true},
      {"blender", std::nullopt, true},
      {"some-wrapper", "Blender", true},
      {"plasticity", std::nullopt, false},
      {std::nullopt, "Plasticity", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.value_or("") + "/" + c.name.value_or(""));
    Fixture f(c.id);
    // The fixture sets just the identifier. The name is changed on a copy of the stored
    // application, which has to be written back before the renderer can see it.
    auto app = f.state.workspace.frontmost_app();
    app.localized_name = c.name;
    f.state.workspace.set_frontmost_app(app);
    if (c.blender) {
      const auto p = pinch(T::PinchMovedType, {0.5f, 0.5f}, {-0.5f, 0.25f});
      ASSERT_TRUE(f.renderer->render_event(p));
      EXPECT_EQ(f.taken(), std::vector<Event>{p});
      EXPECT_TRUE(f.poster->events().empty());
    } else {
      // A pan start tells the presets apart: here it must be turned into a pointer move and a
      // middle-button press, not forwarded.
      ASSERT_TRUE(f.renderer->render_event(pan(T::PanBeginType, {0, 0})));
      EXPECT_EQ(f.poster->events(), (std::vector<PostedEvent>{moved(300, 550), PostedMouse{MouseEventKind::OtherMouseDown, 2, 300, 550, 1, 0}}));
    }
  }
}

TEST(InputRenderer, PlasticityTwoFingerPanBeginMovesThenPressesTheMiddleButton) {
  Fixture f("com.electron.plasticity");
  ASSERT_TRUE(f.renderer->render_event(pan(T::PanBeginType, {0, 0})));
  // (0, 0) is the centre of the selection: x 100 + 200, y (800 - 100 - 300) + 150.
  EXPECT_EQ(f.poster->events(), (std::vector<PostedEvent>{moved(300, 550), PostedMouse{MouseEventKind::OtherMouseDown, 2, 300, 550, 1, 0}}));
  EXPECT_TRUE(f.taken().empty());
}

// The modifier key 58 goes down before the button press and comes up after the button release, so
// the whole drag happens with it held. The two recorded waits are the complete set for the three
// events.
TEST(InputRenderer, ZBrushThreeFingerPanHoldsOptionWithARightButtonDrag) {
  Fixture f("com.pixologic.zbrush");
  ASSERT_TRUE(f.renderer->render_event(pan(T::Pan3BeginType, {-1, 1})));
  ASSERT_TRUE(f.renderer->render_event(pan(T::Pan3MovedType, {0, 0})));
  ASSERT_TRUE(f.renderer->render_event(pan(T::Pan3EndedType, {0, 0})));
  const std::vector<PostedEvent> expected = {
      moved(100, 400),  // (-1, 1): the top-left corner
      PostedKey{58, true},
      moved(100, 400),
      PostedMouse{MouseEventKind::RightMouseDown, 1, 100, 400, 1, 0},
      PostedMouse{MouseEventKind::RightMouseDragged, 1, 300, 550, 1, 0},
      PostedMouse{MouseEventKind::RightMouseUp, 1, 300, 550, 1, 0},
      PostedKey{58, false},
  };
  EXPECT_EQ(f.poster->events(), expected);
  EXPECT_EQ(f.waits, (std::vector<std::chrono::milliseconds>{50ms, 15ms}));
}

TEST(InputRenderer, ZBrushPinchStepsFivePointsPerScaleChange) {
  // A second bundle identifier that has to select the same preset as com.pixologic.zbrush.
  Fixture f("net.maxon.zbrush");
  ASSERT_TRUE(f.renderer->render_event(pinch(T::PinchBeginType, {-0.5f, 0}, {0.5f, 0})));
  f.poster->clear();
  // Pairs the scale sent with the height expected after it. A change of 0.005 is too small to move
  // the pointer, so y stays 550; 1.02 moves it five points to 555, and going back to 1.0 takes it
  // back to 550.
  struct Step {
    float scale;
    double y;
  };
  // The anchor starts at the midpoint (300, 550); last_scale starts at 1.0.
  for (const auto& s : {Step{1.005f, 550}, Step{1.02f, 555}, Step{1.0f, 550}}) {
    // Both fingers stay at (0, 0), so the drag can come from the scale alone.
    ASSERT_TRUE(f.renderer->render_event(pinch(T::PinchMovedType, {0, 0}, {0, 0}, s.scale)));
    const auto events = f.poster->events();
    ASSERT_FALSE(events.empty());
    const PostedMouse drag{MouseEventKind::RightMouseDragged, 1, 300, s.y, 1, 0};
    // Just the last posted event is compared; x must keep the anchor's 300 while y follows the
    // steps.
    EXPECT_EQ(std::get<PostedMouse>(events.back()), drag) << s.scale;
    f.poster->clear();
  }
  ASSERT_TRUE(f.renderer->render_event(pinch(T::PinchEndedType, {0, 0}, {0, 0})));
  // The modifier key 59 has to be the last thing let go when the pinch ends.
  EXPECT_EQ(f.poster->events().back(), (PostedEvent{PostedKey{59, false}}));
}

TEST(InputRenderer, PlasticityPinchScrollsByAQuarterOfTheDistanceChange) {
  Fixture f("com.electron.plasticity");
  // Mapped x = 300 + 200 * p.x: a normalised 0.01 is 2 points.
  ASSERT_TRUE(f.renderer->render_event(pinch(T::PinchBeginType, {-0.1f, 0}, {0.1f, 0})));  // 40 points apart
  EXPECT_EQ(f.poster->events(), std::vector<PostedEvent>{moved(300, 550)});
  f.poster->clear();
  // The fingers are now 43 points apart, 3 more than at the start, which is too little for a
  // scroll.
  ASSERT_TRUE(f.renderer->render_event(pinch(T::PinchMovedType, {-0.1075f, 0}, {0.1075f, 0})));  // + 3
  EXPECT_TRUE(f.poster->events().empty());
  // 48 points apart is 8 more than the starting 40, and a quarter of that is 2. Measured from the
  // previous 43 it would be 5 / 4, so the small change that posted nothing must still count.
  ASSERT_TRUE(f.renderer->render_event(pinch(T::PinchMovedType, {-0.12f, 0}, {0.12f, 0})));  // + 8
  EXPECT_EQ(f.poster->events(), (std::vector<PostedEvent>{PostedScroll{2, 0}}));
}

TEST(InputRenderer, AnInvalidScreenSelectionFailsGesturesWithoutPostingOrForwarding) {
  // One below the valid range, one just past the single screen and one far beyond it.
  for (std::int32_t index : {-1, 1, 7}) {
    Fixture f("com.pixologic.zbrush");
    f.state.screen.set_selected_screen_index(index);
    auto r = f.renderer->render_event(pan(T::PanBeginType, {0, 0}));
    ASSERT_FALSE(r) << index;
    EXPECT_EQ(r.error().text(), fmt::format("failed to map input because of invalid monitor selection ({}", index));
    // The selection is checked before any output, so the failed gesture leaves nothing pressed and
    // nothing queued.
    EXPECT_TRUE(f.poster->events().empty());
    EXPECT_TRUE(f.taken().empty());
  }
}

TEST(InputRenderer, AGestureThatFailsMidwayReleasesWhatItPressed) {
  Fixture f("com.pixologic.zbrush");
  // Posts are counted from 0: three succeed and the fourth fails. The failed press is not
  // recorded, and as the button never went down, the clean-up releases just the modifier key.
  f.poster->fail_at(3);  // the right-button press after move, Option down and move
  auto r = f.renderer->render_event(pan(T::Pan3BeginType, {0, 0}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "os error");
  EXPECT_EQ(f.poster->events(), (std::vector<PostedEvent>{moved(300, 550), PostedKey{58, true}, moved(300, 550), PostedKey{58, false}}));
}

TEST(InputRenderer, ARendererReleasedMidGestureLetsGoOfItsButtonAndModifier) {
  Fixture f("com.pixologic.zbrush");
  ASSERT_TRUE(f.renderer->render_event(pan(T::Pan3BeginType, {0, 0})));
  ASSERT_TRUE(f.renderer->render_event(pan(T::Pan3MovedType, {0.5f, 0})));
  f.poster->clear();
  // Destroying the renderer has to release the button first and then the key. The button comes up
  // at the last dragged position, 300 + 200 * 0.5 = 400.
  f.renderer.reset();
  EXPECT_EQ(f.poster->events(),
            (std::vector<PostedEvent>{PostedMouse{MouseEventKind::RightMouseUp, 1, 400, 550, 1, 0}, PostedKey{58, false}}));
}

}  // namespace
}  // namespace sorvik_input
