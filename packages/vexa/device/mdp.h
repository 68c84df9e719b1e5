// The dongle unit on a display connector (HDMI or DisplayPort), reached over the connector's I2C
// bus with the management protocol: `VexaDeviceMdpClosed` is a probed unit, `VexaDeviceMdp` an
// opened one with its identity read once. Every call blocks its thread for the bus traffic and the
// waits (on the bus system's clock). A unit is used by one thread at a time; dropping it leaves
// nothing open.
//
// For callers: `unit_type` is MiniDisplayPort on an HDMI connector too, and after `reboot_alt_img`
// the unit keeps its earlier identity (active image, versions) until it is opened again.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "vexa/device.h"
#include "vexa/device/mdp/error.h"
#include "vexa/device/mdp/quillet.h"

namespace vexa::device::mdp {

class VexaDeviceMdp;

class VexaDeviceMdpClosed {
 public:
  // With the do-nothing progress callback.
  explicit VexaDeviceMdpClosed(QuilletDevice device);
  VexaDeviceMdpClosed(ProgressCallback progress_callback, QuilletDevice device)
      : progress_callback_(std::move(progress_callback)), device_(std::move(device)) {}

  const ProgressCallback& progress_callback() const { return progress_callback_; }
  const QuilletDevice& device() const { return device_; }

  // Probes first when the unit was never found; then reads versions and the unique id.
  std::expected<VexaDeviceMdp, OpenFailure<VexaDeviceMdpClosed>> open() &&;

 private:
  ProgressCallback progress_callback_;
  QuilletDevice device_;
};

class VexaDeviceMdp {
 public:
  VexaDeviceMdp(ProgressCallback progress_callback, DeviceInfo info, QuilletDevice device)
      : progress_callback_(std::move(progress_callback)), info_(info), device_(std::move(device)) {}

  const QuilletDevice& device() const { return device_; }

  DeviceInfo device_info() const { return info_; }
  std::expected<VexaDeviceMdp, DeviceError> set_display(DisplayCtrl ctrl) &&;
  std::expected<ActiveFirmwareImage, DeviceError> active_image() const { return info_.active_image; }
  // Lines whose request fails are left out; never fails.
  std::expected<std::string, DeviceError> display_info() const;
  std::expected<std::vector<std::uint8_t>, DeviceError> factory_slot(DataSlot slot) const;
  std::expected<void, DeviceError> set_led_mode(LedMode mode) const;
  std::expected<void, DeviceError> reboot_alt_img() const;
  // This unit takes no firmware update: always FirmwareUpdateError.
  std::expected<void, DeviceError> firmware_update(const std::filesystem::path& path) const;
  std::expected<FirmwareVersion, DeviceError> firmware_version() const;
  std::expected<void, DeviceError> set_factory_slot(DataSlot slot, std::vector<std::uint8_t> content) const;
  std::expected<void, DeviceError> set_simple_screen(SimpleScreen screen, std::uint32_t serial_number,
                                                     std::uint32_t product_code, bool log) const;
  // Written, read back and compared, then stored.
  std::expected<void, DeviceError> set_edid_from_bytes(std::span<const std::uint8_t> edid) const;
  bool apply_device_limits_to_config(SimpleScreen& screen) const;
  VexaDeviceMdpClosed close() &&;
  std::expected<tessa_edid::Edid, DeviceError> get_edid() const;
  std::expected<void, DeviceError> set_edid(tessa_edid::Edid edid) const;
  std::expected<VexaDeviceMdp, DeviceError> sw_reset() &&;
  VexaUnitType unit_type() const { return VexaUnitType::MiniDisplayPort; }

  std::expected<QuilletStatus, MdpError> quillet_status() const;
  std::expected<std::string, MdpError> hardware_revision() const;

 private:
  ProgressCallback progress_callback_;
  DeviceInfo info_;
  QuilletDevice device_;
};

static_assert(VexaDeviceClosed<VexaDeviceMdpClosed, VexaDeviceMdp>);
static_assert(VexaDeviceOpen<VexaDeviceMdp, VexaDeviceMdpClosed>);

// The firmware version of a version answer.
FirmwareVersion firmware_version_of(const QuilletVersion& version);
// The image that bits 3-4 of a version status name.
ActiveFirmwareImage active_image_of(const QuilletStatus& status);

}  // namespace vexa::device::mdp
