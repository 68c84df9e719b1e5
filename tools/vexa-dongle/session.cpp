/*
 * Assembles what a command run works on, either from the machine or from simulated units. Both
 * builders go through with_machine_surroundings, which fills in the environment, firmware folder,
 * displays and clock. The simulated one then replaces the displays and the clock, so the firmware
 * folder is the only surrounding it keeps from the machine. default_sessions picks a builder by
 * whether any kind was named, and summary turns a unit of either type into its list line.
 */
#include "session.h"

#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vexa/device/test/firmware_files.h"
#include "vexa/testing/fake_mdp_unit.h"
#include "vexa/testing/fake_usbc_unit.h"
#include "vexa/testing/product_screen.h"

namespace vexa_dongle {

namespace {
namespace usbc = vexa::device::usbc;
namespace mdp = vexa::device::mdp;
namespace hid = platform::iokit::hid;

std::string serial_text(const hid::SerialNumber& serial) {
  switch (serial.kind) {
    case hid::SerialNumber::Kind::Text: return serial.text;
    case hid::SerialNumber::Kind::Unconvertible: return "(not convertible)";
    case hid::SerialNumber::Kind::Absent: break;
  }
  return "(none)";
}

std::string bus_text(const platform::iokit::i2c::Bus& bus) { return fmt::format("{} ({})", bus.connector, bus.node.string()); }

// A connector bus this user may not open cannot be probed: named, so that the user can grant it.
std::vector<std::string> unopenable_buses(const mdp::i2c::I2CSystem& system) {
  std::vector<std::string> lines;
  auto buses = system.buses->find_all();
  // A failed enumeration gives the same empty list as a machine without blocked buses.
  if (!buses) return lines;
  for (const auto& bus : *buses) {
    // access only asks about permission and opens nothing. ENOENT is passed over, since a node
    // that is not there cannot be granted to anyone.
    if (::access(bus.node.c_str(), R_OK | W_OK) != 0 && errno != ENOENT) {
      lines.push_back(fmt::format("DDC bus of {} cannot be opened: {} (see \"Dongle access\" in README.md)",
                                  bus_text(bus), std::strerror(errno)));
    }
  }
  return lines;
}

Session with_machine_surroundings(vexa::device::DongleEnvironment environment) {
  Session session;
  session.environment = std::move(environment);
  session.firmware_folder = vexa::device::test::install_firmware_folder();
  session.displays = platform::coregraphics::system_display_list();
  session.clock = vexa::Clock::system();
  return session;
}

}  // namespace

Session machine_session() {
  auto session = with_machine_surroundings(vexa::device::DongleEnvironment::process());
  // Reads the environment back from the session, because it was moved in there.
  session.unopenable = unopenable_buses(session.environment.mdp);
  return session;
}

Session simulated_session(const std::vector<std::string>& kinds) {
  // Matches whole names, so "usbc:noscreen" does not count as "usbc".
  const auto named = [&](std::string_view kind) { return std::ranges::find(kinds, kind) != kinds.end(); };
  // Holds both fakes in one object, so that the single pointer in the session keeps both alive.
  struct Simulation {
    vexa::testing::SimulatedUsbc usbc;
    vexa::testing::SimulatedMdpBuses mdp;
  };
  const bool usbc = named("usbc") || named("usbc:noscreen");
  auto simulation = std::make_shared<Simulation>(
      Simulation{usbc ? vexa::testing::SimulatedUsbc::one_unit() : vexa::testing::SimulatedUsbc::make({}), {}});
  // Both kinds wait on one virtual time line, so that a simulated run takes no real time.
  simulation->mdp.clock = simulation->usbc.clock;
  auto displays = vexa::testing::machine_displays();
  // "usbc" also sets the flag that makes one_unit run, so front() has a unit here. With
  // "usbc:noscreen" alone the unit exists but is tied to no screen.
  if (named("usbc")) vexa::testing::show_product_screen(*simulation->usbc.units.front(), displays);
  if (named("mdp")) {
    auto unit = std::make_shared<vexa::testing::FakeMdpUnit>();
    // The screen is tied to the unit first, because add_bus takes the pointer over.
    vexa::testing::show_product_screen(*unit, displays);
    simulation->mdp.add_bus("card0-DP-1", 5, std::move(unit));
  }
  auto session = with_machine_surroundings({simulation->usbc.environment, simulation->mdp.system()});
  session.displays = std::move(displays);
  session.clock = simulation->usbc.clock;
  session.simulation = simulation;
  return session;
}

SessionFactory default_sessions() {
  return [](const std::vector<std::string>& simulate) {
    return simulate.empty() ? machine_session() : simulated_session(simulate);
  };
}

std::string summary(const vexa::device::VexaDeviceClosedType& unit) {
  // get_if gives null for the other alternative, which leaves the mDP unit to the std::get below.
  if (const auto* u = std::get_if<usbc::VexaDeviceUSBCClosed>(&unit)) {
    const auto& info = u->hid_info();
    return fmt::format("USB-C unit at {}: vendor 0x{:04X} product 0x{:04X} interface {} serial {} ({} {})", info.path,
                       info.vendor_id, info.product_id, info.interface_number, serial_text(info.serial_number),
                       info.manufacturer_string.value_or("?"), info.product_string.value_or("?"));
  }
  const auto& device = std::get<mdp::VexaDeviceMdpClosed>(unit).device();
  return fmt::format("mDP unit on {}: {}, api_cap 0x{:02X}", bus_text(device.interface.bus()),
                     mdp::quillet::debug(device.state), device.api_cap);
}

}  // namespace vexa_dongle
