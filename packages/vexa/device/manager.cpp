/*
 * Gathers the units found by the USB-C and mDP searches and wraps them in the common closed type.
 * USB-C units come before mDP units both in the single lookup and in the full list.
 */
#include "vexa/device/manager.h"

#include "sorvik_utils/log.h"
#include "vexa/device/mdp/manager.h"

namespace vexa::device {

namespace {
constexpr std::string_view kManagerTarget = "vexa::device::manager";
}  // namespace

DongleEnvironment DongleEnvironment::process() { return {usbc::UsbcEnvironment::process(), mdp::i2c::I2CSystem::native()}; }

std::optional<VexaDeviceClosedType> VexaDeviceUsbcManager::vexa_device(const usbc::UsbcEnvironment& environment) {
  auto units = usbc::available_devices(environment);
  // An empty list has no front element, so it must be answered first.
  if (units.empty()) return std::nullopt;
  // The first unit is moved out; the others are destroyed with the list on return.
  return VexaDeviceClosedType(std::move(units.front()));
}

std::optional<VexaDeviceClosedType> VexaDeviceManager::vexa_device(const DongleEnvironment& environment) {
  auto usbc_unit = VexaDeviceUsbcManager::vexa_device(environment.usbc);
  auto mdp_unit = mdp::manager::VexaDeviceMdpManager::vexa_device(environment.mdp);
  if (usbc_unit) return usbc_unit;
  if (mdp_unit) return VexaDeviceClosedType(std::move(*mdp_unit));
  return std::nullopt;
}

std::vector<VexaDeviceClosedType> VexaDeviceManager::available_devices(const DongleEnvironment& environment) {
  sorvik_utils::log::trace(kManagerTarget, "Checking available devices");
  std::vector<VexaDeviceClosedType> units;
  // The units are moved out of the temporary list, which lives until the loop ends.
  for (auto& unit : usbc::available_devices(environment.usbc)) units.emplace_back(std::move(unit));
  for (auto& unit : mdp::manager::available_devices(environment.mdp)) units.emplace_back(std::move(unit));
  return units;
}

}  // namespace vexa::device
