// Finding the dongle units on the display connectors: every connector bus is probed in order and
// the buses that answer become closed units; the others are let go. Never fails: nothing found,
// or no bus listed, is an empty list. Blocks its thread for the probes.
#pragma once

#include <optional>
#include <vector>

#include "vexa/device/mdp.h"
#include "vexa/device/mdp/i2c.h"

namespace vexa::device::mdp::manager {

std::vector<VexaDeviceMdpClosed> available_devices(const i2c::I2CSystem& system);
std::vector<VexaDeviceMdpClosed> available_devices();

class VexaDeviceMdpManager {
 public:
  static std::vector<VexaDeviceMdpClosed> available_devices(const i2c::I2CSystem& system) {
    return manager::available_devices(system);
  }
  static std::vector<VexaDeviceMdpClosed> available_devices() { return manager::available_devices(); }
  // The first unit found; the others are dropped.
  static std::optional<VexaDeviceMdpClosed> vexa_device(const i2c::I2CSystem& system);
  static std::optional<VexaDeviceMdpClosed> vexa_device();
};

}  // namespace vexa::device::mdp::manager
