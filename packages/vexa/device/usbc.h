// The USB-C unit of the dongle, driven over HID: `available_devices` lists every HID interface of
// vendor 0x304C as a `VexaDeviceUSBCClosed`; `open` reads its identity report once into a
// `VexaDeviceUSBC`, whose operations are short sequences of output and feature reports. A display
// change or a reset makes the unit re-enumerate: those operations consume the unit, close it and
// reopen it by path, 30 attempts one second apart on the environment's clock.
//
// Enumeration and opening run under the lock of one `HidContext` (the process's, unless a test
// hands its own); report traffic on an opened unit takes no lock. Every call blocks its thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/iokit/hid/hid.h"
#include "vexa/clock.h"
#include "vexa/device.h"

namespace vexa::device::usbc {

namespace hid = platform::iokit::hid;

inline constexpr std::uint16_t kVendorId = 0x304C;

// One HID library context, created on first use (again on the next use while creating it fails)
// and kept for the life of its owner, behind a lock.
class HidContext {
 public:
  using Factory = std::function<std::expected<std::unique_ptr<hid::Api>, hid::HidError>()>;

  explicit HidContext(Factory factory) : factory_(std::move(factory)) {}
  // The process's context over the hidapi backend.
  static std::shared_ptr<HidContext> process();

  // Runs `use` with the library under the lock; the library's error when it cannot be created.
  template <typename F>
  auto with_api(F&& use) -> std::expected<decltype(use(std::declval<hid::Api&>())), hid::HidError> {
    std::lock_guard lock(mutex_);
    if (!api_) {
      auto created = factory_();
      if (!created) return std::unexpected(created.error());
      api_ = std::move(*created);
    }
    return use(*api_);
  }

 private:
  std::mutex mutex_;
  Factory factory_;
  std::unique_ptr<hid::Api> api_;
};

// Where units are found and how the driver waits.
struct UsbcEnvironment {
  std::shared_ptr<HidContext> hid;
  std::shared_ptr<Clock> clock;

  // The process's HID context and the system clock.
  static UsbcEnvironment process();
};

class VexaDeviceUSBC;

class VexaDeviceUSBCClosed {
 public:
  VexaDeviceUSBCClosed(hid::DeviceInfo hid_info, ProgressCallback progress_callback, UsbcEnvironment environment)
      : hid_info_(std::move(hid_info)),
        progress_callback_(std::move(progress_callback)),
        environment_(std::move(environment)) {}

  const hid::DeviceInfo& hid_info() const { return hid_info_; }
  const ProgressCallback& progress_callback() const { return progress_callback_; }
  const UsbcEnvironment& environment() const { return environment_; }

  // Opens the device by path and reads its identity report.
  std::expected<VexaDeviceUSBC, OpenFailure<VexaDeviceUSBCClosed>> open() &&;

 private:
  hid::DeviceInfo hid_info_;
  ProgressCallback progress_callback_;
  UsbcEnvironment environment_;
};

class VexaDeviceUSBC {
 public:
  VexaDeviceUSBC(VexaDeviceUSBCClosed closed, std::unique_ptr<hid::Device> device, DeviceInfo info)
      : closed_(std::move(closed)), device_(std::move(device)), info_(info) {}

  const hid::DeviceInfo& hid_info() const { return closed_.hid_info(); }
  const UsbcEnvironment& environment() const { return closed_.environment(); }

  DeviceInfo device_info() const { return info_; }
  std::expected<VexaDeviceUSBC, DeviceError> set_display(DisplayCtrl ctrl) &&;
  std::expected<ActiveFirmwareImage, DeviceError> active_image() const { return info_.active_image; }
  std::expected<std::string, DeviceError> display_info() const;
  std::expected<std::vector<std::uint8_t>, DeviceError> factory_slot(DataSlot slot) const;
  std::expected<void, DeviceError> set_led_mode(LedMode mode) const;
  std::expected<void, DeviceError> reboot_alt_img() const;
  // The file must be a copy of the whole flash (flash::get_total_size() bytes); only the image
  // that is not running and its meta-data row are written.
  std::expected<void, DeviceError> firmware_update(const std::filesystem::path& path) const;
  std::expected<FirmwareVersion, DeviceError> firmware_version() const;
  std::expected<void, DeviceError> set_factory_slot(DataSlot slot, std::vector<std::uint8_t> content) const;
  std::expected<void, DeviceError> set_simple_screen(SimpleScreen screen, std::uint32_t serial_number,
                                                     std::uint32_t product_code, bool log) const;
  // 128 or at least 256 bytes; at most the first two blocks reach the unit.
  std::expected<void, DeviceError> set_edid_from_bytes(std::span<const std::uint8_t> edid) const;
  bool apply_device_limits_to_config(SimpleScreen& screen) const;
  VexaDeviceUSBCClosed close() &&;
  std::expected<tessa_edid::Edid, DeviceError> get_edid() const;
  std::expected<void, DeviceError> set_edid(tessa_edid::Edid edid) const;
  std::expected<VexaDeviceUSBC, DeviceError> sw_reset() &&;
  VexaUnitType unit_type() const { return info_.unit_type; }

  // One flash row: enter flash mode, select the row, send its bytes, leave flash mode.
  std::expected<void, DeviceError> write_flash(std::uint16_t row, std::span<const std::uint8_t> bytes) const;
  std::expected<VexaDeviceUSBC, DeviceError> close_and_reacquire() &&;

 private:
  std::expected<void, hid::HidError> command(std::span<const std::uint8_t> bytes) const;

  VexaDeviceUSBCClosed closed_;
  std::unique_ptr<hid::Device> device_;
  DeviceInfo info_;
};

static_assert(VexaDeviceClosed<VexaDeviceUSBCClosed, VexaDeviceUSBC>);
static_assert(VexaDeviceOpen<VexaDeviceUSBC, VexaDeviceUSBCClosed>);

// The units in the library's order, one per HID interface of vendor kVendorId. A library that
// cannot start or enumerate gives an empty list (logged).
std::vector<VexaDeviceUSBCClosed> available_devices(const UsbcEnvironment& environment);
std::vector<VexaDeviceUSBCClosed> available_devices();

// The 64 bytes of the identity report 0xE0.
using DeviceInfoUsbc = std::vector<std::uint8_t>;
std::expected<DeviceInfo, DeviceError> device_info_from_usbc(DeviceInfoUsbc report);

namespace flash {
inline constexpr std::size_t kRowSize = 128;
inline constexpr std::size_t kTotalSize = 131072;
// kTotalSize, logged at trace level.
std::size_t get_total_size();

// The rows an update writes while `running` runs: [start, end) and the meta-data row; none for
// an image other than image 1 or image 2.
struct RowPlan {
  std::uint16_t start = 0;
  std::uint16_t end = 0;
  std::uint16_t meta = 0;
};
std::optional<RowPlan> row_plan(ActiveFirmwareImage running);
}  // namespace flash

}  // namespace vexa::device::usbc
