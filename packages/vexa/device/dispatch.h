// Any dongle unit through one type: `VexaDeviceClosedType` holds a unit of either kind not yet
// opened, `VexaDeviceOpenType` an opened one. Each operation goes to the held unit; an operation
// that consumes the unit answers the new unit in the same choice. Where the kinds differ for a
// caller (unit type, screen limits, firmware update) the mDP unit's own answer stands.
//
// `connected` looks again where the unit was found: for a USB-C unit, true exactly when the HID
// enumeration lists this unit's path, or its serial text on another path; for an mDP unit, true
// when any unit answers on the display connectors. Blocking, on the caller's thread.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vexa/device.h"
#include "vexa/device/mdp.h"
#include "vexa/device/usbc.h"

namespace vexa::device {

class VexaDeviceOpenType;

class VexaDeviceClosedType : public std::variant<usbc::VexaDeviceUSBCClosed, mdp::VexaDeviceMdpClosed> {
 public:
  using variant::variant;

  bool is_usbc() const { return index() == 0; }

  std::expected<VexaDeviceOpenType, OpenFailure<VexaDeviceClosedType>> open() &&;
  bool connected() const;
};

class VexaDeviceOpenType : public std::variant<usbc::VexaDeviceUSBC, mdp::VexaDeviceMdp> {
 public:
  using variant::variant;

  bool is_usbc() const { return index() == 0; }

  DeviceInfo device_info() const;
  std::expected<VexaDeviceOpenType, DeviceError> set_display(DisplayCtrl ctrl) &&;
  std::expected<ActiveFirmwareImage, DeviceError> active_image() const;
  std::expected<std::string, DeviceError> display_info() const;
  std::expected<std::vector<std::uint8_t>, DeviceError> factory_slot(DataSlot slot) const;
  std::expected<void, DeviceError> set_led_mode(LedMode mode) const;
  std::expected<void, DeviceError> reboot_alt_img() const;
  // An mDP unit takes no update: logged at error level, FirmwareUpdateError.
  std::expected<void, DeviceError> firmware_update(const std::filesystem::path& path) const;
  std::expected<FirmwareVersion, DeviceError> firmware_version() const;
  std::expected<void, DeviceError> set_factory_slot(DataSlot slot, std::vector<std::uint8_t> content) const;
  std::expected<void, DeviceError> set_simple_screen(SimpleScreen screen, std::uint32_t serial_number,
                                                     std::uint32_t product_code, bool log) const;
  std::expected<void, DeviceError> set_edid_from_bytes(std::span<const std::uint8_t> edid) const;
  // An mDP unit leaves the screen as it is and answers false.
  bool apply_device_limits_to_config(SimpleScreen& screen) const;
  VexaDeviceClosedType close() &&;
  std::expected<tessa_edid::Edid, DeviceError> get_edid() const;
  std::expected<void, DeviceError> set_edid(tessa_edid::Edid edid) const;
  std::expected<VexaDeviceOpenType, DeviceError> sw_reset() &&;
  // MiniDisplayPort for every mDP unit, whatever its connector.
  VexaUnitType unit_type() const;
  bool connected() const;
};

static_assert(VexaDeviceClosed<VexaDeviceClosedType, VexaDeviceOpenType>);
static_assert(VexaDeviceOpen<VexaDeviceOpenType, VexaDeviceClosedType>);

namespace usbc {
// True when `listed` holds `unit`'s path, or its serial text under another path.
bool listed_again(const hid::DeviceInfo& unit, const std::vector<VexaDeviceUSBCClosed>& listed);
}  // namespace usbc

}  // namespace vexa::device
