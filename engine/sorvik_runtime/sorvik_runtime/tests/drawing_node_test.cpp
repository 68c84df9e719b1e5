// The drawing node: its fresh-store answers, identity-dependent default, the input mode's
// reading, the reset with the nested pressure node, and the cursor-hiding rule.
#include <gtest/gtest.h>

#include "app_profile_test_support.h"
#include "json_test_support.h"
#include "node_test_support.h"
#include "sorvik_runtime/sorvik_runtime/store/drawing.h"

namespace sorvik_runtime::store {
namespace {

using drawing::Drawing;
using drawing::InputMode;
using drawing::PenTransition;
using node::StorageKind;

// A reset of an empty memory store writes each key's default. Each one is read back raw from the
// storage kind the node reports for that key, so a key whose default landed in another kind would
// fail here.
TEST(DrawingNode, FreshStore) {
  testing::use_resources("no_such_resources");
  auto store = testing::memory_store();
  auto n = Drawing::new_uninit(store.share(), "drawing");
  n.reset(0);
  // The expected texts are the stored JSON, so the colour carries its own quotes ("\"FF00FF\""),
  // while the typed getter below returns it without them.
  const std::pair<const char*, const char*> answers[] = {
      {"input_mode", "0"}, {"automatically_switched_to_apple_pencil", "false"}, {"stroke_preview_enabled", "true"},
      {"stroke_preview_length", "0.1"}, {"stroke_preview_color", "\"FF00FF\""}, {"hide_cursor_enabled", "true"},
      {"should_hide_cursor", "false"}, {"finger_pen_down_delay_time_interval", "0.09"}, {"pencil_draw_active", "false"}};
  for (const auto& [key, text] : answers) {
    const auto kind = n.get_storage(key).value();
    EXPECT_EQ(testing::raw(store, std::string("drawing.") + key, kind), text) << key;
  }
  // Exact float comparison is intended: the short stored text "0.1" has to read back to the same
  // float as 0.1f, with no tolerance.
  EXPECT_EQ(n.stroke_preview_length(), 0.1f);
  EXPECT_EQ(n.finger_pen_down_delay_time_interval(), 0.09f);
  EXPECT_EQ(n.stroke_preview_color(), "FF00FF");
  // The dotted key goes through this node to its nested pressure node.
  EXPECT_EQ(n.get_raw_default("pressure.smoothing_factor").value(), "0.9");
}

// The same key defaults to true in FreshStore, where no identity is set. The identity can be set
// once per process, so the check runs in a child, and a false result exits with 1 and fails the
// test.
TEST(DrawingNode, StrokePreviewIsOffForTheDisplayProduct) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(testing::under_identity(tessa_identity::AppIdentity::VexaDisplay,
                                      [] {
                                        const auto n = Drawing::new_uninit(testing::memory_store(), "drawing");
                                        return n.get_raw_default("stroke_preview_enabled").value() == "false";
                                      }),
              ::testing::ExitedWithCode(0), "");
}

// Follows one bad value through the decoder, the typed getter and check_value, which each answer
// it differently.
TEST(DrawingNode, InputModeReading) {
  EXPECT_EQ(testing::decode_ok<InputMode>("1"), InputMode::Secondary);
  // 2 fits the byte but names no mode, so it is refused as a value; a boolean is refused earlier,
  // by its type.
  EXPECT_EQ(testing::decode_failure<InputMode>("2"), "invalid value: integer `2`, expected 0 or 1");
  EXPECT_EQ(testing::decode_failure<InputMode>("true"), "invalid type: boolean `true`, expected u8");
  auto store = testing::memory_store();
  auto n = Drawing::new_uninit(store.share(), "drawing");
  n.reset(0);
  // Written through the unsigned-byte path of the C functions: stored, then read as the default.
  testing::set_raw(store, "drawing.input_mode", "2", StorageKind::Temporary);
  // The getter hides the unreadable text behind the default, while check_value reports the same
  // "2" as a deserialization error.
  EXPECT_EQ(n.input_mode(), InputMode::Primary);
  EXPECT_TRUE(n.check_value("input_mode", "2").error().is_deserialization());
  // -1 passes because the dotted key is checked against the type of the nested pressure key, not
  // as an input mode.
  EXPECT_TRUE(n.check_value("pressure.active_pressure_curve_index", "-1").has_value());
}

// Every value set below differs from its default, so a kept value and a restored one can be told
// apart after each reset.
TEST(DrawingNode, ResetKeepsPersistentValuesAndResetsTemporaryOnesBelowToo) {
  testing::use_resources("no_such_resources");
  auto store = testing::memory_store();
  auto n = Drawing::new_uninit(store.share(), "drawing");
  n.reset(0);
  n.set_stroke_preview_enabled(false);
  n.set_stroke_preview_length(0.5f);
  n.set_stroke_preview_color("00FF00");
  n.set_hide_cursor_enabled(false);
  n.set_finger_pen_down_delay_time_interval(0.2f);
  n.set_input_mode(InputMode::Secondary);
  n.set_pencil_draw_active(true);
  n.set_should_hide_cursor(true);
  // One temporary and one persistent value of the nested node, to show that the parent's reset
  // reaches it and keeps to the same rule there.
  n.pressure.set_last_smoothed_pressure(0.4f);
  n.pressure.set_smoothing_enabled(false);

  n.reset(0);
  EXPECT_FALSE(n.stroke_preview_enabled());
  EXPECT_EQ(n.stroke_preview_length(), 0.5f);
  EXPECT_EQ(n.stroke_preview_color(), "00FF00");
  EXPECT_FALSE(n.hide_cursor_enabled());
  EXPECT_EQ(n.finger_pen_down_delay_time_interval(), 0.2f);
  EXPECT_FALSE(n.pressure.smoothing_enabled());
  EXPECT_EQ(n.input_mode(), InputMode::Primary);
  EXPECT_FALSE(n.pencil_draw_active());
  EXPECT_FALSE(n.should_hide_cursor());
  EXPECT_EQ(n.pressure.last_smoothed_pressure(), 0.0f);
  // The "__def__" copy holds the default even while the user's own colour, 00FF00, stays in the
  // main key.
  EXPECT_EQ(testing::raw(store, "__def__drawing.stroke_preview_color", StorageKind::Persistent), "\"FF00FF\"");

  // A forced reset overwrites persistent values too, in this node and in the nested one.
  n.reset(1);
  EXPECT_TRUE(n.stroke_preview_enabled());
  EXPECT_TRUE(n.pressure.smoothing_enabled());
  EXPECT_EQ(n.synced_keys(node::Origin::Client).size(), 7u);
  EXPECT_TRUE(n.synced_keys(node::Origin::Server).empty());
}

TEST(DrawingNode, CursorHidingRule) {
  auto store = testing::memory_store();
  auto n = Drawing::new_uninit(store.share(), "drawing");
  n.reset(0);
  // Observing starts after the reset, so that the reset's own writes are not counted below.
  auto observer = n.observe_key("should_hide_cursor");
  std::vector<std::string> seen;
  // Down hides and Up shows; Other leaves the state alone. The second Down and the second Up find
  // the state already right, so five calls make two writes: one at the first Down, one at the
  // first Up.
  for (auto t : {PenTransition::Down, PenTransition::Other, PenTransition::Down, PenTransition::Up, PenTransition::Up}) {
    n.update_should_hide_cursor(t);
    seen.push_back(n.should_hide_cursor() ? "hidden" : "shown");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"hidden", "hidden", "hidden", "shown", "shown"}));
  std::size_t writes = 0;
  while (observer.try_next()) ++writes;
  EXPECT_EQ(writes, 2u);  // only on a change

  // With hiding disabled, the rule leaves the flag alone: an Up, which showed the cursor above,
  // does not clear the value set by hand.
  n.set_hide_cursor_enabled(false);
  n.set_should_hide_cursor(true);
  n.update_should_hide_cursor(PenTransition::Up);
  EXPECT_TRUE(n.should_hide_cursor());
}

}  // namespace
}  // namespace sorvik_runtime::store
