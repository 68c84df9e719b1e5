/*
 * Answers questions about a display by visiting the variant that holds either a real display or a
 * mock. A real one passes the question to its platform object or the display list; a mock reads
 * its stored fields. Scale, densities and the two text forms are built on top of the basic
 * getters, so both kinds share one formula. Platform errors are wrapped with `Error::os` on the
 * way out, and an id that matches nothing becomes `not_found`. Nothing is cached here, so two
 * getters called in a row on a real display can see different states.
 */
#include "tessa_monitor/monitors.h"

#include <fmt/format.h>

#include "sorvik_utils/log.h"
#include "tessa_monitor/util/edid_util.h"

namespace tessa_monitor {
namespace {

// Inherits the call operator of each lambda it is built from, so `std::visit` picks the branch by
// the type the variant holds. A kind without a matching lambda fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Both sides become double before dividing, which keeps fractions (2880 / 1920 = 1.5) and turns a
// zero divisor into infinity or NaN where an integer division would be undefined.
FloatSize divide(IntSize a, IntSize b) {
  return {static_cast<double>(a.width) / static_cast<double>(b.width),
          static_cast<double>(a.height) / static_cast<double>(b.height)};
}

// Converts millimetres to inches at 25.4 to the inch: 1920 over 500 mm is 1920 / 19.685 = 97.536.
// Zero millimetres give infinity for a nonzero count, and callers receive that unchanged.
FloatSize per_inch(IntSize a, IntSize mm) {
  return {static_cast<double>(a.width) / (static_cast<double>(mm.width) / 25.4),
          static_cast<double>(a.height) / (static_cast<double>(mm.height) / 25.4)};
}

// `vendor_info` and `edid` both build their bytes here, so the two cannot disagree. Logical
// resolution, rotation and frame are not passed in and so have no influence on the bytes.
std::vector<std::uint8_t> mock_edid_of(const MockMonitor& m) {
  return mock::mock_edid(m.vendor_info, m.readable_name, m.pixel_resolution, m.refresh_rate, m.dimensions);
}

}  // namespace

std::expected<Monitor, Error> Monitor::main(std::shared_ptr<platform::coregraphics::DisplayList> list) {
  // Read the id in its own statement: as arguments of one call, `main_id(*list)` and
  // `std::move(list)` would run in an unspecified order and the list could already be emptied.
  const std::uint32_t id = macos::main_id(*list);
  return from_id(id, std::move(list));
}

// The lookup has three outcomes: the platform failed, it worked but found no such display, or it
// found one. The outer expected carries the first and the inner optional the second, hence the two
// checks and the double dereference.
std::expected<Monitor, Error> Monitor::from_id(std::uint32_t id,
                                               std::shared_ptr<platform::coregraphics::DisplayList> list) {
  auto found = macos::MacMonitor::for_id(id, std::move(list));
  if (!found) return std::unexpected(Error::os(found.error()));
  if (!*found) return std::unexpected(Error::not_found());
  return std::move(**found);
}

id::MonitorId Monitor::id() const {
  return std::visit([](const auto& m) { return m.id; }, kind_);
}

std::string Monitor::name() const {
  return std::visit([](const auto& m) { return m.readable_name; }, kind_);
}

bool Monitor::is_main() const {
  // A main id of 0 means there is no main display, which no display (mock id 0 included) is.
  return std::visit(
      [](const auto& m) {
        // Asks the list on each call, so the answer follows a change of main display. A null list
        // counts as having no main display.
        const std::uint32_t main = m.list ? m.list->main_display_id() : 0;
        return main != 0 && main == m.id.value;
      },
      kind_);
}

monitor::VendorInfo Monitor::vendor_info() const {
  return std::visit(Overloaded{[](const macos::MacMonitor& m) { return m.vendor_info(); },
                               [](const MockMonitor& m) {
                                 // A mock's vendor data goes through its EDID and back, so callers
                                 // get what the EDID format can carry, not the stored record: a
                                 // vendor id "abcdef" comes back as "ABC".
                                 auto parsed = tessa_edid::Edid::parse_from_bytes(mock_edid_of(m));
                                 if (parsed) return monitor::VendorInfo::from(*parsed);
                                 sorvik_utils::log::error("tessa_monitor",
                                                          "Failure to parse EDID: {}, using default VendorInfo",
                                                          parsed.error().debug());
                                 // The getter has no error channel, so a parse failure is only
                                 // logged and yields the default record.
                                 return monitor::VendorInfo{};
                               }},
                    kind_);
}

std::expected<display_mode::DisplayMode, Error> Monitor::current_mode() const {
  return std::visit(Overloaded{[](const macos::MacMonitor& m) -> std::expected<display_mode::DisplayMode, Error> {
                                 auto mode = m.current_mode();
                                 if (!mode) return std::unexpected(Error::os(mode.error()));
                                 return *mode;
                               },
                               [this](const MockMonitor& m) -> std::expected<display_mode::DisplayMode, Error> {
                                 // Goes through `logical_resolution()` to get its fallback to the
                                 // pixel size. This branch returns a value unconditionally, which
                                 // `available_modes` and `max_mode` rely on when they dereference
                                 // without a check. The HiDPI flag stays false even if the logical
                                 // size is smaller.
                                 return display_mode::DisplayMode{m.pixel_resolution, logical_resolution(),
                                                                  m.refresh_rate, false};
                               }},
                    kind_);
}

std::vector<display_mode::DisplayMode> Monitor::available_modes() const {
  if (const auto* m = std::get_if<macos::MacMonitor>(&kind_)) return m->available_modes();
  // Only a mock reaches this line, so the dereference cannot hit an error.
  return {*current_mode()};
}

display_mode::DisplayMode Monitor::max_mode() const {
  if (const auto* m = std::get_if<macos::MacMonitor>(&kind_)) return m->max_mode();
  return *current_mode();
}

IntSize Monitor::pixel_resolution() const {
  return std::visit(Overloaded{[](const macos::MacMonitor& m) {
                                 // The current mode is preferred; the list's raw pixel counts
                                 // serve only when the display has no current mode.
                                 if (auto mode = macos::modes::MacDisplayMode::current(*m.list, m.id.value)) {
                                   return mode->pixel_resolution();
                                 }
                                 return IntSize{m.list->pixels_wide(m.id.value), m.list->pixels_high(m.id.value)};
                               },
                               [](const MockMonitor& m) { return m.pixel_resolution; }},
                    kind_);
}

IntSize Monitor::logical_resolution() const {
  return std::visit(Overloaded{[](const macos::MacMonitor& m) { return m.logical_resolution(); },
                               [](const MockMonitor& m) { return m.logical_resolution.value_or(m.pixel_resolution); }},
                    kind_);
}

IntSize Monitor::dimensions() const {
  return std::visit(Overloaded{[](const macos::MacMonitor& m) { return m.dimensions(); },
                               [](const MockMonitor& m) { return m.dimensions; }},
                    kind_);
}

ScreenFrame Monitor::screen_coord() const {
  return std::visit(Overloaded{[](const macos::MacMonitor& m) { return m.screen_coord(); },
                               [](const MockMonitor& m) { return m.coords.get(); }},
                    kind_);
}

std::pair<std::int32_t, std::int32_t> Monitor::screen_position() const {
  return std::visit(Overloaded{[](const macos::MacMonitor& m) {
                                 const auto b = m.list->bounds(m.id.value);
                                 return std::pair{macos::to_i32(b.x), macos::to_i32(b.y)};
                               },
                               [](const MockMonitor& m) {
                                 // One `get()` copies the whole frame, so left and top come from
                                 // the same moment even if another thread moves the mock in
                                 // between.
                                 const auto f = m.coords.get();
                                 return std::pair{f.left, f.top};
                               }},
                    kind_);
}

std::expected<void, Error> Monitor::set_screen_position(std::int32_t x, std::int32_t y) const {
  return std::visit(Overloaded{[&](const macos::MacMonitor& m) -> std::expected<void, Error> {
                                 auto r = m.set_screen_position(x, y);
                                 if (!r) return std::unexpected(Error::os(r.error()));
                                 return {};
                               },
                               [&](MockMonitor& m) -> std::expected<void, Error> {
                                 // Needs a non-const `MockMonitor&` inside a const method, which
                                 // works because `kind_` is mutable. The move has no failure path.
                                 m.coords.set_origin(x, y);
                                 return {};
                               }},
                    kind_);
}

FloatSize Monitor::screen_scale() const { return divide(pixel_resolution(), logical_resolution()); }
// Uses the logical size where `ppi` uses pixels, so a display with 2880 pixels over 1440 points
// has a ppi twice its dpi.
dpi::Dpi Monitor::dpi() const { return {per_inch(logical_resolution(), dimensions())}; }
FloatSize Monitor::ppi() const { return per_inch(pixel_resolution(), dimensions()); }

std::uint16_t Monitor::rotation() const {
  return std::visit(Overloaded{[](const macos::MacMonitor& m) { return macos::to_rotation(m.list->rotation(m.id.value)); },
                               [](const MockMonitor& m) { return m.rotation; }},
                    kind_);
}

std::vector<std::uint8_t> Monitor::edid() const {
  return std::visit(Overloaded{[](const macos::MacMonitor& m) { return m.edid(); },
                               [](const MockMonitor& m) { return mock_edid_of(m); }},
                    kind_);
}

std::string Monitor::to_string() const {
  const IntSize px = pixel_resolution();
  const IntSize lg = logical_resolution();
  const FloatSize scale = screen_scale();
  // Stays 0 when a real display has no current mode, so the text shows "0.00Hz" and the call still
  // succeeds.
  double rate = 0.0;
  if (const auto* mock = std::get_if<MockMonitor>(&kind_)) {
    rate = mock->refresh_rate;
  } else if (auto mode = current_mode()) {
    rate = mode->refresh_rate;
  }
  return fmt::format("{}. {} {}[{}px x {}px @ {:.2f}Hz] ({} x {} @ ({}, {}))", id().value, name(),
                     is_main() ? "(main) " : "", px.width, px.height, rate, lg.width, lg.height, scale.width,
                     scale.height);
}

std::string Monitor::debug() const {
  // Kept in a local because the format call below tests it and then reads it; a second query could
  // give a different outcome.
  const auto mode = current_mode();
  const auto bytes = edid();
  std::string edid_text;
  if (auto parsed = tessa_edid::Edid::parse_from_bytes(bytes)) {
    edid_text = tessa_edid::debug(*parsed);
  } else {
    sorvik_utils::log::error("tessa_monitor", "failed to parse EDID: {}", parsed.error().debug());
    // Bytes that do not parse are printed as a list with their trailing zeros folded: 1, 2, 0
    // becomes "[1, 2, [0; 1]]".
    edid_text = util::edid_util::EdidSummary{bytes}.debug();
  }
  // Doubled braces print as single ones, and `{:?}` quotes and escapes the names. Arguments are
  // matched by position, so a new field needs its placeholder and its argument at the same place.
  return fmt::format(
      "Monitor {{ id: {}, name: {:?}, readable_name: Some({:?}), is_main: {}, vendor_info: {}, current_mode: {}, "
      "max_mode: {}, pixel_resolution: {}, logical_resolution: {}, rotation: {}, dimensions (mm): {}, "
      "screen_coord: {}, screen_scale: {}, dpi: {}, ppi: {}, edid: {}, .. }}",
      id().debug(), name(), name(), is_main(), vendor_info().debug(),
      mode ? fmt::format("Ok({})", mode->debug()) : fmt::format("Err({})", mode.error().debug()), max_mode().debug(),
      tessa_monitor::debug(pixel_resolution()), tessa_monitor::debug(logical_resolution()), rotation(),
      tessa_monitor::debug(dimensions()), tessa_monitor::debug(screen_coord()), tessa_monitor::debug(screen_scale()),
      dpi::debug(dpi()), tessa_monitor::debug(ppi()), edid_text);
}

std::expected<std::vector<Monitor>, Error> enum_monitors(std::shared_ptr<platform::coregraphics::DisplayList> list) {
  auto all = macos::enum_monitors(std::move(list));
  if (!all) return std::unexpected(Error::os(all.error()));
  return std::move(*all);
}

std::expected<std::vector<Monitor>, Error> enum_monitors_from_vendor_id(
    std::string_view vendor_id, std::shared_ptr<platform::coregraphics::DisplayList> list) {
  auto all = enum_monitors(std::move(list));
  // A failed enumeration is passed on as an error, so an empty vector means that no monitor
  // matched.
  if (!all) return all;
  std::vector<Monitor> out;
  for (auto& m : *all) {
    // The vendor id is compared before the monitor is moved out; the loop variable is a non-const
    // reference to allow that move.
    if (m.vendor_info().vendor_id == vendor_id) out.push_back(std::move(m));
  }
  return out;
}

}  // namespace tessa_monitor
