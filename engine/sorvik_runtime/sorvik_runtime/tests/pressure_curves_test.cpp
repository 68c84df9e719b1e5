// Pressure curves: their JSON forms, the curve repository's default from the resource file with
// its built-in fallback, the pressure node, and the conversion of the legacy custom curve.
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app_profile_test_support.h"
#include "json_test_support.h"
#include "node_test_support.h"
#include "plist_builders.h"
#include "sorvik_runtime/sorvik_runtime/store/drawing/legacy_curve.h"
#include "sorvik_runtime/sorvik_runtime/store/drawing/pressure.h"

namespace sorvik_runtime::store {
namespace {

using drawing::pressure::PressureCurve;
using drawing::pressure::PressureCurveRepo;
using drawing::pressure::PressureSystem;
using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;
using testing::decode_failure;
using testing::decode_ok;
using testing::encode;
using types::Point;

// A resources folder of its own, holding one "PressureCurve.default.json" (or none).
class CurveFolder {
 public:
  // Process id and counter together make the folder name unique, both between test processes
  // running side by side and between several folders in one test. A null content leaves the folder
  // without a file, which is the missing-file case.
  explicit CurveFolder(const char* content) {
    dir_ = std::filesystem::temp_directory_path() /
           ("sorvik_curves_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a loader can open it.
    if (content) std::ofstream(dir_ / "PressureCurve.default.json") << content;
    ::setenv("SORVIK_RESOURCES", dir_.c_str(), 1);
  }
  // Removes the folder but leaves the environment variable pointing at it, so code that needs
  // resources afterwards has to set a folder first.
  ~CurveFolder() { std::filesystem::remove_all(dir_); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_;
};

// Compared byte for byte with the encoder's output, so the field order and the ".0" endings
// matter. The two curves differ in their label alone.
constexpr std::string_view kBuiltIn =
    R"([{"label":"sidebar/pencilStroke/pressureSoft","data_points":[{"x":0.0,"y":0.0},{"x":1.0,"y":1.0}]},)"
    R"({"label":"sidebar/pencilStroke/pressureHard","data_points":[{"x":0.0,"y":0.0},{"x":1.0,"y":1.0}]}])";

TEST(PressureCurveValues, FormsAndRejections) {
  EXPECT_EQ(encode(PressureCurve{}), R"({"label":null,"data_points":[{"x":0.0,"y":0.0},{"x":1.0,"y":1.0}]})");
  // A missing label becomes null, and an empty list of points stays empty; it is not replaced by
  // the default straight line.
  EXPECT_EQ(encode(decode_ok<PressureCurve>(R"({"data_points":[]})")), R"({"label":null,"data_points":[]})");
  // A curve may also come as an array, with its fields in the order label, data_points.
  EXPECT_EQ(decode_ok<PressureCurve>("[null,[]]"), (PressureCurve{std::nullopt, {}}));
  // Points may be arrays too, fields may come in either order, and an unknown field such as "x" is
  // skipped.
  EXPECT_EQ(decode_ok<PressureCurve>(R"({"data_points":[[0.5,0.25]],"label":"l","x":1})"),
            (PressureCurve{"l", {{0.5f, 0.25f}}}));
  const std::string text = R"([{"label":"a","data_points":[{"x":0.1,"y":0.3}]},{"label":null,"data_points":[]}])";
  EXPECT_EQ(encode(decode_ok<PressureCurveRepo>(text)), text);
  EXPECT_EQ(decode_ok<PressureCurveRepo>("[]"), PressureCurveRepo{});

  struct Case {
    std::string text;
    std::string failure;
  };
  // The full error texts are compared, so a change of wording in the decoder shows up here. A
  // curve needs its data_points, while the label may be left out.
  const Case curves[] = {
      {R"({"label":"a"})", "missing field `data_points`"},
      {R"({"label":"a","label":"b","data_points":[]})", "duplicate field `label`"},
      {"[null]", "invalid length 1, expected struct PressureCurve with 2 elements"},
      {"7", "invalid type: integer `7`, expected struct PressureCurve"},
      {R"({"label":1,"data_points":[]})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : curves) EXPECT_EQ(decode_failure<PressureCurve>(c.text), c.failure) << c.text;
  EXPECT_EQ(decode_failure<PressureCurveRepo>("{}"), "invalid type: map, expected a sequence");
  // One bad curve fails the whole list; the valid one before it is not kept.
  EXPECT_EQ(decode_failure<PressureCurveRepo>(R"([{"data_points":[]},{"label":"x"}])"), "missing field `data_points`");
}

TEST(PressureCurveDefaults, FromTheFileOrTheBuiltInCurves) {
  {
    CurveFolder none(nullptr);
    ScopedCapture capture(Level::Error);
    EXPECT_EQ(encode(PressureCurveRepo::default_value()), kBuiltIn);
    EXPECT_EQ(capture.count("Error loading PressureCurve.default.json: Error reading default file, defaulting to hard curves"),
              1u);
  }
  {
    // A file that exists but is cut off ends in the same built-in curves as a missing one, with a
    // different reason in the log line.
    CurveFolder broken("[{");
    ScopedCapture capture(Level::Error);
    EXPECT_EQ(encode(PressureCurveRepo::default_value()), kBuiltIn);
    const auto errors = testing::messages_at(capture, Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    // Just the beginning is compared, which leaves the rest of the parser's message free.
    EXPECT_TRUE(errors[0].starts_with("Error loading PressureCurve.default.json: Invalid JSON: EOF while parsing"))
        << errors[0];
  }
  {
    // An empty list is a valid file and not a failure: the result has no curves, the built-in ones
    // don't step in, and even at Trace nothing is logged.
    CurveFolder empty("[]");
    ScopedCapture capture(Level::Trace);
    EXPECT_EQ(PressureCurveRepo::default_value(), PressureCurveRepo{});
    EXPECT_TRUE(capture.records().empty());
  }
  {
    // The number of curves comes from the file and is not tied to the two built-in ones.
    CurveFolder three(R"([{"data_points":[]},{"data_points":[]},{"label":"z","data_points":[{"x":1,"y":0}]}])");
    EXPECT_EQ(PressureCurveRepo::default_value().curves.size(), 3u);
  }
  // The shipped file reads.
  testing::use_shipped_resources();
  // A failed load would also return curves, the built-in ones, so the check for a non-empty list
  // can't prove much alone. The empty capture shows that the shipped file itself was read.
  ScopedCapture capture(Level::Error);
  EXPECT_FALSE(PressureCurveRepo::default_value().curves.empty());
  EXPECT_TRUE(capture.records().empty());
}

TEST(PressureNode, FreshStoreResetAndTheFileReadEachTime) {
  // No resource file at first, so the reset below has to store the built-in curves as the
  // repository's value.
  CurveFolder none(nullptr);
  auto store = testing::memory_store();
  auto n = PressureSystem::new_uninit(store.share(), "drawing.pressure");
  ScopedCapture capture(Level::Error);
  n.reset(0);
  // The frame's reset computes a default once for its record and its value: one read, one line.
  EXPECT_EQ(capture.count("Error loading PressureCurve.default.json: Error reading default file, defaulting to hard curves"),
            1u);
  const std::pair<const char*, std::string> fresh[] = {
      {"smoothing_enabled", "true"}, {"smoothing_factor", "0.9"}, {"pressure_curve_repository", std::string(kBuiltIn)},
      {"active_pressure_curve_index", "0"},
      {"custom_pressure_curve", R"({"label":null,"data_points":[{"x":0.0,"y":0.0},{"x":1.0,"y":1.0}]})"}};
  for (const auto& [key, text] : fresh) {
    EXPECT_EQ(testing::raw(store, std::string("drawing.pressure.") + key, node::StorageKind::Persistent), text) << key;
  }
  EXPECT_EQ(testing::raw(store, "drawing.pressure.last_raw_pressure", node::StorageKind::Temporary), "0.0");
  EXPECT_EQ(testing::raw(store, "drawing.pressure.last_smoothed_pressure", node::StorageKind::Temporary), "0.0");
  EXPECT_EQ(n.smoothing_factor(), 0.9f);

  // A user's curve survives a non-forced reset; the index -1 selects it.
  n.set_custom_pressure_curve(PressureCurve{std::nullopt, {{0, 0}, {0.5f, 0.8f}, {1, 1}}});
  n.set_active_pressure_curve_index(-1);
  n.set_last_raw_pressure(0.7f);
  // Changes the default while the node is in use: from here on the file holds an empty list.
  CurveFolder empty("[]");
  n.reset(0);
  EXPECT_EQ(n.custom_pressure_curve().data_points.size(), 3u);
  EXPECT_EQ(n.active_pressure_curve_index(), -1);
  // The last pressure is Temporary and goes back to 0 at a plain reset, unlike the custom curve
  // and the index.
  EXPECT_EQ(n.last_raw_pressure(), 0.0f);
  EXPECT_EQ(n.pressure_curve_repository().curves.size(), 2u);  // stored earlier, kept
  // The record of the default follows the new file although the stored value is kept, so after
  // this reset the two differ: "[]" here against two curves in the value.
  EXPECT_EQ(testing::raw(store, "__def__drawing.pressure.pressure_curve_repository", node::StorageKind::Persistent), "[]");
  // The forced reset replaces the stored values with the current defaults, which for the
  // repository is now the empty list.
  n.reset(1);
  EXPECT_EQ(n.pressure_curve_repository(), PressureCurveRepo{});
  EXPECT_EQ(n.custom_pressure_curve(), PressureCurve{});
  for (auto origin : {node::Origin::Client, node::Origin::Server, node::Origin::Either}) {
    EXPECT_TRUE(n.synced_keys(origin).empty());
  }
}

// --- the legacy custom curve ---

using testing::plist::Plist;

// Ownership moves inwards: the array takes over the points and the dictionary the array, so the
// returned handle frees the whole tree. Callers must not free the points or put one node into two
// curves.
Plist curve_with(std::initializer_list<plist_t> points) {
  plist_t a = plist_new_array();
  for (auto p : points) plist_array_append_item(a, p);
  plist_t d = plist_new_dict();
  plist_dict_set_item(d, "dataPoints", a);
  return Plist(d);
}

TEST(LegacyPressureCurve, PointTexts) {
  using drawing::legacy_curve::parse_apple_point_str;
  EXPECT_EQ(parse_apple_point_str("{0.5, 0.25}"), (Point{0.5f, 0.25f}));
  // Numbers after the second are ignored.
  EXPECT_EQ(parse_apple_point_str("{1,2,3}"), (Point{1, 2}));
  EXPECT_EQ(parse_apple_point_str("[ 1 ,\t-2e1 ]"), (Point{1, -20}));  // brackets are not checked
  // A part that is no number counts as 0 and doesn't fail the text; the empty second part below
  // gives 0 in the same way.
  EXPECT_EQ(parse_apple_point_str("{x, 2}"), (Point{0, 2}));
  EXPECT_EQ(parse_apple_point_str("{+3, }"), (Point{3, 0}));
  // No point comes out when there is no second part, or when a two-byte character stands at either
  // end. That literal is split in two because the digit 1 would otherwise be read as part of the
  // hex escape.
  for (const char* none : {"{1}", "", "{", "\xC3\xA9" "1, 2}", "{1, 2\xC3\xA9"}) {
    EXPECT_FALSE(parse_apple_point_str(none).has_value()) << none;
  }
}

TEST(LegacyPressureCurve, Conversion) {
  using drawing::legacy_curve::process_pressure_curve;
  auto strings = curve_with({plist_new_string("{0, 0}"), plist_new_string("{0.5, 0.25}"), plist_new_string("{1, 1}")});
  EXPECT_EQ(process_pressure_curve(strings.get()), (PressureCurve{std::nullopt, {{0, 0}, {0.5f, 0.25f}, {1, 1}}}));

  const char bytes[] = "ab";
  // Data points are filled in by position: the first becomes (0, 0) and the second (1, 1), both
  // without a warning. The fourth has no such substitute, so it becomes (0, 0) with the one
  // warning counted below.
  auto archived = curve_with({plist_new_data(bytes, 2), plist_new_data(bytes, 2), plist_new_string("{0.5, 0.6}"),
                              plist_new_data(bytes, 2)});
  ScopedCapture capture(Level::Warn);
  EXPECT_EQ(process_pressure_curve(archived.get()),
            (PressureCurve{std::nullopt, {{0, 0}, {1, 1}, {0.5f, 0.6f}, {0, 0}}}));
  EXPECT_EQ(capture.count("Unexpected type for custom curve point: Data(2 bytes)"), 1u);

  // An integer in first place also gives (0, 0), but with a warning, unlike data in that place.
  auto number = curve_with({plist_new_uint(7)});
  EXPECT_EQ(process_pressure_curve(number.get()), (PressureCurve{std::nullopt, {{0, 0}}}));
  EXPECT_EQ(capture.count("Unexpected type for custom curve point: Integer(7)"), 1u);

  // A text that can't be parsed keeps its place as (0, 0), so the number of points doesn't change.
  auto unparsable = curve_with({plist_new_string("{1}")});
  EXPECT_EQ(process_pressure_curve(unparsable.get()), (PressureCurve{std::nullopt, {{0, 0}}}));
  EXPECT_EQ(capture.count("Failed to parse point: {1}"), 1u);

  // An empty array still gives a curve, one without points; a missing or wrongly typed
  // "dataPoints" below gives no curve at all.
  auto empty = curve_with({});
  EXPECT_EQ(process_pressure_curve(empty.get()), (PressureCurve{std::nullopt, {}}));

  Plist no_points(plist_new_dict());
  Plist not_array(plist_new_dict());
  plist_dict_set_item(not_array.get(), "dataPoints", plist_new_string("{0, 0}"));
  EXPECT_FALSE(process_pressure_curve(no_points.get()).has_value());
  EXPECT_FALSE(process_pressure_curve(not_array.get()).has_value());
}

}  // namespace
}  // namespace sorvik_runtime::store
