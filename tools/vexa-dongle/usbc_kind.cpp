/*
 * Finds USB-C units over HID and offers them to the commands as FoundUnit entries. find searches
 * the process environment or a simulated one, leaves the units closed, and gives each entry its
 * path, its list line and a closure that opens the unit later.
 */
#include <fmt/core.h>

#include "unit_kind.h"
#include "vexa/device/usbc.h"
#include "vexa/testing/fake_usbc_unit.h"

namespace vexa_dongle {

namespace {
namespace usbc = vexa::device::usbc;
namespace hid = platform::iokit::hid;

std::string serial_text(const hid::SerialNumber& serial) {
  switch (serial.kind) {
    case hid::SerialNumber::Kind::Text: return serial.text;
    case hid::SerialNumber::Kind::Unconvertible: return "(not convertible)";
    case hid::SerialNumber::Kind::Absent: break;
  }
  return "(none)";
}

std::string summary(const hid::DeviceInfo& info) {
  return fmt::format("USB-C unit at {}: vendor 0x{:04X} product 0x{:04X} interface {} serial {} ({} {})", info.path,
                     info.vendor_id, info.product_id, info.interface_number, serial_text(info.serial_number),
                     info.manufacturer_string.value_or("?"), info.product_string.value_or("?"));
}

class UsbcKind final : public UnitKind {
 public:
  std::string_view name() const override { return "usbc"; }
  std::string_view searched() const override { return "over HID (vendor 0x304C)"; }

  std::vector<FoundUnit> find(bool simulate) override {
    // A simulation's units live as long as any found unit that refers to them.
    std::shared_ptr<vexa::testing::SimulatedUsbc> simulation;
    usbc::UsbcEnvironment environment = usbc::UsbcEnvironment::process();
    if (simulate) {
      simulation = std::make_shared<vexa::testing::SimulatedUsbc>(vexa::testing::SimulatedUsbc::one_unit());
      environment = simulation->environment;
    }
    std::vector<FoundUnit> found;
    for (auto& closed : usbc::available_devices(environment)) {
      // std::function accepts only copyable callables, and a shared pointer keeps the closure
      // copyable whether or not the unit is.
      auto unit = std::make_shared<usbc::VexaDeviceUSBCClosed>(std::move(closed));
      FoundUnit entry;
      // The path and summary are taken now, because opening consumes the closed unit.
      entry.path = unit->hid_info().path;
      entry.summary = summary(unit->hid_info());
      // The closure does not use simulation but holds it, so the fakes outlive this call; for real
      // units the pointer is empty.
      entry.open = [unit, simulation]() -> std::expected<vexa::device::info::DeviceInfo, std::string> {
        // Moves out of the shared unit, so each entry can be opened once only.
        auto opened = std::move(*unit).open();
        if (!opened) return std::unexpected(opened.error().error.to_string());
        return opened->device_info();
      };
      found.push_back(std::move(entry));
    }
    return found;
  }
};
}  // namespace

std::unique_ptr<UnitKind> usbc_kind() { return std::make_unique<UsbcKind>(); }

}  // namespace vexa_dongle
