#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands.h"

namespace vexa_dongle {
namespace {

std::string golden(const char* name) {
  std::ifstream in(std::string(VEXA_DONGLE_GOLDEN_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A kind whose units are given by the test; opening answers the unit's scripted outcome.
class ScriptedKind final : public UnitKind {
 public:
  struct Unit {
    std::string path;
    std::expected<vexa::device::info::DeviceInfo, std::string> opens;
  };
  explicit ScriptedKind(std::vector<Unit> units) : units_(std::move(units)) {}

  std::string_view name() const override { return "scripted"; }
  std::string_view searched() const override { return "in the script"; }
  std::vector<FoundUnit> find(bool) override {
    std::vector<FoundUnit> found;
    for (const auto& unit : units_) {
      found.push_back({unit.path, "unit " + unit.path, [opens = unit.opens] { return opens; }});
    }
    return found;
  }

 private:
  std::vector<Unit> units_;
};

std::vector<std::unique_ptr<UnitKind>> kinds(std::vector<ScriptedKind::Unit> units) {
  std::vector<std::unique_ptr<UnitKind>> list;
  list.push_back(std::make_unique<ScriptedKind>(std::move(units)));
  return list;
}

vexa::device::info::DeviceInfo identity(std::uint32_t silicon_id) {
  vexa::device::info::DeviceInfo info;
  info.unit_type = vexa::device::info::VexaUnitType::Usbc;
  info.silicon_id = silicon_id;
  return info;
}

TEST(VexaDongle, NoUnitListsCleanlyAndInfoFails) {
  const auto none = kinds({});
  EXPECT_EQ(run({"list"}, none).status, 0);
  EXPECT_EQ(run({"list"}, none).out, "No unit was found in the script.\n");
  const auto info = run({"info"}, none);
  EXPECT_EQ(info.status, 1);
  EXPECT_EQ(info.out, "No unit was found in the script.\n");
}

TEST(VexaDongle, AUnitThatCannotBeOpenedIsNamedWithItsError) {
  const auto locked = kinds({{"/dev/hidraw4", std::unexpected("Vexa USB-C error: HID error: Permission denied")}});
  const auto outcome = run({"info"}, locked);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "Cannot open /dev/hidraw4: Vexa USB-C error: HID error: Permission denied\n"
            "See \"Dongle access\" in README.md for giving your user the dongle's device nodes.\n");
  EXPECT_EQ(run({"list"}, locked).out, "unit /dev/hidraw4\n");
}

TEST(VexaDongle, DeviceChoosesTheUnit) {
  const auto two = kinds({{"/dev/hidraw1", identity(1)}, {"/dev/hidraw2", identity(2)}});
  EXPECT_NE(run({"info"}, two).out.find("Silicon ID: 0x0000000000000001"), std::string::npos);
  EXPECT_NE(run({"info", "--device", "/dev/hidraw2"}, two).out.find("Silicon ID: 0x0000000000000002"), std::string::npos);
  const auto missing = run({"info", "--device", "/dev/hidraw7"}, two);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "No unit was found at /dev/hidraw7.\n");
}

TEST(VexaDongle, UsageErrors) {
  const auto any = kinds({});
  const std::vector<std::vector<std::string>> cases = {
      {}, {"frob"}, {"list", "--device", "/dev/hidraw1"}, {"info", "--simulate"}, {"info", "--verbose"},
      {"list", "--simulate", "hdmi-over-carrier-pigeon"}};
  for (const auto& args : cases) {
    const auto outcome = run(args, any);
    EXPECT_EQ(outcome.status, 2) << ::testing::PrintToString(args);
    EXPECT_NE(outcome.err.find("usage: vexa-dongle list"), std::string::npos) << ::testing::PrintToString(args);
  }
}

TEST(VexaDongle, SimulatedUsbcUnitMatchesTheGoldenOutput) {
  const auto real = unit_kinds();
  const auto listed = run({"list", "--simulate", "usbc"}, real);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, golden("list_simulate_usbc.golden"));
  const auto info = run({"info", "--simulate", "usbc"}, real);
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.out, golden("info_simulate_usbc.golden"));
}

}  // namespace
}  // namespace vexa_dongle
