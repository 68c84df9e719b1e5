/*
 * Makes a fake unit's display commands visible on a recorded display list. Hooks installed on the
 * unit rebuild the whole list each time, with the built-in display always present and the
 * product's display added when shown.
 */
#include "vexa/testing/product_screen.h"

#include <span>

#include "tessa_edid/edid.h"

namespace vexa::testing {

namespace {

namespace cg = platform::coregraphics;

constexpr cg::DisplayId kMachineId = 1;
constexpr cg::DisplayId kProductId = 2;

cg::FakeDisplay product_display(std::span<const std::uint8_t> edid) {
  cg::FakeDisplay d;
  d.id = kProductId;
  d.screen = {kProductId, "Vexa Display"};
  d.edid = std::vector<std::uint8_t>(edid.begin(), edid.end());
  // The size comes from the EDID's timing. If the bytes do not parse or give no timing, the
  // display keeps its default size and the raw EDID.
  if (auto parsed = tessa_edid::Edid::parse_from_bytes(*d.edid)) {
    if (auto timing = parsed->get_timing()) {
      d.pixels_wide = timing->horz_res;
      d.pixels_high = timing->vert_res;
    }
  }
  return d;
}

// What a display command leaves on the machine.
void show(cg::RecordingDisplayList& displays, std::span<const std::uint8_t> edid, bool shown) {
  std::vector<cg::FakeDisplay> list{machine_display()};
  if (shown) list.push_back(product_display(edid));
  displays.set_displays(std::move(list), kMachineId);
}

}  // namespace

cg::FakeDisplay machine_display() {
  cg::FakeDisplay d;
  d.id = kMachineId;
  d.screen = {kMachineId, "Built-in Display"};
  d.pixels_wide = 1920;
  d.pixels_high = 1080;
  return d;
}

std::shared_ptr<cg::RecordingDisplayList> machine_displays() {
  return std::make_shared<cg::RecordingDisplayList>(std::vector<cg::FakeDisplay>{machine_display()}, kMachineId);
}

void show_product_screen(FakeUsbcUnit& unit, std::shared_ptr<cg::RecordingDisplayList> displays) {
  // The unit owns its hooks, so they may refer to it.
  unit.on_display = [&unit, displays](std::uint8_t control) {
    show(*displays, unit.edid, control != 'B');  // 'A' on, 'B' off, 'R' reattach
  };
  // A reset takes the product's display away until a later display command other than 'B'.
  unit.on_reset = [&unit, displays] { show(*displays, unit.edid, false); };
}

void show_product_screen(FakeMdpUnit& unit, std::shared_ptr<cg::RecordingDisplayList> displays) {
  // Only mode 1 hides the display; any other value shows it.
  unit.on_hotplug = [&unit, displays](std::uint8_t mode) { show(*displays, unit.edid, mode != 1); };
  unit.on_reboot = [&unit, displays] { show(*displays, unit.edid, false); };
}

}  // namespace vexa::testing
