// Finding attached dongle units of either kind. Discovery never fails: nothing attached, or a bus
// that cannot be listed, is an empty answer. Blocking, on the caller's thread.
#pragma once

#include <optional>
#include <vector>

#include "vexa/device/dispatch.h"
#include "vexa/device/mdp/i2c.h"
#include "vexa/device/usbc.h"

namespace vexa::device {

// Where both kinds are looked for.
struct DongleEnvironment {
  usbc::UsbcEnvironment usbc;
  mdp::i2c::I2CSystem mdp;

  // The process's HID context, the machine's display connector buses, the system clock.
  static DongleEnvironment process();
};

class VexaDeviceManager {
 public:
  // The USB-C unit when there is one, else the first mDP unit; both kinds are asked, and the unit
  // not chosen is let go.
  static std::optional<VexaDeviceClosedType> vexa_device(const DongleEnvironment& environment);
  static std::optional<VexaDeviceClosedType> vexa_device() { return vexa_device(DongleEnvironment::process()); }
  // Every USB-C unit in enumeration order, then every mDP unit in connector order.
  static std::vector<VexaDeviceClosedType> available_devices(const DongleEnvironment& environment);
  static std::vector<VexaDeviceClosedType> available_devices() {
    return available_devices(DongleEnvironment::process());
  }
};

class VexaDeviceUsbcManager {
 public:
  // The first enumerated USB-C unit.
  static std::optional<VexaDeviceClosedType> vexa_device(const usbc::UsbcEnvironment& environment);
};

}  // namespace vexa::device
