/*
 * Lists the connector buses, probes each in turn and keeps those whose probe succeeds as closed
 * units, in bus order. A failed probe costs only that bus, and a failed listing is logged and
 * gives an empty list. Asking for a single unit still scans every bus first and then takes the
 * first hit.
 */
#include "vexa/device/mdp/manager.h"

#include "sorvik_utils/log.h"

namespace vexa::device::mdp::manager {
namespace {

constexpr std::string_view kManagerTarget = "vexa::device::mdp::manager";

}  // namespace

std::vector<VexaDeviceMdpClosed> available_devices(const i2c::I2CSystem& system) {
  namespace log = sorvik_utils::log;
  log::trace(kManagerTarget, "Scanning for Vexa mDP devices...");
  auto buses = i2c::I2CInterface::find_all(system);
  if (!buses) {
    log::warn(kManagerTarget, "Failed to enumerate I2C interfaces: {}", buses.error().debug());
    return {};
  }
  log::info(kManagerTarget, "mDP: Found {} I2C interfaces to probe", buses->size());
  std::vector<VexaDeviceMdpClosed> found;
  for (std::size_t i = 0; i < buses->size(); ++i) {
    // The bus is named in the log before the next line moves it out of the list.
    log::debug(kManagerTarget, "mDP: Probing I2C interface {} (service={})", i, (*buses)[i].service());
    QuilletDevice device(std::move((*buses)[i]));
    if (auto probed = device.probe(); !probed) {
      log::debug(kManagerTarget, "mDP: Interface {} probe failed: {}", i, probed.error().debug());
      continue;
    }
    // The probe has filled in `state` and `api_cap`, and both travel with the device into the
    // closed unit. A unit in its bootloader is listed as well.
    log::info(kManagerTarget, "mDP: Found Vexa device on interface {} (state: {}, api_cap: 0x{:02X})", i,
              quillet::debug(device.state), device.api_cap);
    found.emplace_back(std::move(device));
  }
  log::info(kManagerTarget, "mDP: Found {} Vexa mDP device(s)", found.size());
  return found;
}

std::vector<VexaDeviceMdpClosed> available_devices() { return available_devices(i2c::I2CSystem::native()); }

std::optional<VexaDeviceMdpClosed> VexaDeviceMdpManager::vexa_device(const i2c::I2CSystem& system) {
  auto units = available_devices(system);
  if (units.empty()) return std::nullopt;
  return std::move(units.front());
}

std::optional<VexaDeviceMdpClosed> VexaDeviceMdpManager::vexa_device() { return vexa_device(i2c::I2CSystem::native()); }

}  // namespace vexa::device::mdp::manager
