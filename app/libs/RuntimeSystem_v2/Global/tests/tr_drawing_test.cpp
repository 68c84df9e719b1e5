// The drawing node's stroke-preview stack, the pressure node's curve caches and active curve, and
// the key resets (ordered, going on past a failure).
#include <gtest/gtest.h>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_key_resets.h"
#include "app/libs/RuntimeSystem_v2/Global/tests/tr_tree_fixture.h"

namespace app::runtime_system::tree_test {
namespace {

// Checks how the drawing node and its pressure child combine values kept in memory with keys kept
// in the store. Preview colours sit on a stack in the node, while the stored length and enabled
// flag decide whether one is shown. Curves are cached as the caller's own object, so the tests
// compare pointers where the cache must answer and the height of the last point where the store
// must. The reset tests first move keys off their defaults, then ask the nodes or the store
// whether each came back.
std::shared_ptr<TRRuntimePressureCurve> curveTo(double y) {
  auto curve = std::make_shared<TRRuntimePressureCurve>();
  // Both points are fixed except for y, so two calls with the same y give separate objects that
  // compare equal. The search by equality below relies on that.
  curve->dataPoints = std::vector<TRRuntimePressureCurve::PointPtr>{
      TRRuntimePointReference::referenceWithPoint({0, 0}), TRRuntimePointReference::referenceWithPoint({1, y})};
  return curve;
}

// The y of a curve's last point: what tells the test's curves apart (labels are localised on read).
double endOf(const std::shared_ptr<TRRuntimePressureCurve>& curve) {
  // -1 lies outside the heights used here (0.2 to 1.0), so a missing or empty curve fails a
  // comparison instead of matching by chance.
  if (!curve || !curve->dataPoints || curve->dataPoints->empty()) return -1;
  return curve->dataPoints->back()->point.y;
}

bool isDefault(sorvik_runtime_handle* store, const std::string& keypath) {
  bool answer = false;
  const SorvikResult result = sorvik_runtime_is_default(store, keypath.c_str(), &answer);
  // The message is freed whether or not the call succeeded. A failed call then counts as "not
  // default", so it cannot pass for a key that was reset.
  sorvik_string_free(result.msg);
  return result.code == SorvikResultSuccess && answer;
}

TEST_F(TreeTest, PreviewStackRules) {
  auto& drawing = *root->drawing();
  EXPECT_EQ(drawing.activeSurfacePreviewColor(), "FF00FF") << "empty: the store's colour while preview is on";

  // A pop on the empty stack is logged and changes nothing, so the pushes below start from a known
  // state.
  drawing.popSurfacePreview();
  EXPECT_EQ(countOf(log.messages(), "push/pop not balanced"), 1u);
  EXPECT_TRUE(drawing.surfaceStrokePreviewColorStack().empty());

  drawing.pushSurfacePreviewColor("00FF00");
  // An entry without a colour differs from an empty stack: the empty stack falls back to the
  // store's colour, this entry shows none. It takes one pop like any other entry, which uncovers
  // 00FF00 again.
  drawing.pushSurfacePreviewColor(std::nullopt);
  EXPECT_EQ(drawing.activeSurfacePreviewColor(), std::nullopt) << "the null marker hides the store's colour";
  drawing.popSurfacePreview();
  EXPECT_EQ(drawing.activeSurfacePreviewColor(), "00FF00");
  drawing.popSurfacePreview();

  drawing.setStrokePreviewLength(0.0f);
  EXPECT_EQ(drawing.activeSurfacePreviewColor(), std::nullopt) << "no length, no preview";
  // The length is restored first, so the disabled flag is the only reason left for having no
  // colour.
  drawing.setStrokePreviewLength(0.2f);
  drawing.setStrokePreviewEnabled(false);
  EXPECT_EQ(drawing.activeSurfacePreviewColor(), std::nullopt);
  // Pushed while the preview is off. The reset has to turn the stored flag on again and still keep
  // this one entry in memory.
  drawing.pushSurfacePreviewColor("0000FF");
  drawing.resetToDefault();
  EXPECT_EQ(drawing.surfaceStrokePreviewColorStack().size(), 1u) << "a reset leaves the stack";
  EXPECT_TRUE(drawing.strokePreviewEnabled());
}

TEST_F(TreeTest, ActiveCurveFollowsTheIndex) {
  auto& pressure = *root->drawing()->pressure();
  const std::vector<std::shared_ptr<TRRuntimePressureCurve>> curves = {curveTo(0.2), curveTo(0.5), curveTo(0.8)};
  pressure.setPressureCurveRepository(std::make_shared<QXCurveRepository>(curves));
  const auto custom = curveTo(0.9);
  pressure.setCustomPressureCurve(custom);

  // With three curves, 0 to 2 pick from the repository and -1 picks the custom curve. Every other
  // index tried falls back to the first curve: 3 is one past the end, 7 is far past it, and -2 is
  // below the marker for the custom curve.
  const struct {
    std::int32_t index;
    std::shared_ptr<TRRuntimePressureCurve> expected;
  } cases[] = {{7, curves[0]}, {3, curves[0]}, {-2, curves[0]}, {-1, custom}, {0, curves[0]}, {2, curves[2]}};
  for (const auto& c : cases) {
    pressure.setActivePressureCurveIndex(c.index);
    const auto active = pressure.activePressureCurve();
    ASSERT_NE(active, nullptr) << c.index;
    EXPECT_EQ(*active, *c.expected) << c.index;
  }

  // A new object equal to the second curve, so the index becomes 1 although the pointers differ.
  pressure.setActivePressureCurve(*curveTo(0.5));
  EXPECT_EQ(pressure.activePressureCurveIndex(), 1) << "found by equality";
  // The height 0.33 matches no entry, so the index becomes -1. The curve passed in is not kept:
  // the custom curve still ends at 0.9.
  pressure.setActivePressureCurve(*curveTo(0.33));
  EXPECT_EQ(pressure.activePressureCurveIndex(), -1) << "a curve not in the repository makes the custom one active";
  EXPECT_EQ(*pressure.activePressureCurve(), *custom);
}

TEST_F(TreeTest, CurveCachesIgnoreOutsideWritesUntilDropped) {
  auto& pressure = *root->drawing()->pressure();
  const auto mine = curveTo(0.4);
  pressure.setCustomPressureCurve(mine);
  const std::string keypath = "drawing.pressure.custom_pressure_curve";
  // This write goes past the node's setter. Its height of 0.7 differs from the cached 0.4 and the
  // default 1.0, so each later read shows where its curve came from.
  setJSON(keypath, R"({"data_points":[{"x":0.0,"y":0.0},{"x":1.0,"y":0.7}],"label":null})");
  EXPECT_EQ(pressure.customPressureCurve(), mine) << "an outside write does not reach the cache";

  pressure.resetPropertyToDefault("customPressureCurve");
  EXPECT_EQ(endOf(pressure.customPressureCurve()), 1.0) << "dropped: the store's default is read";

  // The same split is set up again, 0.4 in the cache and 0.7 in the store. Had the node's reset
  // also reset this key, the read would give 1.0.
  pressure.setCustomPressureCurve(mine);
  setJSON(keypath, R"({"data_points":[{"x":0.0,"y":0.0},{"x":1.0,"y":0.7}],"label":null})");
  // Moved off its default to show that the same reset does restore an ordinary key.
  pressure.setSmoothingFactor(0.3f);
  pressure.resetToDefault();
  EXPECT_EQ(endOf(pressure.customPressureCurve()), 0.7) << "the reset drops the cache but not the key";
  EXPECT_TRUE(isDefault(store(), "drawing.pressure.smoothing_factor"));
}

TEST_F(TreeTest, CurveWritesThatFailKeepTheNewValue) {
  const auto lost = TRGlobal::initWithState(nullptr, {queue, log.sink(), true, "TessaronDrennor", TRInternalUsers{}});
  auto& pressure = *lost->drawing()->pressure();
  // Read before any curve is set, because a cached curve would be answered without the failing
  // fetch that has to be logged.
  EXPECT_EQ(pressure.customPressureCurve(), nullptr);
  EXPECT_TRUE(contains(log.messages(), "Failed to fetch custom pressure curve: "));
  EXPECT_EQ(pressure.activePressureCurve(), nullptr) << "no repository: no first curve";

  const auto curve = curveTo(0.6);
  pressure.setCustomPressureCurve(curve);
  EXPECT_TRUE(contains(log.messages(), "Failed to set custom curve: "));
  EXPECT_EQ(pressure.customPressureCurve(), curve);
  pressure.setPressureCurveRepository(std::make_shared<QXCurveRepository>(std::vector{curve}));
  EXPECT_TRUE(contains(log.messages(), "Failed to set curve repository: "));
  EXPECT_EQ(pressure.activePressureCurve(), curve) << "index 0 of the kept repository";
}

TEST_F(TreeTest, ResetsGoOnPastAFailingKey) {
  auto& drawing = *root->drawing();
  drawing.setHideCursorEnabled(false);
  drawing.setStrokePreviewEnabled(false);
  // The unknown name stands between two real ones, so a loop that stopped at the failure would
  // leave strokePreviewEnabled false.
  resetNodeKeysInOrder(drawing, {"hideCursorEnabled", "noSuchKey", "strokePreviewEnabled"});
  resetKeypathsInOrder(drawing, {"drawing.no_such_key", "drawing.pencil_draw_active"});
  const auto lines = log.messages();
  // One failure from each call. The two messages share this beginning and differ after it: one is
  // for a property name, the other names the keypath.
  ASSERT_EQ(countOf(lines, "Failed to reset"), 2u);
  EXPECT_TRUE(contains(lines, "Failed to reset to default: "));
  EXPECT_TRUE(contains(lines, "Failed to reset drawing.no_such_key: "));
  EXPECT_TRUE(drawing.hideCursorEnabled());
  EXPECT_TRUE(drawing.strokePreviewEnabled()) << "the key after the failure was reset";
}

TEST_F(TreeTest, NodeResetsRestoreTheirKeys) {
  auto& drawing = *root->drawing();
  auto& pressure = *drawing.pressure();
  for (const auto& row : TRDrawingSystem::kKeyRows) row.set(drawing, row.get(drawing));  // written, not default
  drawing.setInputMode(1);
  drawing.setStrokePreviewColor(std::string("123456"));
  pressure.setActivePressureCurveIndex(-1);
  pressure.setLastRawPressure(0.7f);
  root->video()->core()->setUnsignedInteger(1, "video.compute_mode");
  root->orivane()->setProportionalResize(false);
  root->orivane()->setClientSize({100, 50});
  root->connectivity()->setUsbEnabled(false);
  root->connectivity()->setDirectLinkWifiPriorityEnabled(false);

  // The pressure node gets no reset call of its own, yet two of its keys are checked below, so the
  // drawing node's reset must reach its child.
  drawing.resetToDefault();
  root->video()->resetToDefaults();
  root->orivane()->resetToDefaults();
  root->connectivity()->resetToDefaults();

  for (const char* keypath :
       {"drawing.input_mode", "drawing.stroke_preview_color", "drawing.pressure.active_pressure_curve_index",
        "drawing.pressure.last_raw_pressure", "video.compute_mode", "orivane.proportional_resize", "orivane.client_size",
        "connectivity.usb_enabled", "connectivity.direct_link_wifi_priority_enabled"}) {
    EXPECT_TRUE(isDefault(store(), keypath)) << keypath;
  }
  EXPECT_FALSE(contains(log.messages(), "Failed to reset")) << "every key of the real tree resets";
}

}  // namespace
}  // namespace app::runtime_system::tree_test
