// The legacy state file "QXRuntimeStorage.plist": its sections under "G", each row of the legacy
// key table looked up, checked for its kind and range, converted and written through the owning
// node's setter. A value of another kind, or out of range, is skipped and never converted; the
// rows that log do so before their write.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "sorvik_runtime/sorvik_runtime/store/drawing/legacy_curve.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_runtime/store/legacy_importer/import_support.h"
#include "sorvik_runtime/sorvik_runtime/store/legacy_importer/profiles.h"
#include "sorvik_runtime/sorvik_runtime/store/legacy_importer/records.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles/model/legacy.h"

namespace sorvik_runtime::store::legacy_importer {

namespace {

namespace reader = plist_reader;
namespace log = sorvik_utils::log;
using import_support::guarded_write;
using import_support::kLogTarget;
using import_support::member;
using workspace::app_profiles::model::legacy::debug_form;

// Whether a row writes its Trace line "Importing <name>: <value>" before the write.
enum class Trace : bool { No, Yes };

// Reads one boolean row. When no boolean comes back the function returns before the setter, so the
// node keeps the value it already had. The setter is passed in as a callable, which lets one
// template serve every section.
template <typename Set>
void import_bool(plist_t section, const char* key, std::string_view name, Trace trace, Set&& set) {
  const auto value = reader::boolean(member(section, key));
  if (!value) return;
  if (trace == Trace::Yes) log::trace(kLogTarget, "Importing {}: {}", name, *value);
  guarded_write(name, [&] { set(*value); });
}

// A real stored as the nearest 32-bit float; one no float can hold (NaN, infinite or beyond the
// float range) is skipped, as the store could not encode it.
template <typename Set>
void import_real(plist_t section, const char* key, std::string_view name, Set&& set) {
  const auto value = reader::real(member(section, key));
  if (!value) return;
  // The test is made on the double, before narrowing, because converting a double beyond the float
  // range is undefined. 1e39 is skipped, while 3e38 passes, the limit being about 3.4e38. NaN
  // needs the separate isfinite test, since every greater-than comparison with NaN is false.
  if (!std::isfinite(*value) || std::fabs(*value) > static_cast<double>(std::numeric_limits<float>::max())) {
    log::warn(kLogTarget, "Skipping {}: {} does not fit a 32-bit float", name, *value);
    return;
  }
  log::trace(kLogTarget, "Importing {}: {}", name, *value);
  // Values inside the range may still lose precision here: 0.1 becomes the float nearest to it.
  // The trace line above shows the double as it was stored.
  const float narrowed = static_cast<float>(*value);
  guarded_write(name, [&] { set(narrowed); });
}

// Works like import_bool, but the text is moved into the setter. The trace line therefore has to
// come first, as the string is no longer usable after the write.
template <typename Set>
void import_string(plist_t section, const char* key, std::string_view name, Trace trace, Set&& set) {
  auto value = reader::string(member(section, key));
  if (!value) return;
  if (trace == Trace::Yes) log::trace(kLogTarget, "Importing {}: {}", name, *value);
  guarded_write(name, [&] { set(std::move(*value)); });
}

// A signed integer's low 8 bits as a flag set; bits outside the set's valid ones: skipped, logged.
template <typename Flags, typename Set>
void import_flags(plist_t section, const char* key, std::string_view name, Set&& set) {
  const auto value = reader::signed_integer(member(section, key));
  if (!value) return;
  // Going through the unsigned type gives negative numbers a defined bit pattern: -1 becomes 255,
  // and 257 becomes 1. Only these 8 bits are then tested against the valid set.
  const auto bits = static_cast<std::uint8_t>(static_cast<std::uint64_t>(*value) & 0xffu);
  const auto flags = Flags::from_bits(bits);
  if (!flags) {
    log::error(kLogTarget, "Failed to get {}: InvalidBits {{ bits: {}, valid: {} }}", key, bits, Flags::kValidBits);
    return;
  }
  // The flags are written whole or not at all; a value with one invalid bit does not keep its
  // valid ones.
  guarded_write(name, [&] { set(*flags); });
}

// An unsigned integer's low 8 bits as the enumeration's code 0..`max`; other codes: skipped.
template <typename Enum, typename Set>
void import_code(plist_t section, const char* key, std::string_view name, std::uint8_t max, Set&& set) {
  const auto value = reader::unsigned_integer(member(section, key));
  if (!value) return;
  // The mask comes before the range test, so the test sees only the low byte: with a `max` of 2, a
  // stored 3 is dropped, and 258 is read as 2.
  const auto code = static_cast<std::uint8_t>(*value & 0xffu);
  if (code > max) return;
  // The cast is unchecked, so `max` must be the last code of the enumeration and the codes must
  // run from 0 without gaps. Adding an enumerator means raising `max` at the call.
  guarded_write(name, [&] { set(static_cast<Enum>(code)); });
}

// One piece of a frame text, read by the point-text rule for one coordinate (trimmed, 0 when it
// does not read): the piece is handed over as the first of two coordinates.
float coordinate(std::string_view piece) {
  // The trailing comma makes the piece the first coordinate and leaves the second empty, so " 20"
  // is parsed as "( 20,)". The piece must contain no comma itself, which the split in
  // parse_frame_str ensures.
  const auto point = drawing::legacy_curve::parse_apple_point_str(fmt::format("({},)", piece));
  return point ? point->x : 0.0f;
}

// "{{x, y}, {w, h}}": braces dropped, four comma-separated numbers; none with fewer pieces.
std::optional<types::Rect> parse_frame_str(std::string_view text) {
  // The pieces below are views into this string, so it has to live until the coordinates have been
  // read.
  std::string bare;
  for (char c : text) {
    if (c != '{' && c != '}') bare.push_back(c);
  }
  std::vector<std::string_view> pieces;
  std::string_view rest = bare;
  // Splits at each comma and keeps empty pieces. "{{10, 20}, {300, 400}}" is first reduced to "10,
  // 20, 300, 400" and gives "10", " 20", " 300" and " 400", hence Rect{10, 20, 300, 400}. An empty
  // text gives one empty piece.
  while (true) {
    const auto comma = rest.find(',');
    pieces.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Only the count is tested. Pieces after the fourth are ignored, and a piece that is no number
  // becomes 0 instead of rejecting the frame.
  if (pieces.size() < 4) return std::nullopt;
  return types::Rect{coordinate(pieces[0]), coordinate(pieces[1]), coordinate(pieces[2]), coordinate(pieces[3])};
}

// A section that is present but not a dictionary: one Error line, nothing imported from it.
bool check_section(plist_t section, std::string_view name) {
  // Expects a section that was found: the caller tests for null first, so an absent section stays
  // silent and only one of the wrong kind is logged.
  if (reader::is(section, PLIST_DICT)) return true;
  log::error(kLogTarget, "Invalid value for g.{}: {}", name, debug_form(section));
  return false;
}

// Writes the workspace rows one by one, each independent of the others, so a row that is skipped
// does not stop the next. The root is const here because the setters of its nodes can be called
// through a const reference; the state still changes.
void import_workspace(plist_t section, const GlobalState& root) {
  // The bases of the profile import, computed before anything else of the section.
  const auto mac_default = workspace::app_profiles::AppProfile::default_profile_for_product(workspace::Platform::Mac);
  const auto mac_defaults = workspace::app_profiles::ProfileRepo::defaults_for_platform(workspace::Platform::Mac);
  if (!check_section(section, "workspace")) return;
  const auto& ws = root.workspace;
  import_bool(section, "vexaSettingsEnabled", "workspace.vexaSettingsEnabled", Trace::No,
              [&](bool v) { ws.set_vexa_settings_enabled(v); });
  // Two conditions guard the write: the member must be a string, and the string must read as a
  // point. Failing either is silent here, unlike the frame and size rows of import_orivane, which
  // log text they cannot read.
  if (auto text = reader::string(member(section, "ringCenterPoint"))) {
    if (auto point = drawing::legacy_curve::parse_apple_point_str(*text)) {
      guarded_write("workspace.ringCenterPoint", [&] { ws.set_ring_center_point(*point); });
    }
  }
  import_bool(section, "sidebarHidden", "workspace.sidebarHidden", Trace::No, [&](bool v) { ws.set_sidebar_hidden(v); });
  import_bool(section, "optionsKeysHidden", "workspace.optionsKeysHidden", Trace::No,
              [&](bool v) { ws.set_options_keys_hidden(v); });
  import_bool(section, "useTranslucentSidebar", "workspace.useTranslucentSidebar", Trace::No,
              [&](bool v) { ws.set_use_translucent_sidebar(v); });
  // The two position rows share one flag type and so accept the same bits, while the access mode
  // below has its own set of valid bits.
  import_flags<workspace::AccessoryPositionFlags>(section, "sidebarPosition", "workspace.sidebarPosition",
                                                  [&](auto v) { ws.set_sidebar_position(v); });
  import_flags<workspace::AccessoryPositionFlags>(section, "optionsKeysPosition", "workspace.optionsKeysPosition",
                                                  [&](auto v) { ws.set_options_keys_position(v); });
  import_flags<workspace::SidebarAccessModeFlags>(section, "sidebarAccessMode", "workspace.sidebarAccessMode",
                                                  [&](auto v) { ws.set_sidebar_access_mode(v); });
  // The profiles come last and are merged by their own module, which receives the two Mac bases
  // computed at the top. The member is passed on without a check, as process_profile accepts any
  // kind.
  profiles::process_profile(member(section, "appProfileRepository"), mac_default, mac_defaults, ws.app_profile_repository);
}

// Called from import_drawing for the nested "pressure" dictionary. A member of another kind is
// left out without a log line, because check_section is applied only to the top-level sections.
void import_pressure(plist_t pressure, const drawing::pressure::PressureSystem& node) {
  if (!reader::is(pressure, PLIST_DICT)) return;
  import_bool(pressure, "smoothingEnabled", "drawing.pressure.smoothingEnabled", Trace::Yes,
              [&](bool v) { node.set_smoothing_enabled(v); });
  import_real(pressure, "smoothingFactor", "drawing.pressure.smoothingFactor", [&](float v) { node.set_smoothing_factor(v); });
  if (auto index = reader::signed_integer(member(pressure, "activePressureCurveIndex"))) {
    log::trace(kLogTarget, "Importing drawing.pressure.activePressureCurveIndex: {}", *index);
    // Keeps the low 32 bits and reads them as signed: -1 stays -1, and 4294967297 becomes 1. The
    // trace line above shows the full stored number, so the two can differ.
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*index) & 0xffffffffu));
    guarded_write("drawing.pressure.activePressureCurveIndex", [&] { node.set_active_pressure_curve_index(low); });
  }
  plist_t curve = member(pressure, "customPressureCurve");
  if (reader::is(curve, PLIST_DICT)) {
    // Logged before the conversion, so the stored curve is on record even when it cannot be
    // converted.
    log::trace(kLogTarget, "Importing drawing.pressure.customPressureCurve: {}", debug_form(curve));
    // The curve is written only when the whole conversion succeeds; otherwise the node keeps the
    // curve it had and a warning follows.
    if (auto converted = drawing::legacy_curve::process_pressure_curve(curve)) {
      guarded_write("drawing.pressure.customPressureCurve", [&] { node.set_custom_pressure_curve(std::move(*converted)); });
    } else {
      log::warn(kLogTarget, "Failed to process custom curve");
    }
  }
}

// Imports the flat drawing rows first and then goes down into the nested pressure dictionary. The
// colour is handed to its setter as the stored text, with no check of its form here.
void import_drawing(plist_t section, const GlobalState& root) {
  if (!check_section(section, "drawing")) return;
  const auto& d = root.drawing;
  import_bool(section, "strokePreviewEnabled", "drawing.strokePreviewEnabled", Trace::Yes,
              [&](bool v) { d.set_stroke_preview_enabled(v); });
  import_real(section, "strokePreviewLength", "drawing.strokePreviewLength", [&](float v) { d.set_stroke_preview_length(v); });
  import_string(section, "strokePreviewColor", "drawing.strokePreviewColor", Trace::Yes,
                [&](std::string v) { d.set_stroke_preview_color(std::move(v)); });
  import_bool(section, "hideCursorEnabled", "drawing.hideCursorEnabled", Trace::Yes,
              [&](bool v) { d.set_hide_cursor_enabled(v); });
  import_real(section, "fingerPenDownDelayTimeInterval", "drawing.fingerPenDownDelayTimeInterval",
              [&](float v) { d.set_finger_pen_down_delay_time_interval(v); });
  import_pressure(member(section, "pressure"), d.pressure);
}

// Both key repeat values are written in the unit they were stored in; nothing is scaled on the
// way, only narrowed to a float.
void import_keyboard(plist_t section, const GlobalState& root) {
  if (!check_section(section, "keyboard")) return;
  const auto& k = root.keyboard;
  import_real(section, "keyRepeatDelay", "keyboard.keyRepeatDelay", [&](float v) { k.set_key_repeat_delay(v); });
  import_real(section, "keyRepeatInterval", "keyboard.keyRepeatInterval", [&](float v) { k.set_key_repeat_interval(v); });
  import_bool(section, "displayFunctionKeys", "keyboard.displayFunctionKeys", Trace::Yes,
              [&](bool v) { k.set_display_function_keys(v); });
}

// Frame and size are stored as text, so they need a parse between the lookup and the write. A text
// that fails to parse is logged, and the rows after it are still imported.
void import_orivane(plist_t section, const GlobalState& root) {
  if (!check_section(section, "orivane")) return;
  const auto& o = root.orivane;
  import_string(section, "screenIdentifier", "orivane.screenIdentifier", Trace::No,
                [&](std::string v) { o.set_screen_identifier(orivane::ScreenIdentifier{std::move(v)}); });
  if (auto text = reader::string(member(section, "selectedFrame"))) {
    if (auto frame = parse_frame_str(*text)) {
      guarded_write("orivane.selectedFrame", [&] { o.set_selected_frame(*frame); });
    } else {
      log::error(kLogTarget, "Failed to import orivane.selectedFrame: {}", *text);
    }
  }
  if (auto text = reader::string(member(section, "clientSize"))) {
    if (auto point = drawing::legacy_curve::parse_apple_point_str(*text)) {
      // The size shares the point rule: x becomes the first member of the Size and y the second.
      guarded_write("orivane.clientSize", [&] { o.set_client_size(types::Size{point->x, point->y}); });
    } else {
      log::error(kLogTarget, "Failed to import orivane.clientSize: {}", *text);
    }
  }
  import_bool(section, "proportionalResize", "orivane.proportionalResize", Trace::No,
              [&](bool v) { o.set_proportional_resize(v); });
}

// Four plain switches and one enumeration code. The code may be 0 to 4; a 5 is dropped without a
// log line and the current link type stays.
void import_connectivity(plist_t section, const GlobalState& root) {
  if (!check_section(section, "connectivity")) return;
  const auto& c = root.connectivity;
  import_bool(section, "wifiEnabled", "connectivity.wifiEnabled", Trace::No, [&](bool v) { c.set_wifi_enabled(v); });
  import_bool(section, "usbEnabled", "connectivity.usbEnabled", Trace::No, [&](bool v) { c.set_usb_enabled(v); });
  import_bool(section, "officeMode", "connectivity.officeMode", Trace::No, [&](bool v) { c.set_office_mode(v); });
  import_bool(section, "showManualWifiButton", "connectivity.showManualWifiButton", Trace::No,
              [&](bool v) { c.set_show_manual_wifi_button(v); });
  import_code<connectivity::AllowedDataLinkType>(section, "allowedDataLinkType", "connectivity.allowedDataLinkType", 4,
                                                 [&](auto v) { c.set_allowed_data_link_type(v); });
}

// The lambdas name their parameter b or e because v is already the video node; reusing v for a
// parameter would hide the node that the setter is called on.
void import_video(plist_t section, const GlobalState& root) {
  if (!check_section(section, "video")) return;
  const auto& v = root.video;
  import_bool(section, "useRetinaResolution", "video.useRetinaResolution", Trace::No,
              [&](bool b) { v.set_use_retina_resolution(b); });
  import_bool(section, "useColorSync", "video.useColorSync", Trace::No, [&](bool b) { v.set_use_color_sync(b); });
  // The limits of these three rows differ, 2 for the engine version and 3 for the two modes, so
  // each must be kept in step with its own enumeration.
  import_code<video::CodecEngineVersion>(section, "codecEngineVersion", "video.codecEngineVersion", 2,
                                         [&](auto e) { v.set_codec_engine_version(e); });
  import_code<video::ComputeMode>(section, "computeMode", "video.computeMode", 3, [&](auto e) { v.set_compute_mode(e); });
  import_code<video::RateControl>(section, "rateControlMode", "video.rateControlMode", 3,
                                  [&](auto e) { v.set_rate_control_mode(e); });
  if (auto throughput = reader::unsigned_integer(member(section, "manualRateControlMeteredThroughput"))) {
    // Throughput keeps its low 32 bits, so a stored 4294967301 is written as 5.
    const auto low = static_cast<std::uint32_t>(*throughput & 0xffffffffu);
    guarded_write("video.manualRateControlMeteredThroughput", [&] { v.set_manual_rate_control_metered_throughput(low); });
  }
}

}  // namespace

// Reads the whole file before touching the root, so a file that cannot be read or has no usable
// "G" changes nothing and returns the error. Past that point trouble in a section or row is only
// logged or skipped, and the import still reports success. Success therefore does not mean that
// every row was written.
std::expected<void, Error> import_legacy_statesync_storage(const std::filesystem::path& path, GlobalState& root) {
  auto file = records::RuntimeRoot::read_file(path);
  if (!file) return std::unexpected(import_support::to_error(file.error()));
  // A reference into `file`, which owns the tree; `file` has to outlive all the section calls
  // below.
  const records::RuntimeBase& g = file->g;
  // Null means the section is absent, which is normal and passes without a log line.
  if (g.workspace != nullptr) import_workspace(g.workspace, root);
  if (g.drawing != nullptr) import_drawing(g.drawing, root);
  if (g.keyboard != nullptr) import_keyboard(g.keyboard, root);
  if (g.orivane != nullptr) import_orivane(g.orivane, root);
  if (g.connectivity != nullptr) import_connectivity(g.connectivity, root);
  // Gestures are not imported; the content goes to the log so that what was dropped can still be
  // seen.
  if (g.gesture != nullptr) {
    log::warn(kLogTarget, "legacy StateSync had gesture info ({}), dropping it...", debug_form(g.gesture));
  }
  if (g.video != nullptr) import_video(g.video, root);
  return {};
}

// Gives callers of this namespace the same point rule that the rows above use, so that both read a
// text alike.
std::optional<types::Point> parse_apple_point_str(std::string_view text) {
  return drawing::legacy_curve::parse_apple_point_str(text);
}

}  // namespace sorvik_runtime::store::legacy_importer
