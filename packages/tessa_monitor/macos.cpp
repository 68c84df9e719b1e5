/*
 * Answers questions about real displays by passing a display id to the shared DisplayList and
 * converting the raw replies into this library's types. Enumeration comes first: it settles each
 * display's name and id and gives each monitor a share of the list, which later queries use.
 * Floating-point replies pass through saturating conversions. Depending on the query, missing data
 * becomes an error, an empty result or a fallback value.
 */
#include "tessa_monitor/macos.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sorvik_utils/log.h"
#include "tessa_monitor/monitors.h"

namespace tessa_monitor::macos {
namespace {

constexpr const char* kTarget = "tessa_monitor::macos";

display_mode::DisplayMode from_info(platform::coregraphics::ModeInfo info) {
  return display_mode::DisplayMode::from(modes::MacDisplayMode{std::move(info)});
}

Error cg(std::int32_t code, std::string context) {
  return Error{error::CGError{code, std::move(context)}};
}

}  // namespace

std::size_t to_size(double v) {
  // Written as a negated comparison so that NaN, which compares false with everything, takes this
  // branch as well.
  if (!(v > 0.0)) return 0;
  // Converting an out-of-range double to an integer is undefined behaviour, so the limit is tested
  // before the cast. With a 64-bit size the maximum rounds up to 2^64 as a double, hence >= rather
  // than >.
  if (v >= static_cast<double>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

std::int32_t to_i32(double v) {
  // NaN would slip past both range checks below and reach the cast, so it is handled first.
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

std::uint16_t to_rotation(double v) {
  if (!(v > 0.0)) return 0;
  if (v > 65535.0) return 65535;
  return static_cast<std::uint16_t>(v);
}

std::expected<std::vector<Monitor>, Error> enum_monitors(std::shared_ptr<DisplayList> list) {
  // Checked before the screens are read, so a lost connection is reported as an error and not
  // mistaken for an empty set of displays.
  if (auto status = list->connection_error()) {
    return std::unexpected(cg(*status, "Error connecting to the display server"));
  }
  std::vector<Monitor> out;
  for (const auto& screen : list->screens()) {
    std::string name = screen.localized_name;
    // The product name is only a substitute for an empty screen name and needs an id to look up.
    // The name is settled before the id check because the skip warning prints it.
    if (name.empty() && screen.id) name = utils::name_for_display_id(*list, *screen.id).value_or("");
    if (name.empty()) name = "Unknown Display";
    if (!screen.id) {
      sorvik_utils::log::warn(kTarget, "skipping {} monitor during enum because it lacks an ID...", name);
      continue;
    }
    // Each monitor shares ownership of the list, so it can still be queried after the caller has
    // dropped its own pointer.
    out.emplace_back(MacMonitor{std::move(name), id::MonitorId{*screen.id}, list});
  }
  return out;
}

std::uint32_t main_id(DisplayList& list) { return list.main_display_id(); }

std::expected<std::optional<Monitor>, Error> MacMonitor::for_id(std::uint32_t id, std::shared_ptr<DisplayList> list) {
  // An enumeration failure is returned as an error, while an unknown id is a success holding an
  // empty optional; callers have to test both layers.
  auto all = enum_monitors(std::move(list));
  if (!all) return std::unexpected(all.error());
  for (auto& m : *all) {
    if (m.id().value == id) return std::optional<Monitor>(std::move(m));
  }
  return std::optional<Monitor>();
}

IntSize MacMonitor::dimensions() const {
  const auto [w, h] = list->screen_size_mm(id.value);
  return {to_size(w), to_size(h)};
}

std::expected<display_mode::DisplayMode, Error> MacMonitor::current_mode() const {
  auto m = modes::MacDisplayMode::current(*list, id.value);
  if (!m) return std::unexpected(Error{InvalidDisplay{}});
  return display_mode::DisplayMode::from(*m);
}

ScreenFrame MacMonitor::screen_coord() const {
  const auto b = list->bounds(id.value);
  // The far edges are summed as doubles and truncated once: x 10.5 with width 100.5 gives right
  // 111, where truncating each part first would give 110.
  return {to_i32(b.x), to_i32(b.y), to_i32(b.x + b.width), to_i32(b.y + b.height)};
}

IntSize MacMonitor::logical_resolution() const {
  if (auto m = modes::MacDisplayMode::current(*list, id.value)) return m->logical_resolution();
  // Without a current mode, the list's own pixel counts stand in for the logical size.
  return {list->pixels_wide(id.value), list->pixels_high(id.value)};
}

std::vector<std::uint8_t> MacMonitor::edid() const {
  if (auto bytes = utils::edid_bytes_for_display_id(*list, id.value)) return std::move(*bytes);
  sorvik_utils::log::warn(kTarget, "No EDID found, returning empty data");
  return {};
}

// There are three outcomes: a parsed EDID supplies the fields, an unparsable one gives a default
// VendorInfo, and only an absent one leads to the numbers reported by the display list, with week
// and year left at 0.
monitor::VendorInfo MacMonitor::vendor_info() const {
  if (auto bytes = utils::edid_bytes_for_display_id(*list, id.value)) {
    auto parsed = tessa_edid::Edid::parse_from_bytes(*bytes);
    if (parsed) return monitor::VendorInfo::from(*parsed);
    sorvik_utils::log::error("tessa_monitor", "Failure to parse EDID: {}, using default VendorInfo",
                             parsed.error().debug());
    return {};
  }
  const std::uint32_t v = list->vendor_number(id.value);
  std::string vendor;
  // The vendor number packs three letters of five bits each, A being 1, and OR with 0x40 turns
  // each into ASCII. For example 0x0443 splits into 1, 2 and 3 and yields "ABC".
  for (int shift : {10, 5, 0}) vendor.push_back(static_cast<char>(((v >> shift) & 0x1F) | 0x40));
  return monitor::VendorInfo{vendor, static_cast<std::uint16_t>(list->model_number(id.value)),
                             list->serial_number(id.value), 0, 0};
}

std::vector<display_mode::DisplayMode> MacMonitor::available_modes() const {
  std::vector<display_mode::DisplayMode> out;
  if (auto modes = list->all_modes(id.value)) {
    for (auto& m : *modes) out.push_back(from_info(std::move(m)));
  }
  return out;
}

display_mode::DisplayMode MacMonitor::max_mode() const {
  auto modes = available_modes();
  if (modes.empty()) {
    sorvik_utils::log::error(kTarget, "failed to get monitor's primary mode");
    return {};
  }
  // Pixel count plus the whole refresh rate; the arithmetic wraps as machine words do.
  const auto key = [](const display_mode::DisplayMode& m) {
    return m.pixel_resolution.width * m.pixel_resolution.height + to_size(m.refresh_rate);
  };
  // Ascending order puts the largest key last: 1920x1080 scores 2073720 at 120 Hz and 2073660 at
  // 60 Hz. Stability keeps equal keys in list order, so the last of them is returned.
  std::stable_sort(modes.begin(), modes.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  return modes.back();
}

std::expected<void, Error> MacMonitor::set_screen_position(std::int32_t x, std::int32_t y) const {
  const auto step = [](std::int32_t status, const char* context) -> std::expected<void, Error> {
    if (auto ok = error::error_check(status, context); !ok) return std::unexpected(Error{ok.error()});
    return {};
  };
  // Core Graphics accepts a new origin only within an open configuration and applies it on
  // completion, which fixes the order of these three calls.
  if (auto r = step(list->begin_configuration(), "Error beginning display config"); !r) return r;
  if (auto r = step(list->configure_display_origin(id.value, x, y), "Error setting display origin"); !r) return r;
  return step(list->complete_configuration(), "Error completing display config");
}

namespace utils {

std::optional<std::string> name_for_display_id(DisplayList& list, std::uint32_t id) { return list.product_name(id); }

std::optional<std::vector<std::uint8_t>> edid_bytes_for_display_id(DisplayList& list, std::uint32_t id) {
  return list.edid(id);
}

std::optional<tessa_edid::Edid> edid_for_display_id(DisplayList& list, std::uint32_t id) {
  auto bytes = list.edid(id);
  // Absent, empty and unparsable data all collapse to nullopt, without logging, so the caller
  // cannot tell them apart.
  if (!bytes || bytes->empty()) return std::nullopt;
  auto parsed = tessa_edid::Edid::parse_from_bytes(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace utils
}  // namespace tessa_monitor::macos
