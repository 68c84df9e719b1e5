/*
 * Checks how a display's product name is found by comparing its vendor, model and serial numbers
 * with the EDIDs of the listed displays. Each table row builds fake displays with generated EDID
 * bytes, adds the display being asked about, and compares both the returned name and the logged
 * lines. A row without an expected line also requires that nothing was logged.
 */
#include "app/libs/ServerInternalMenu/ns_screen_iokit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/coregraphics/recording_display_list.h"
#include "tessa_edid/edid.h"

namespace app::server_internal_menu {
namespace {

using platform::coregraphics::FakeDisplay;
using tessa_edid::blocks::base::descriptor::Name;

// A null name leaves out the name descriptor, which gives an EDID that matches but has no name to
// return.
std::vector<std::uint8_t> edidBytes(std::uint64_t product, std::uint64_t serial, const char* name) {
  tessa_edid::Edid edid;
  // EDID packs each letter into five bits with A as 1: T = 20, E = 5, S = 19 gives 20·1024 + 5·32
  // + 19 = 20659, which is 0x50B3.
  edid.base.manufacturer_id = "TES";  // vendor 0x50B3
  edid.base.manufacturer_product_code = product;
  edid.base.serial_number = serial;
  if (name != nullptr) edid.base.add_descriptors({Name{name}});
  return edid.generate_bytes();
}

FakeDisplay display(platform::coregraphics::DisplayId id, std::uint32_t model, std::uint32_t serial,
                    std::optional<std::vector<std::uint8_t>> edid) {
  FakeDisplay d;
  d.id = id;
  d.screen.id = id;
  d.vendor_number = 0x50B3;
  d.model_number = model;
  d.serial_number = serial;
  d.edid = std::move(edid);
  return d;
}

TEST(QXDisplayProductName, MatchesVendorModelAndSerialAndLogsEachFailure) {
  struct Case {
    const char* name;
    std::vector<FakeDisplay> displays;
    std::uint32_t model, serial;
    std::optional<std::string> answer;
    const char* line;
  };
  // In the "Any" row the EDID carries serial 0 while 5 is asked for, and it still matches.
  const std::vector<Case> cases = {
      {"serial picks the second", {display(1, 7, 1, edidBytes(7, 1, "Left")), display(2, 7, 2, edidBytes(7, 2, "Right"))},
       7, 2, "Right", nullptr},
      {"no serial matches any", {display(1, 7, 9, edidBytes(7, 0, "Any"))}, 7, 5, "Any", nullptr},
      {"other model", {display(1, 8, 1, edidBytes(8, 1, "Other"))}, 7, 1, std::nullopt, "__IOServicePortFromCGDisplayID failed"},
      {"no EDID at all", {display(1, 7, 1, std::nullopt)}, 7, 1, std::nullopt, "__IOServicePortFromCGDisplayID failed"},
      {"unnamed", {display(1, 7, 1, edidBytes(7, 1, nullptr))}, 7, 1, std::nullopt, "Cannot get display names"},
  };
  for (const auto& c : cases) {
    auto displays = c.displays;
    // It has no EDID, so it supplies only the numbers to look for and cannot itself provide the
    // answer.
    displays.push_back(display(99, c.model, c.serial, std::nullopt));  // the display asked about
    platform::coregraphics::RecordingDisplayList list(displays, 1);
    std::vector<std::string> lines;
    const auto answer =
        QXDisplayProductName(list, 99, [&](auto, auto, auto, const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(answer, c.answer) << c.name;
    EXPECT_EQ(lines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{}) << c.name;
  }
}

}  // namespace
}  // namespace app::server_internal_menu
