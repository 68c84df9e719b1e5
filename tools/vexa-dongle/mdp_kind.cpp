/*
 * Finds mDP units by probing the display connectors' DDC buses, or one simulated unit, and turns
 * each into an entry with its path, a summary line and closures that open the unit later. Real
 * buses that the user may not open are reported first, as entries whose open() only returns the
 * error. The closures own what they need, so a found unit can outlive the object that found it.
 */
#include <fmt/core.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "unit_kind.h"
#include "vexa/device/mdp.h"
#include "vexa/device/mdp/manager.h"
#include "vexa/testing/fake_mdp_unit.h"

namespace vexa_dongle {

namespace {
namespace mdp = vexa::device::mdp;

std::string bus_text(const platform::iokit::i2c::Bus& bus) {
  return fmt::format("{} ({})", bus.connector, bus.node.string());
}

// A connector bus this user may not open cannot be probed: named, so that the user can grant it.
FoundUnit unopenable(const platform::iokit::i2c::Bus& bus, int code) {
  FoundUnit entry;
  entry.path = bus.node.string();
  entry.summary = fmt::format("DDC bus of {} cannot be opened: {} (see \"Dongle access\" in README.md)",
                              bus_text(bus), std::strerror(code));
  entry.open = [code]() -> std::expected<vexa::device::info::DeviceInfo, std::string> {
    return std::unexpected(std::string(std::strerror(code)));
  };
  return entry;
}

class MdpKind final : public UnitKind {
 public:
  std::string_view name() const override { return "mdp"; }
  std::string_view searched() const override { return "on the display connectors' DDC buses (I2C)"; }

  std::vector<FoundUnit> find(bool simulate) override {
    // A simulation's unit lives as long as any found unit that refers to it.
    std::shared_ptr<vexa::testing::SimulatedMdpBuses> simulation;
    mdp::i2c::I2CSystem system = mdp::i2c::I2CSystem::native();
    std::vector<FoundUnit> found;
    if (simulate) {
      simulation = std::make_shared<vexa::testing::SimulatedMdpBuses>();
      simulation->add_bus("card0-DP-1", 5, std::make_shared<vexa::testing::FakeMdpUnit>());
      // Replaces the native system, so the probing below sees the fake bus and no real one.
      system = simulation->system();
    } else if (auto buses = system.buses->find_all()) {
      for (const auto& bus : *buses) {
        // A node that does not exist is passed over, as that is not a matter of access rights.
        // errno is read right after access(), before another call can change it.
        if (::access(bus.node.c_str(), R_OK | W_OK) != 0 && errno != ENOENT) found.push_back(unopenable(bus, errno));
      }
    }
    for (auto& closed : mdp::manager::available_devices(system)) {
      // Held by shared_ptr because both closures below refer to this one unit after the loop has
      // ended.
      auto unit = std::make_shared<mdp::VexaDeviceMdpClosed>(std::move(closed));
      const auto& device = unit->device();
      FoundUnit entry;
      entry.path = device.interface.bus().node.string();
      entry.summary = fmt::format("mDP unit on {}: {}, api_cap 0x{:02X}", bus_text(device.interface.bus()),
                                  mdp::quillet::debug(device.state), device.api_cap);
      // Capturing `simulation` is what keeps the fake buses alive; it is null on real buses.
      entry.open = [unit, simulation]() -> std::expected<vexa::device::info::DeviceInfo, std::string> {
        auto opened = std::move(*unit).open();
        if (!opened) return std::unexpected(opened.error().error.to_string());
        return opened->device_info();
      };
      entry.describe = [unit, simulation]() -> std::expected<std::string, std::string> {
        auto opened = std::move(*unit).open();
        if (!opened) return std::unexpected(opened.error().error.to_string());
        return opened->display_info().value_or("");
      };
      found.push_back(std::move(entry));
    }
    return found;
  }
};
}  // namespace

std::unique_ptr<UnitKind> mdp_kind() { return std::make_unique<MdpKind>(); }

}  // namespace vexa_dongle
