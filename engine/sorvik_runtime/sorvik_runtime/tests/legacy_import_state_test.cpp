// The one-time import of the legacy state file into a fresh main tree: one table row per legacy
// key rule, each run from a binary and an XML file that the test writes with libplist; what lands
// in the tree (and that nothing else changes), the log lines, and the failures of the whole file.
#include <gtest/gtest.h>

#include <plist/plist.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "plist_builders.h"
#include "node_test_support.h"
#include "sorvik_runtime/kv_db/kv.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_runtime/store/legacy_importer.h"
#include "sorvik_utils/log.h"
#include "tessa_identity/app_identity.h"
#include "tessa_identity/app_info.h"

namespace sorvik_runtime::store {
namespace {

using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;

using testing::plist::Plist;

using namespace testing::plist;

// {"G": {section: {key: value}}}
plist_t file_with(const char* section, const char* key, plist_t value) {
  // Only one section with one key is present, so a change seen after the import can be traced to
  // that key.
  return dict({{"G", dict({{section, dict({{key, value}})}})}});
}


// Owns a folder for the files of one test. Paths returned by write() are valid only while the
// object lives, since the destructor removes the folder with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the XXXXXX inside the string itself, so the pattern must be writable and
    // not a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "legacy_import_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    const auto p = path_ / name;
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file when the path is returned. Writing the same name again replaces the old content.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Gives expected values the text that the database's own encoder produces, so that rows with
// floats or records need no handwritten JSON. The result is dereferenced unchecked, so it is meant
// for values that encode.
template <typename T>
std::string json_of(const T& value) {
  return *kv_db::KvDb::encode(value);
}

// The persistent and the temporary database, each as keypath -> value.
std::array<sorvik_utils::json::Object, 2> both_dumps(const GlobalState& root) {
  // The lambda returns by value, so the object is copied out before the decoded temporary it
  // belongs to is destroyed.
  auto entries = [&](node::StorageKind kind) {
    return *sorvik_utils::json::decode_from<sorvik_utils::json::Value>(testing::dump(root.store, kind))->as_object();
  };
  // Index 0 is the persistent database and index 1 the temporary one. changed_keys pairs the two
  // dumps by this index.
  return {entries(node::StorageKind::Persistent), entries(node::StorageKind::Temporary)};
}

// The keypaths whose stored text differs between two dumps.
std::set<std::string> changed_keys(const std::array<sorvik_utils::json::Object, 2>& before,
                                   const std::array<sorvik_utils::json::Object, 2>& after) {
  // Keypaths from both databases go into one set, so the result does not tell which database
  // changed. From {a:1, b:2} to {b:3, c:4} the first loop finds b and c and the second finds a.
  std::set<std::string> out;
  for (std::size_t kind = 0; kind < 2; ++kind) {
    for (const auto& [k, v] : after[kind]) {
      // A keypath counts when it is new or when its value differs; writing the same value again
      // leaves no trace here.
      const auto was = before[kind].find(k);
      if (was == before[kind].end() || was->second != v) out.insert(k);
    }
    // Removed keypaths are not in the later dump, so they need this second pass over the earlier
    // one.
    for (const auto& [k, v] : before[kind]) {
      if (!after[kind].contains(k)) out.insert(k);
    }
  }
  return out;
}

// Looks for one record with exactly this level and text. Neither its place among the records nor
// how often it occurs is checked.
bool logged(const ScopedCapture& capture, Level level, const std::string& message) {
  for (const auto& r : capture.records()) {
    if (r.level == level && r.message == message) return true;
  }
  return false;
}

// One legacy file and its full effect on the tree. `writes` is exhaustive, as a changed keypath
// that is not listed fails the row. `logs` is exhaustive only for Error and Warn; lines at other
// levels may go unlisted.
struct RowCase {
  std::string name;
  // Called once per encoding, so it must build a new tree each time.
  std::function<plist_t()> file;
  std::vector<std::pair<std::string, std::string>> writes;  // keypath, stored JSON afterwards
  std::vector<std::pair<Level, std::string>> logs;           // lines that must be among those logged
};

// The rows are grouped by section. Empty `writes` means that the value is refused and the tree
// stays as it was; empty `logs` beside it means that the refusal raises no Error or Warn. Kinds
// are not coerced: the text "NO" is no Boolean, and the integer 3 is not accepted where a real is
// expected.
std::vector<RowCase> row_cases() {
  using types::Point;
  using types::Rect;
  // Printed as digits, since std::to_string promotes the byte to int. The position rows take the
  // low byte first and then test it against 30, which is 2+4+8+16: 286 is 256+30 and passes as 30,
  // -2 becomes 254 and fails, and 31 and 1 fail because bit 1 is not in the mask.
  // sidebarAccessMode has the mask 3, so 4 fails.
  const auto bits = [](std::uint8_t b) { return std::to_string(b); };
  // Points are read leniently: an unreadable number counts as 0, so "{x, 20}" gives (0, 20), and
  // numbers after the second are ignored. With fewer than two parts nothing is written, and no
  // error is logged.
  const auto point = [&](float x, float y) { return json_of(Point{x, y}); };
  // Sizes and frames are stricter than points: too few numbers log an Error that quotes the text,
  // whereas "{10}" as a ring centre is skipped without one. Braces in a frame are optional, so
  // "0,0,10,20" reads as well. Reals are stored as 32-bit floats, and 1e300, which is beyond that
  // range, is skipped with a Warn line instead of being stored as infinity.
  return {
      // workspace
      {"vexaSettingsEnabled", [] { return file_with("workspace", "vexaSettingsEnabled", boolean(true)); },
       {{"workspace.vexa_settings_enabled", "true"}}, {}},
      {"ringCenterPoint", [] { return file_with("workspace", "ringCenterPoint", str("{10, 20}")); },
       {{"workspace.ring_center_point", point(10, 20)}}, {}},
      {"ringCenterPoint one number", [] { return file_with("workspace", "ringCenterPoint", str("{10}")); }, {}, {}},
      {"ringCenterPoint unreadable x", [] { return file_with("workspace", "ringCenterPoint", str("{x, 20}")); },
       {{"workspace.ring_center_point", point(0, 20)}}, {}},
      {"ringCenterPoint three numbers", [] { return file_with("workspace", "ringCenterPoint", str("{1, 2, 3}")); },
       {{"workspace.ring_center_point", point(1, 2)}}, {}},
      {"ringCenterPoint empty", [] { return file_with("workspace", "ringCenterPoint", str("")); }, {}, {}},
      {"ringCenterPoint one character", [] { return file_with("workspace", "ringCenterPoint", str("{")); }, {}, {}},
      {"ringCenterPoint not text", [] { return file_with("workspace", "ringCenterPoint", arr({real(1), real(2)})); }, {}, {}},
      {"sidebarHidden", [] { return file_with("workspace", "sidebarHidden", boolean(false)); },
       {{"workspace.sidebar_hidden", "false"}}, {}},
      {"sidebarHidden as text is not coerced", [] { return file_with("workspace", "sidebarHidden", str("NO")); }, {}, {}},
      {"optionsKeysHidden", [] { return file_with("workspace", "optionsKeysHidden", boolean(false)); },
       {{"workspace.options_keys_hidden", "false"}}, {}},
      {"useTranslucentSidebar", [] { return file_with("workspace", "useTranslucentSidebar", boolean(false)); },
       {{"workspace.use_translucent_sidebar", "false"}}, {}},
      {"sidebarPosition all four", [] { return file_with("workspace", "sidebarPosition", integer(30)); },
       {{"workspace.sidebar_position", bits(30)}}, {}},
      {"sidebarPosition 31", [] { return file_with("workspace", "sidebarPosition", integer(31)); }, {},
       {{Level::Error, "Failed to get sidebarPosition: InvalidBits { bits: 31, valid: 30 }"}}},
      {"sidebarPosition 1", [] { return file_with("workspace", "sidebarPosition", integer(1)); }, {},
       {{Level::Error, "Failed to get sidebarPosition: InvalidBits { bits: 1, valid: 30 }"}}},
      {"sidebarPosition 286 keeps its low byte", [] { return file_with("workspace", "sidebarPosition", integer(286)); },
       {{"workspace.sidebar_position", bits(30)}}, {}},
      {"sidebarPosition -2", [] { return file_with("workspace", "sidebarPosition", integer(-2)); }, {},
       {{Level::Error, "Failed to get sidebarPosition: InvalidBits { bits: 254, valid: 30 }"}}},
      {"sidebarPosition real", [] { return file_with("workspace", "sidebarPosition", real(2.0)); }, {}, {}},
      {"optionsKeysPosition", [] { return file_with("workspace", "optionsKeysPosition", integer(4)); },
       {{"workspace.options_keys_position", bits(4)}}, {}},
      {"optionsKeysPosition bad bits", [] { return file_with("workspace", "optionsKeysPosition", integer(3)); }, {},
       {{Level::Error, "Failed to get optionsKeysPosition: InvalidBits { bits: 3, valid: 30 }"}}},
      {"sidebarAccessMode 3", [] { return file_with("workspace", "sidebarAccessMode", integer(3)); },
       {{"workspace.sidebar_access_mode", bits(3)}}, {}},
      {"sidebarAccessMode 4", [] { return file_with("workspace", "sidebarAccessMode", integer(4)); }, {},
       {{Level::Error, "Failed to get sidebarAccessMode: InvalidBits { bits: 4, valid: 3 }"}}},
      {"workspace not a dictionary", [] { return dict({{"G", dict({{"workspace", arr({})}})}}); }, {},
       {{Level::Error, "Invalid value for g.workspace: Array(0 elements)"}}},
      // drawing
      {"strokePreviewEnabled", [] { return file_with("drawing", "strokePreviewEnabled", boolean(false)); },
       {{"drawing.stroke_preview_enabled", "false"}}, {{Level::Trace, "Importing drawing.strokePreviewEnabled: false"}}},
      {"strokePreviewLength", [] { return file_with("drawing", "strokePreviewLength", real(3.3)); },
       {{"drawing.stroke_preview_length", json_of(3.3f)}}, {{Level::Trace, "Importing drawing.strokePreviewLength: 3.3"}}},
      {"strokePreviewLength integer", [] { return file_with("drawing", "strokePreviewLength", integer(3)); }, {}, {}},
      {"strokePreviewLength beyond a float", [] { return file_with("drawing", "strokePreviewLength", real(1e300)); }, {},
       {{Level::Warn, "Skipping drawing.strokePreviewLength: 1e+300 does not fit a 32-bit float"}}},
      {"strokePreviewColor", [] { return file_with("drawing", "strokePreviewColor", str("00FF00")); },
       {{"drawing.stroke_preview_color", "\"00FF00\""}}, {{Level::Trace, "Importing drawing.strokePreviewColor: 00FF00"}}},
      {"hideCursorEnabled", [] { return file_with("drawing", "hideCursorEnabled", boolean(false)); },
       {{"drawing.hide_cursor_enabled", "false"}}, {{Level::Trace, "Importing drawing.hideCursorEnabled: false"}}},
      {"fingerPenDownDelayTimeInterval", [] { return file_with("drawing", "fingerPenDownDelayTimeInterval", real(0.25)); },
       {{"drawing.finger_pen_down_delay_time_interval", json_of(0.25f)}},
       {{Level::Trace, "Importing drawing.fingerPenDownDelayTimeInterval: 0.25"}}},
      {"pressure",
       [] {
         // 4294967297 is 2^32 + 1, so its low 32 bits give the stored index 1, while the trace
         // line still shows the number from the file. The next row shows that -1 keeps its sign.
         return file_with("drawing", "pressure",
                          dict({{"smoothingEnabled", boolean(false)},
                                {"smoothingFactor", real(0.5)},
                                {"activePressureCurveIndex", integer(4294967297)}}));
       },
       {{"drawing.pressure.smoothing_enabled", "false"},
        {"drawing.pressure.smoothing_factor", json_of(0.5f)},
        {"drawing.pressure.active_pressure_curve_index", "1"}},
       {{Level::Trace, "Importing drawing.pressure.smoothingEnabled: false"},
        {Level::Trace, "Importing drawing.pressure.smoothingFactor: 0.5"},
        {Level::Trace, "Importing drawing.pressure.activePressureCurveIndex: 4294967297"}}},
      {"activePressureCurveIndex -1",
       [] { return file_with("drawing", "pressure", dict({{"activePressureCurveIndex", integer(-1)}})); },
       {{"drawing.pressure.active_pressure_curve_index", "-1"}}, {}},
      {"customPressureCurve",
       [] {
         // A data value stands for a default that depends on its position: the first point becomes
         // (0, 0) and the second (1, 1). The third is given as text and is read from it.
         return file_with("drawing", "pressure",
                          dict({{"customPressureCurve", dict({{"dataPoints", arr({data(), data(), str("{0.5, 0.7}")})}})}}));
       },
       {{"drawing.pressure.custom_pressure_curve",
         json_of(drawing::pressure::PressureCurve{std::nullopt, {{0, 0}, {1, 1}, {0.5f, 0.7f}}})}},
       {{Level::Trace, "Importing drawing.pressure.customPressureCurve: Dictionary(1 entries)"}}},
      {"customPressureCurve odd points",
       [] {
         // Points that cannot be read keep their place as (0, 0), so four entries give four
         // points. The bad text at position 0 warns; the data at position 1 is the default (1, 1)
         // and does not; data at position 2 has no default and warns, as does the integer at
         // position 3. An empty list is still written as an empty curve, but a curve with no
         // `dataPoints` writes nothing.
         return file_with("drawing", "pressure",
                          dict({{"customPressureCurve", dict({{"dataPoints", arr({str("{bad"), data(), data(), integer(1)})}})}}));
       },
       {{"drawing.pressure.custom_pressure_curve",
         json_of(drawing::pressure::PressureCurve{std::nullopt, {{0, 0}, {1, 1}, {0, 0}, {0, 0}}})}},
       {{Level::Warn, "Failed to parse point: {bad"},
        {Level::Warn, "Unexpected type for custom curve point: Data(1 bytes)"},
        {Level::Warn, "Unexpected type for custom curve point: Integer(1)"}}},
      {"customPressureCurve empty",
       [] { return file_with("drawing", "pressure", dict({{"customPressureCurve", dict({{"dataPoints", arr({})}})}})); },
       {{"drawing.pressure.custom_pressure_curve", json_of(drawing::pressure::PressureCurve{std::nullopt, {}})}}, {}},
      {"customPressureCurve without points",
       [] { return file_with("drawing", "pressure", dict({{"customPressureCurve", dict({})}})); }, {},
       {{Level::Warn, "Failed to process custom curve"}}},
      {"pressure not a dictionary", [] { return file_with("drawing", "pressure", str("x")); }, {}, {}},
      {"drawing not a dictionary", [] { return dict({{"G", dict({{"drawing", str("x")}})}}); }, {},
       {{Level::Error, "Invalid value for g.drawing: String(\"x\")"}}},
      // keyboard
      {"keyboard",
       [] {
         // The reals are narrowed to 32-bit floats on storage, so the expected JSON is made from
         // 0.05f and not from the double 0.05. The trace lines still read 0.05.
         return dict({{"G", dict({{"keyboard", dict({{"keyRepeatDelay", real(0.5)},
                                                     {"keyRepeatInterval", real(0.05)},
                                                     {"displayFunctionKeys", boolean(true)}})}})}});
       },
       {{"keyboard.key_repeat_delay", json_of(0.5f)},
        {"keyboard.key_repeat_interval", json_of(0.05f)},
        {"keyboard.display_function_keys", "true"}},
       {{Level::Trace, "Importing keyboard.keyRepeatDelay: 0.5"},
        {Level::Trace, "Importing keyboard.keyRepeatInterval: 0.05"},
        {Level::Trace, "Importing keyboard.displayFunctionKeys: true"}}},
      {"keyboard not a dictionary", [] { return dict({{"G", dict({{"keyboard", integer(7)}})}}); }, {},
       {{Level::Error, "Invalid value for g.keyboard: Integer(7)"}}},
      // orivane
      {"screenIdentifier", [] { return file_with("orivane", "screenIdentifier", str("37D8832A")); },
       {{"orivane.screen_identifier", json_of(orivane::ScreenIdentifier{"37D8832A"})}}, {}},
      {"selectedFrame", [] { return file_with("orivane", "selectedFrame", str("{{0, 0}, {1024, 768}}")); },
       {{"orivane.selected_frame", json_of(Rect{0, 0, 1024, 768})}}, {}},
      {"selectedFrame without braces", [] { return file_with("orivane", "selectedFrame", str("0,0,10,20")); },
       {{"orivane.selected_frame", json_of(Rect{0, 0, 10, 20})}}, {}},
      {"selectedFrame three numbers", [] { return file_with("orivane", "selectedFrame", str("{{0, 0}, {1024}}")); }, {},
       {{Level::Error, "Failed to import orivane.selectedFrame: {{0, 0}, {1024}}"}}},
      {"clientSize", [] { return file_with("orivane", "clientSize", str("{1024, 768}")); },
       {{"orivane.client_size", json_of(types::Size{1024, 768})}}, {}},
      {"clientSize one number", [] { return file_with("orivane", "clientSize", str("{1024}")); }, {},
       {{Level::Error, "Failed to import orivane.clientSize: {1024}"}}},
      {"proportionalResize", [] { return file_with("orivane", "proportionalResize", boolean(false)); },
       {{"orivane.proportional_resize", "false"}}, {}},
      {"orivane not a dictionary", [] { return dict({{"G", dict({{"orivane", boolean(true)}})}}); }, {},
       {{Level::Error, "Invalid value for g.orivane: Boolean(true)"}}},
      // connectivity
      {"connectivity switches",
       [] {
         // The four switches are copied as Booleans. The link type in the rows after this one is
         // cut to its low byte before it is checked: 258 is 256+2 and is stored as 2, and -1
         // becomes 255, which is refused. Unlike a bad sidebar position, a refused link type logs
         // no Error or Warn.
         return dict({{"G", dict({{"connectivity", dict({{"wifiEnabled", boolean(false)},
                                                         {"usbEnabled", boolean(false)},
                                                         {"officeMode", boolean(true)},
                                                         {"showManualWifiButton", boolean(true)}})}})}});
       },
       {{"connectivity.wifi_enabled", "false"},
        {"connectivity.usb_enabled", "false"},
        {"connectivity.office_mode", "true"},
        {"connectivity.show_manual_wifi_button", "true"}},
       {}},
      {"allowedDataLinkType 4", [] { return file_with("connectivity", "allowedDataLinkType", integer(4)); },
       {{"connectivity.allowed_data_link_type", "4"}}, {}},
      {"allowedDataLinkType 258", [] { return file_with("connectivity", "allowedDataLinkType", integer(258)); },
       {{"connectivity.allowed_data_link_type", "2"}}, {}},
      {"allowedDataLinkType 5", [] { return file_with("connectivity", "allowedDataLinkType", integer(5)); }, {}, {}},
      {"allowedDataLinkType -1", [] { return file_with("connectivity", "allowedDataLinkType", integer(-1)); }, {}, {}},
      {"connectivity not a dictionary", [] { return dict({{"G", dict({{"connectivity", data()}})}}); }, {},
       {{Level::Error, "Invalid value for g.connectivity: Data(1 bytes)"}}},
      // gesture
      {"gesture dictionary", [] { return dict({{"G", dict({{"gesture", dict({})}})}}); }, {},
       {{Level::Warn, "legacy StateSync had gesture info (Dictionary(0 entries)), dropping it..."}}},
      {"gesture integer", [] { return dict({{"G", dict({{"gesture", integer(3)}})}}); }, {},
       {{Level::Warn, "legacy StateSync had gesture info (Integer(3)), dropping it..."}}},
      // video
      {"video",
       [] {
         // The throughput keeps its low 32 bits, so 2^32 + 1 is stored as 1. The enumerated values
         // are checked instead: codec version 2 and compute mode 3 pass, while the rows below show
         // 3 and 4 being dropped with no Error or Warn.
         return dict({{"G", dict({{"video", dict({{"useRetinaResolution", boolean(false)},
                                                  {"useColorSync", boolean(false)},
                                                  {"codecEngineVersion", integer(2)},
                                                  {"computeMode", integer(3)},
                                                  {"rateControlMode", integer(3)},
                                                  {"manualRateControlMeteredThroughput", integer(4294967297)}})}})}});
       },
       {{"video.use_retina_resolution", "false"},
        {"video.use_color_sync", "false"},
        {"video.codec_engine_version", "2"},
        {"video.compute_mode", "3"},
        {"video.rate_control_mode", "3"},
        {"video.manual_rate_control_metered_throughput", "1"}},
       {}},
      {"codecEngineVersion 3", [] { return file_with("video", "codecEngineVersion", integer(3)); }, {}, {}},
      {"computeMode 4", [] { return file_with("video", "computeMode", integer(4)); }, {}, {}},
      {"video not a dictionary", [] { return dict({{"G", dict({{"video", arr({integer(1)})}})}}); }, {},
       {{Level::Error, "Invalid value for g.video: Array(1 elements)"}}},
      // the file as a whole
      {"G without sections", [] { return dict({{"G", dict({{"Workspace", dict({{"sidebarHidden", boolean(false)}})}})}}); },
       {}, {}},
      {"a bad section does not stop the next",
       [] {
         // The invalid drawing section is reported and skipped, and the video section is still
         // imported. A section of the wrong kind costs only itself and the import as a whole
         // succeeds, unlike a file without `G`.
         return dict({{"G", dict({{"drawing", str("x")}, {"video", dict({{"useColorSync", boolean(false)}})}})}});
       },
       {{"video.use_color_sync", "false"}}, {{Level::Error, "Invalid value for g.drawing: String(\"x\")"}}},
  };
}

// Runs each row once per encoding and checks in both directions: what the row lists must be there,
// and what it does not list must not have happened.
TEST(LegacyImportState, EachRowOfTheKeyTable) {
  testing::use_resources("resources_empty");
  TempDir dir;
  for (const auto& c : row_cases()) {
    for (Encoding encoding : {Encoding::Binary, Encoding::Xml}) {
      const std::string label = c.name + (encoding == Encoding::Binary ? " (binary)" : " (XML)");
      Plist file(c.file());
      const auto path = dir.write("QXRuntimeStorage.plist", encode(file.get(), encoding));
      // A new tree for each run, so that values imported by an earlier row or encoding cannot hide
      // a failure in this one.
      auto root = GlobalState::temporary();
      ASSERT_TRUE(root.has_value()) << label;
      // Taken after the tree is set up, so that entries written during its creation do not count
      // as changes made by the import.
      const auto before = both_dumps(*root);
      // Capturing starts after the first dump, so the records belong to the import and to the
      // checks that follow it.
      ScopedCapture capture(Level::Trace);
      auto imported = legacy_importer::import_legacy_statesync_storage(path, *root);
      ASSERT_TRUE(imported.has_value()) << label << ": " << imported.error().debug();

      std::set<std::string> expected_changes;
      for (const auto& [keypath, json] : c.writes) {
        // The value is compared directly, not through the list of changes, so a row whose imported
        // value equals the one already stored can pass as well.
        EXPECT_EQ(testing::raw(root->store, keypath, node::StorageKind::Persistent), json) << label << " " << keypath;
        expected_changes.insert(keypath);
      }
      // Covers both databases, so a stray write to the temporary one is caught too.
      for (const auto& k : changed_keys(before, both_dumps(*root))) {
        EXPECT_TRUE(expected_changes.contains(k)) << label << ": unexpected change of " << k;
      }
      for (const auto& [level, message] : c.logs) {
        EXPECT_TRUE(logged(capture, level, message)) << label << ": missing log line " << message;
      }
      // Only the rows that say so log at Error or Warn.
      for (const auto& r : capture.records()) {
        if (r.level != Level::Error && r.level != Level::Warn) continue;
        bool listed = false;
        // A warning has to match a listed line in both level and text; the right text at another
        // level still counts as unlisted.
        for (const auto& [level, message] : c.logs) listed = listed || (level == r.level && message == r.message);
        EXPECT_TRUE(listed) << label << ": unlisted line " << r.message;
      }
    }
  }
}

TEST(LegacyImportState, TheOldTextFormIsReadToo) {
  testing::use_resources("resources_empty");
  TempDir dir;
  // The size is quoted because of its braces and comma, while the colour can stand bare: 00FFAA is
  // read as text and not as a number.
  const auto path = dir.write("QXRuntimeStorage.plist",
                              "{ G = { orivane = { clientSize = \"{800, 600}\"; proportionalResize = NO; };\n"
                              "        drawing = { strokePreviewColor = 00FFAA; }; }; }");
  auto root = GlobalState::temporary();
  ASSERT_TRUE(root.has_value());
  ASSERT_TRUE(legacy_importer::import_legacy_statesync_storage(path, *root).has_value());
  EXPECT_EQ(root->orivane.client_size(), (types::Size{800, 600}));
  EXPECT_EQ(root->drawing.stroke_preview_color(), "00FFAA");
  EXPECT_TRUE(root->orivane.proportional_resize());  // the text NO is no Boolean
}

TEST(LegacyImportState, FilesThatDoNotReadChangeNothing) {
  testing::use_resources("resources_empty");
  TempDir dir;
  // The section is valid but sits at the root and not under `G`. The file therefore fails as a
  // whole, and `sidebarHidden` is not picked up from there.
  Plist no_g(dict({{"workspace", dict({{"sidebarHidden", boolean(false)}})}}));
  struct Case {
    std::string name;
    std::filesystem::path path;
    // The same error in two forms: `debug` shows the nested kinds, as in Plist(MissingField("G")),
    // and `display` gives the sentence that starts with "Error parsing plist: ".
    std::string debug;
    std::string display;
  };
  // The files are written while the table is being built, so the folder has to exist before it and
  // outlive the loop.
  const std::vector<Case> cases{
      {"missing file", dir.path() / "absent.plist", "Plist(Io(\"No such file or directory (os error 2)\"))",
       "Error parsing plist: I/O error: No such file or directory (os error 2)"},
      {"no G", dir.write("no_g.plist", encode(no_g.get(), Encoding::Binary)), "Plist(MissingField(\"G\"))",
       "Error parsing plist: missing field `G`"},
      {"not a property list", dir.write("junk.plist", "\x01\x02 junk"),
       "Plist(Malformed(\"unexpected character at byte 0\"))",
       "Error parsing plist: malformed property list: unexpected character at byte 0"},
  };
  for (const auto& c : cases) {
    auto root = GlobalState::temporary();
    ASSERT_TRUE(root.has_value());
    const auto before = both_dumps(*root);
    auto imported = legacy_importer::import_legacy_statesync_storage(c.path, *root);
    ASSERT_FALSE(imported.has_value()) << c.name;
    EXPECT_EQ(imported.error().debug(), c.debug) << c.name;
    EXPECT_EQ(imported.error().display(), c.display) << c.name;
    // The root is read before anything is written, so a failure here leaves both databases as they
    // were, with no partial import.
    EXPECT_TRUE(changed_keys(before, both_dumps(*root)).empty()) << c.name;
  }
}

// --- the Mac application profiles ---

using workspace::app_profiles::AppProfile;
using workspace::app_profiles::ProfileRepo;
using workspace::app_profiles::model::v3::AppShortcut;

plist_t shortcut(const char* label, const char* keys) { return dict({{"label", str(label)}, {"keys", str(keys)}}); }

// Takes the profiles dictionary and nests it at G.workspace.appProfileRepository.profiles, where
// the importer looks for it.
plist_t with_profiles(plist_t profiles) {
  return dict({{"G", dict({{"workspace", dict({{"appProfileRepository", dict({{"profiles", profiles}})}})}})}});
}

// Legacy profiles are merged into the stored map by identifier. A data entry in a sidebar list
// means "the default at this position", taken from the preset with the same identifier, or from
// the built-in Mac profile when there is no such preset.
TEST(LegacyImportState, MacProfiles) {
  // These tests need resources that ship presets; with the empty ones the checks on app.kept and
  // app.three would have nothing to compare with.
  testing::use_resources("legacy/resources");
  const AppProfile built_in = AppProfile::default_profile_for_product(workspace::Platform::Mac);
  const AppShortcut a{"A", {{"a"}}};
  const AppShortcut b{"B", {{"⌘", "b"}}};
  const AppShortcut tap{"Tap", {{"t"}}};
  TempDir dir;
  for (Encoding encoding : {Encoding::Binary, Encoding::Xml}) {
    // app.three and app.one have the same sidebar list but different presets, so their results
    // differ at position 1. The integer `keys` in the three-finger shortcut cannot be converted,
    // so that member stays at its default without failing the profile. app.notaps has no
    // `sidebarShortcuts`, which a legacy profile requires.
    Plist file(with_profiles(dict({
        {"app.three", dict({{"sidebarShortcuts", arr({shortcut("A", "a"), data(), shortcut("B", "⌘b")})},
                            {"twoFingerTapShortcut", shortcut("Tap", "t")},
                            {"threeFingerTapShortcut", dict({{"label", str("x")}, {"keys", integer(1)}})}})},
        {"app.one", dict({{"sidebarShortcuts", arr({shortcut("A", "a"), data(), shortcut("B", "⌘b")})}})},
        {"app.data", data()},
        {"app.notaps", dict({{"twoFingerTapShortcut", shortcut("Tap", "t")}})},
        {"app.string", str("x")},
        {"app.new", dict({{"sidebarShortcuts", arr({data()})}})},
    })));
    const auto path = dir.write("QXRuntimeStorage.plist", encode(file.get(), encoding));
    auto root = GlobalState::temporary();
    ASSERT_TRUE(root.has_value());
    // A reference to the live node, so reading mac_profiles() again after the import gives the new
    // map, while `presets` stays a copy of the old one.
    const auto& repo = root->workspace.app_profile_repository;
    const ProfileRepo presets = repo.mac_profiles();
    // Makes sure the preset is there to begin with; otherwise the later check that it was kept
    // would rest on nothing.
    ASSERT_TRUE(presets.profiles.contains("app.kept"));
    const std::string win_before = testing::raw(root->store, "workspace.app_profile_repository.win_profiles", node::StorageKind::Persistent);
    ScopedCapture capture(Level::Trace);
    ASSERT_TRUE(legacy_importer::import_legacy_statesync_storage(path, *root).has_value());

    const ProfileRepo map = repo.mac_profiles();
    AppProfile three;  // the built-in default members, not the resource file's
    // The data entry was at position 1, so the preset's second shortcut fills it, between the two
    // converted ones.
    three.sidebar_shortcuts = {a, presets.profiles.at("app.three").sidebar_shortcuts[1], b};
    three.two_finger_tap_shortcut = tap;
    EXPECT_EQ(map.profiles.at("app.three"), three);
    // With no preset shortcut at position 1 the placeholder disappears and the list closes up to
    // two entries.
    AppProfile one;
    one.sidebar_shortcuts = {a, b};  // its preset has no second sidebar shortcut
    EXPECT_EQ(map.profiles.at("app.one"), one);
    AppProfile fresh;
    // app.new has one placeholder at position 0 and no preset, so it takes the first built-in
    // shortcut. The std::min keeps the range valid if the built-in list is empty, in which case
    // the result is empty as well.
    fresh.sidebar_shortcuts.assign(built_in.sidebar_shortcuts.begin(),
                                   built_in.sidebar_shortcuts.begin() + std::min<std::size_t>(1, built_in.sidebar_shortcuts.size()));
    EXPECT_EQ(map.profiles.at("app.new"), fresh);
    // An identifier the legacy file does not mention keeps its preset: the import adds to the map
    // and does not replace it.
    EXPECT_EQ(map.profiles.at("app.kept"), presets.profiles.at("app.kept"));
    for (const char* absent : {"app.data", "app.notaps", "app.string"}) EXPECT_FALSE(map.profiles.contains(absent)) << absent;
    // Only the Mac map is written; the stored text of the Windows map must stay identical.
    EXPECT_EQ(testing::raw(root->store, "workspace.app_profile_repository.win_profiles", node::StorageKind::Persistent), win_before);

    EXPECT_TRUE(logged(capture, Level::Debug, "Skipping app.data"));
    for (const char* id : {"app.three", "app.one", "app.new"}) {
      EXPECT_TRUE(logged(capture, Level::Info, std::string("Importing profile for ") + id)) << id;
    }
    // The Info line is reserved for profiles that could be read, so a refused one must not be
    // announced as imported.
    EXPECT_FALSE(logged(capture, Level::Info, "Importing profile for app.notaps"));
  }
}

TEST(LegacyImportState, AnEmptyProfilesDictionaryRewritesTheMap) {
  testing::use_resources("legacy/resources");
  TempDir dir;
  Plist file(with_profiles(dict({})));
  const auto path = dir.write("QXRuntimeStorage.plist", encode(file.get(), Encoding::Binary));
  auto root = GlobalState::temporary();
  ASSERT_TRUE(root.has_value());
  const auto before = root->workspace.app_profile_repository.mac_profiles();
  // Created after the tree is set up and before the import, so the event found below comes from
  // the import.
  auto observer = root->workspace.app_profile_repository.observe_key("mac_profiles");
  ASSERT_TRUE(legacy_importer::import_legacy_statesync_storage(path, *root).has_value());
  // The map is written even when there is nothing to merge. Observers are notified although the
  // value, compared on the next line, is equal to the old one.
  EXPECT_TRUE(observer.try_next().has_value());
  EXPECT_EQ(root->workspace.app_profile_repository.mac_profiles(), before);
}

TEST(LegacyImportState, AnUndecodableStoredMapIsKept) {
  testing::use_resources("legacy/resources");
  TempDir dir;
  // This profile is valid and would be imported into a readable map, so the refusal below is due
  // to the stored value alone.
  Plist file(with_profiles(dict({{"app.one", dict({{"sidebarShortcuts", arr({shortcut("A", "a")})}})}})));
  const auto path = dir.write("QXRuntimeStorage.plist", encode(file.get(), Encoding::Xml));
  auto root = GlobalState::temporary();
  ASSERT_TRUE(root.has_value());
  const std::string keypath = "workspace.app_profile_repository.mac_profiles";
  // Written as raw text to get past the typed setter: 7 is valid JSON but no profile, so the
  // stored map cannot be decoded.
  testing::set_raw(root->store, keypath, "{\"app.one\": 7}", node::StorageKind::Persistent);
  ScopedCapture capture(Level::Trace);
  // The import still reports success. The unreadable map is logged and left alone, because merging
  // into it would mean overwriting what is stored.
  ASSERT_TRUE(legacy_importer::import_legacy_statesync_storage(path, *root).has_value());
  EXPECT_EQ(testing::raw(root->store, keypath, node::StorageKind::Persistent), "{\"app.one\": 7}");
  EXPECT_TRUE(logged(capture, Level::Error, "Not importing legacy profiles: the stored " + keypath + " does not decode"));
}

// --- the import as opening the main tree runs it ---

TEST(LegacyImportState, OpeningTheTreeImportsOnceAndNotAgain) {
  testing::use_resources("resources_empty");
  TempDir dir;
  // Points both XDG folders into the temporary folder, so that load() finds the legacy files there
  // and keeps the user's own data out of the test. Declared after `dir`, it is destroyed first,
  // while the folder still exists.
  struct XdgFolders {
    explicit XdgFolders(const std::filesystem::path& base) {
      ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    }
    // The variables are process-wide, so they must not outlive this test and its folder. They are
    // unset, not put back to earlier values.
    ~XdgFolders() {
      ::unsetenv("XDG_DATA_HOME");
      ::unsetenv("XDG_CONFIG_HOME");
    }
  } xdg(dir.path());
  const auto info = *tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "2.1", "7");
  const auto bundle = tessa_identity::bundle_id(info.identity.app_identity);
  // The two files are found by different rules: the state file is in a data folder named after
  // bundle.name(), while the preferences file is directly in the config folder, with "Mac.plist"
  // joined to the full identifier.
  const auto state_path = dir.path() / "data" / bundle.name() / "QXRuntimeStorage.plist";
  const auto prefs_path = dir.path() / "config" / (bundle.to_string() + "Mac.plist");
  std::filesystem::create_directories(state_path.parent_path());
  std::filesystem::create_directories(prefs_path.parent_path());
  // Replaces both files on each call. The state is written as binary and the preferences as XML,
  // so one load goes through both forms.
  const auto write_files = [&](const char* color, const char* secret) {
    Plist state(file_with("drawing", "strokePreviewColor", str(color)));
    std::ofstream(state_path, std::ios::binary) << encode(state.get(), Encoding::Binary);
    Plist secret_file(dict({{"QXPairedDeviceSecretKey", str(secret)}}));
    std::ofstream(prefs_path, std::ios::binary) << encode(secret_file.get(), Encoding::Xml);
  };

  write_files("123456", "first-secret");
  {
    ScopedCapture capture(Level::Trace);
    auto root = GlobalState::load(info, node::Origin::Server);
    ASSERT_TRUE(root.has_value()) << root.error().text();
    EXPECT_EQ(root->drawing.stroke_preview_color(), "123456");
    EXPECT_EQ(root->connectivity.secret(), std::optional<std::string>("first-secret"));
    // The stored mark that the import has run. It is set by the first load and must reach the disk
    // for the second load to see it.
    EXPECT_TRUE(root->workspace.has_imported_legacy());
    for (const auto& r : capture.records()) EXPECT_EQ(r.message.find("first-secret"), std::string::npos) << r.message;
    // The second load reads the tree back from disk, so the imported values and the mark have to
    // be written out before this tree is destroyed.
    ASSERT_TRUE(root->store.force_flush());
  }
  // The legacy files now hold different values, so a second import would show up as "654321" and
  // "second-secret" below.
  write_files("654321", "second-secret");
  // A new capture that covers only the second load; the first one ended with its block.
  ScopedCapture capture(Level::Trace);
  auto again = GlobalState::load(info, node::Origin::Server);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(again->drawing.stroke_preview_color(), "123456");
  EXPECT_EQ(again->connectivity.secret(), std::optional<std::string>("first-secret"));
  // The values alone would not reveal an import that ran and changed nothing, so the absence of
  // its opening log line is checked as well.
  EXPECT_EQ(capture.count("Importing legacy StateSync data..."), 0u);
}

}  // namespace
}  // namespace sorvik_runtime::store
