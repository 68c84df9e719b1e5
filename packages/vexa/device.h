// vexa: the driver of the display product's dongle. This header is its shared vocabulary: the two
// interfaces every unit kind implements (`VexaDeviceClosed` for a unit found but not opened,
// `VexaDeviceOpen` for an opened one), the small values the operations take, and the firmware
// update progress callback. An operation that makes a unit leave and re-join its bus consumes the
// opened unit (call it on an rvalue) and answers a freshly opened one; on failure the unit is gone.
// An opened unit is used by one thread at a time.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessa_edid/edid.h"
#include "vexa/device/error.h"
#include "vexa/device/info.h"
#include "vexa/device/simple_screen.h"

namespace vexa::device {

using info::ActiveFirmwareImage;
using info::DeviceInfo;
using info::FirmwareVersion;
using info::VexaUnitType;

enum class DisplayCtrl : std::uint8_t { Disable = 0, Enable = 1, Reattach = 2 };
enum class LedMode : std::uint8_t { On = 0, Flash = 1, Off = 2 };

// A factory storage slot by number; units may be asked for numbers they do not have.
enum class DataSlot : std::uint8_t { FactoryTestStatus = 1, Unused2 = 2 };

std::string_view debug(DisplayCtrl ctrl);
std::string_view debug(LedMode mode);
// "FactoryTestStatus", "Unused2", or "DataSlot(7)" for another number.
std::string debug(DataSlot slot);

// Called with the percentage of a firmware update done (0 to 100), on the updating thread; shared
// by a unit and its clones, so it must be safe to call from any thread.
using ProgressCallback = std::shared_ptr<const std::function<void(float)>>;

// Logs "Firmware update progress: 12.5%" at info level.
void log_fw_update_completion(float percent);
// A callback that runs log_fw_update_completion.
ProgressCallback default_progress_callback();

// What a failed `open` hands back: the unit, for a retry, and why.
template <typename C>
struct OpenFailure {
  C device;
  DeviceError error;
};

template <typename C, typename O>
concept VexaDeviceClosed = std::movable<C> && requires(C closed) {
  { std::move(closed).open() } -> std::same_as<std::expected<O, OpenFailure<C>>>;
};

template <typename O, typename C>
concept VexaDeviceOpen = std::movable<O> &&
    requires(O unit, SimpleScreen& screen, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
      { unit.device_info() } -> std::same_as<DeviceInfo>;
      { std::move(unit).set_display(DisplayCtrl::Enable) } -> std::same_as<std::expected<O, DeviceError>>;
      { unit.active_image() } -> std::same_as<std::expected<ActiveFirmwareImage, DeviceError>>;
      { unit.display_info() } -> std::same_as<std::expected<std::string, DeviceError>>;
      { unit.factory_slot(DataSlot::Unused2) } -> std::same_as<std::expected<std::vector<std::uint8_t>, DeviceError>>;
      { unit.set_led_mode(LedMode::On) } -> std::same_as<std::expected<void, DeviceError>>;
      { unit.reboot_alt_img() } -> std::same_as<std::expected<void, DeviceError>>;
      { unit.firmware_update(path) } -> std::same_as<std::expected<void, DeviceError>>;
      { unit.firmware_version() } -> std::same_as<std::expected<FirmwareVersion, DeviceError>>;
      { unit.set_factory_slot(DataSlot::Unused2, std::vector<std::uint8_t>{}) } -> std::same_as<std::expected<void, DeviceError>>;
      { unit.set_simple_screen(SimpleScreen{}, std::uint32_t{}, std::uint32_t{}, bool{}) } -> std::same_as<std::expected<void, DeviceError>>;
      { unit.set_edid_from_bytes(bytes) } -> std::same_as<std::expected<void, DeviceError>>;
      { unit.apply_device_limits_to_config(screen) } -> std::same_as<bool>;
      { std::move(unit).close() } -> std::same_as<C>;
      { unit.get_edid() } -> std::same_as<std::expected<tessa_edid::Edid, DeviceError>>;
      { unit.set_edid(tessa_edid::Edid{}) } -> std::same_as<std::expected<void, DeviceError>>;
      { std::move(unit).sw_reset() } -> std::same_as<std::expected<O, DeviceError>>;
      { unit.unit_type() } -> std::same_as<VexaUnitType>;
    };

}  // namespace vexa::device
