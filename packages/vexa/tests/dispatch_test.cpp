/*
 * Runs the device manager and the units it returns against simulated hardware of both kinds. A
 * test attaches units, asks the manager for one, then takes it through open, reset and close,
 * checking that the kind is kept at each step. Opening, resetting and closing consume the unit
 * they are called on, so a test goes on with the returned one. The fakes stay reachable through
 * the fixture, which lets a test change the hardware under a unit that already exists.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sorvik_utils/log.h"
#include "vexa/device/dispatch.h"
#include "vexa/device/manager.h"
#include "vexa/testing/fake_mdp_unit.h"
#include "vexa/testing/fake_usbc_unit.h"

namespace vexa::device::dispatch_tests {
namespace {

using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;
using testing::FakeMdpUnit;
using testing::FakeUsbcUnit;
using testing::SimulatedMdpBuses;
using testing::SimulatedUsbc;
namespace hid = platform::iokit::hid;

// Units of both kinds where a test puts them: USB-C units behind the fake HID library, mDP units on
// connector buses (an HDMI connector first, so that its unit type shows).
struct Attached {
  // Starts without units, so that with() can fill the mDP buses and replace this part on its own.
  SimulatedUsbc usbc = SimulatedUsbc::make({});
  SimulatedMdpBuses mdp;

  // Takes one path for each USB-C unit and a count of mDP units. Bus numbers start at 4: two mDP
  // units sit on card0-HDMI-A-1 as /dev/i2c-4 and on card0-DP-1 as /dev/i2c-5.
  static Attached with(std::vector<std::string> usbc_paths, int mdp_units) {
    Attached a;
    std::vector<std::shared_ptr<FakeUsbcUnit>> units;
    for (auto& path : usbc_paths) units.push_back(std::make_shared<FakeUsbcUnit>(testing::usbc_hid_info(path)));
    a.usbc = SimulatedUsbc::make(std::move(units));
    for (int i = 0; i < mdp_units; ++i) {
      a.mdp.add_bus(i == 0 ? "card0-HDMI-A-1" : "card0-DP-" + std::to_string(i), 4 + i, std::make_shared<FakeMdpUnit>());
    }
    return a;
  }
  DongleEnvironment environment() const { return {usbc.environment, mdp.system()}; }
};

// Names a closed unit by kind and device node, so that one string comparison covers both. Whatever
// is not a USB-C unit is taken as mDP, and std::get would throw if that did not hold.
std::string where(const VexaDeviceClosedType& unit) {
  if (const auto* u = std::get_if<usbc::VexaDeviceUSBCClosed>(&unit)) return "usbc " + u->hid_info().path;
  return "mdp " + std::get<mdp::VexaDeviceMdpClosed>(unit).device().interface.bus().node.string();
}

TEST(DongleManager, PrefersUsbcListsItFirstAndFindsMdpAlone) {
  struct Case {
    std::vector<std::string> usbc;
    int mdp;
    std::string chosen;  // empty: none
    std::vector<std::string> listed;
  };
  // The first row has both kinds attached: the USB-C unit is chosen and leads the list, and the
  // mDP units follow in bus order. The second shows that an mDP unit is chosen when it stands
  // alone.
  const Case cases[] = {
      {{"/dev/hidraw2"}, 2, "usbc /dev/hidraw2", {"usbc /dev/hidraw2", "mdp /dev/i2c-4", "mdp /dev/i2c-5"}},
      {{}, 1, "mdp /dev/i2c-4", {"mdp /dev/i2c-4"}},
      {{}, 0, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    auto attached = Attached::with(c.usbc, c.mdp);
    const auto chosen = VexaDeviceManager::vexa_device(attached.environment());
    EXPECT_EQ(chosen ? where(*chosen) : "", c.chosen);
    // Started after the choice above, so that the count below covers only the listing.
    ScopedCapture capture;
    std::vector<std::string> listed;
    for (const auto& unit : VexaDeviceManager::available_devices(attached.environment())) listed.push_back(where(unit));
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(capture.count("Checking available devices"), 1u);
  }
}

// The mDP unit's own answers stand where the kinds differ; consumed units come back as the same kind.
TEST(DongleDispatch, MdpExceptionsAndConsumedUnitsKeepTheirKind) {
  auto attached = Attached::with({}, 1);
  auto closed = VexaDeviceManager::vexa_device(attached.environment());
  ASSERT_TRUE(closed);
  // open() is called on an rvalue and uses up the closed unit; from here only the opened one may
  // be used.
  auto opened = std::move(*closed).open();
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE(opened->is_usbc());
  // The unit hangs on an HDMI connector here and still reports itself as mDP.
  EXPECT_EQ(opened->unit_type(), VexaUnitType::MiniDisplayPort);

  // For an mDP unit the limits leave even this large mode alone: the call answers false and the
  // screen stays equal to the copy kept for comparison.
  const SimpleScreen wide{60.0, 600, 340, 5120, 2880};
  SimpleScreen screen = wide;
  EXPECT_FALSE(opened->apply_device_limits_to_config(screen));
  EXPECT_EQ(screen, wide);

  ScopedCapture capture(Level::Error);
  const auto update = opened->firmware_update("/nonexistent.fw");
  ASSERT_FALSE(update.has_value());
  EXPECT_EQ(update.error().kind, DeviceError::Kind::FirmwareUpdateError);
  // The path names no file, but the log message shows that the refusal comes from the kind of unit
  // and not from a failed read.
  EXPECT_EQ(capture.count("Firmware update not implemented for mDP devices"), 1u);

  // The reset uses up the opened unit and hands back another, which close() then uses up in turn.
  auto reset = std::move(*opened).sw_reset();
  ASSERT_TRUE(reset.has_value()) << reset.error().to_string();
  EXPECT_FALSE(reset->is_usbc());
  EXPECT_FALSE(std::move(*reset).close().is_usbc());
}

TEST(DongleDispatch, UsbcForwardsAndAFailedOpenHandsBackTheSameKind) {
  auto attached = Attached::with({"/dev/hidraw2"}, 0);
  auto closed = VexaDeviceManager::vexa_device(attached.environment());
  ASSERT_TRUE(closed);
  auto opened = std::move(*closed).open();
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->unit_type(), VexaUnitType::Usbc);
  EXPECT_EQ(opened->firmware_version()->to_string(), "1.4.2 (3021) 0");
  auto reset = std::move(*opened).sw_reset();
  ASSERT_TRUE(reset.has_value()) << reset.error().to_string();
  EXPECT_TRUE(reset->is_usbc());

  auto gone = std::move(*reset).close();
  // Replaced only now, after the first open and the reset have succeeded, so that just the
  // reopening fails.
  attached.usbc.api->opener = [](const std::string&) -> std::expected<std::shared_ptr<hid::Responder>, hid::HidError> {
    return std::unexpected(hid::HidError{"hid_open_path: No such file or directory"});
  };
  auto failed = std::move(gone).open();
  ASSERT_FALSE(failed.has_value());
  // The error carries the closed unit back, since open() consumed the caller's. Its kind and path
  // are unchanged, so the caller can try again with it.
  EXPECT_TRUE(failed.error().device.is_usbc());
  EXPECT_EQ(where(failed.error().device), "usbc /dev/hidraw2");
}

// A USB-C unit is connected when the enumeration lists it: by its path, or by its serial text
// under another path. Another unit, or a unit without a comparable serial, does not count.
TEST(DongleConnected, UsbcMeansThisUnitAndMdpAnyUnit) {
  const auto text = hid::SerialNumber::of_text("VX0001");
  const auto other_text = hid::SerialNumber::of_text("VX0002");
  const auto absent = hid::SerialNumber::absent();
  const auto wide = hid::SerialNumber::unconvertible();
  struct Case {
    const char* name;
    hid::SerialNumber mine;
    std::vector<std::pair<std::string, hid::SerialNumber>> listed;
    bool connected;
  };
  // Two absent serials, or two unconvertible ones, would match if they were simply compared, so
  // those rows at another path have to come out as not connected. The row with a second entry
  // shows that the search goes on past a unit that does not match.
  const Case cases[] = {
      {"same path", text, {{"/dev/hidraw2", text}}, true},
      {"same path, serial gone", text, {{"/dev/hidraw2", absent}}, true},
      {"same serial, new path", text, {{"/dev/hidraw7", text}}, true},
      {"another unit", text, {{"/dev/hidraw7", other_text}}, false},
      {"another unit second", text, {{"/dev/hidraw7", other_text}, {"/dev/hidraw2", text}}, true},
      {"no serial here, another path", absent, {{"/dev/hidraw7", absent}}, false},
      {"unconvertible, another path", wide, {{"/dev/hidraw7", wide}}, false},
      {"nothing listed", text, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = testing::usbc_hid_info("/dev/hidraw2");
    info.serial_number = c.mine;
    auto attached = Attached::with({}, 0);
    // The enumeration is rebuilt from the case alone, while the unit itself is constructed
    // directly below. That allows a unit which the enumeration does not list.
    attached.usbc.api->devices.clear();
    for (const auto& [path, serial] : c.listed) {
      auto listed = testing::usbc_hid_info(path);
      listed.serial_number = serial;
      attached.usbc.api->devices.push_back(listed);
    }
    const VexaDeviceClosedType unit(usbc::VexaDeviceUSBCClosed(info, default_progress_callback(), attached.usbc.environment));
    EXPECT_EQ(unit.connected(), c.connected);
  }

  auto with_mdp = Attached::with({}, 0);
  // The test keeps its own pointer to this unit so that it can silence it after the manager has
  // opened it.
  auto first = std::make_shared<FakeMdpUnit>();
  with_mdp.mdp.add_bus("card0-HDMI-A-1", 4, first);
  auto opened = std::move(*VexaDeviceManager::vexa_device(with_mdp.environment())).open();
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->connected());
  first->silent = true;
  EXPECT_FALSE(opened->connected());
  // The opened unit is still silent. The bus added now is found by the existing unit, so the
  // connectors are searched again on each call.
  with_mdp.mdp.add_bus("card0-DP-9", 9, std::make_shared<FakeMdpUnit>());
  EXPECT_TRUE(opened->connected()) << "any unit on the connectors counts";
}

}  // namespace
}  // namespace vexa::device::dispatch_tests
