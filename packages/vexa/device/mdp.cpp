/*
 * Carries out an mDP unit's operations through its `QuilletDevice` and turns that layer's errors
 * into `DeviceError` for the common interface. Opening reads the versions and the unique id into a
 * `DeviceInfo` that the opened unit keeps; closing drops it and hands on the device and the
 * progress callback. Factory content and EDIDs are padded to whole chunks, written, and stored in
 * a separate step once the write has succeeded. Retries and the wait after a reset sleep on the
 * clock of the device's interface and block the caller.
 */
#include "vexa/device/mdp.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>

#include "sorvik_utils/log.h"
#include "sorvik_utils/utf8.h"
#include "vexa/device/factory_slot.h"
#include "vexa/device/simple_screen.h"
#include "vexa/little_endian.h"

namespace vexa::device::mdp {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kMdpTarget = "vexa::device::mdp";
constexpr int kReattachAttempts = 5;
constexpr std::uint16_t kReattachValue = 100;
constexpr auto kReattachPause = 500ms;
constexpr auto kResetSettle = 100ms;
constexpr int kResetProbes = 30;
constexpr auto kResetProbePause = 1s;
constexpr std::size_t kEdidBlock = 128;
constexpr std::size_t kEdidExtensionCount = 126;

DeviceError device_error(DeviceError::Kind kind) { return DeviceError::of(kind); }

std::unexpected<DeviceError> fail(const MdpError& error) { return std::unexpected(error::to_device_error(error)); }

// Passes a Quillet failure on as the driver's error.
std::expected<void, DeviceError> converted(const std::expected<void, MdpError>& result) {
  if (!result) return fail(result.error());
  return {};
}

// One shared callback, made on the first call, so a closed unit built from a device alone still
// holds something callable and not a null pointer.
ProgressCallback do_nothing() {
  static const ProgressCallback callback = std::make_shared<const std::function<void(float)>>([](float) {});
  return callback;
}

// The unique id's first sixteen bytes, least significant first.
info::VexaId vexa_id_of(std::span<const std::uint8_t> unique) {
  return read_le<info::VexaId>(unique, 0, unique.size());
}

// Rounds up to a multiple of `chunk`, which must not be zero: 13 with chunks of 8 gives 16, while
// 16 stays 16 and 0 stays 0.
std::size_t round_up(std::size_t n, std::size_t chunk) { return (n + chunk - 1) / chunk * chunk; }

}  // namespace

FirmwareVersion firmware_version_of(const QuilletVersion& version) {
  return FirmwareVersion{version.major, version.minor, version.revision, version.build, version.git_sha1};
}

// The unit's numbering is not that of the enum: its 0 is Bootloader, which has the value 1 there,
// so a cast would name the wrong image. Unlisted numbers become Invalid.
ActiveFirmwareImage active_image_of(const QuilletStatus& status) {
  switch (status.image) {
    case 0: return ActiveFirmwareImage::Bootloader;
    case 1: return ActiveFirmwareImage::Image1;
    case 2: return ActiveFirmwareImage::Image2;
    default: return ActiveFirmwareImage::Invalid;
  }
}

VexaDeviceMdpClosed::VexaDeviceMdpClosed(QuilletDevice device) : VexaDeviceMdpClosed(do_nothing(), std::move(device)) {}

std::expected<VexaDeviceMdp, OpenFailure<VexaDeviceMdpClosed>> VexaDeviceMdpClosed::open() && {
  // Moves the closed unit into the failure so that the caller gets it back and can try again.
  // After this runs `*this` is moved from, so each use has to return at once.
  const auto failure = [this](const MdpError& error) {
    return std::unexpected(OpenFailure<VexaDeviceMdpClosed>{std::move(*this), error::to_device_error(error)});
  };
  // Probing is needed only while the device has not been found; one in another state goes straight
  // to the version read.
  if (device_.state == QuilletState::NotFound) {
    if (auto probed = device_.probe(); !probed) return failure(probed.error());
  }
  const auto version = device_.version();
  if (!version) {
    sorvik_utils::log::error(kMdpTarget, "Failed to get mDP device version: {}", version.error().debug());
    return failure(version.error());
  }
  const auto unique = device_.unique_id();
  if (!unique) {
    sorvik_utils::log::error(kMdpTarget, "Failed to get mDP device UID: {}", unique.error().debug());
    return failure(unique.error());
  }
  // Unlike the running version and the unique id, these two reads may fail without failing the
  // open; the version concerned is then left at zeros.
  const auto boot = device_.boot_version();
  const auto alternate = device_.alternate_version();

  DeviceInfo info;
  info.unit_type = VexaUnitType::MiniDisplayPort;
  info.active_image = active_image_of(version->status);
  info.silicon_id = 0;
  info.bootloader_version = boot ? firmware_version_of(*boot) : FirmwareVersion{};
  info.fw_version = {firmware_version_of(*version), alternate ? firmware_version_of(*alternate) : FirmwareVersion{}};
  info.vexa_id = vexa_id_of(*unique);
  sorvik_utils::log::info(kMdpTarget, "Opened Vexa mDP device: {}", info.debug());
  return VexaDeviceMdp(std::move(progress_callback_), info, std::move(device_));
}

// Consumes the unit and gives it back on success. A failure carries the error alone, without the
// unit that `open` would return. Enable and Disable are sent once, while Reattach is retried.
std::expected<VexaDeviceMdp, DeviceError> VexaDeviceMdp::set_display(DisplayCtrl ctrl) && {
  switch (ctrl) {
    case DisplayCtrl::Disable:
    case DisplayCtrl::Enable:
      if (auto sent = device_.hotplug_set(ctrl == DisplayCtrl::Enable); !sent) return fail(sent.error());
      return std::move(*this);
    case DisplayCtrl::Reattach: break;
  }
  // A placeholder until the first attempt fails; what the caller finally sees is the error of the
  // last attempt.
  MdpError last = MdpError::of(MdpError::Kind::NoDevice);
  for (int attempt = 1; attempt <= kReattachAttempts; ++attempt) {
    // The pause comes before a retry, not after a failure, so five failed attempts cost four
    // pauses, two seconds in all, and the last failure returns without waiting.
    if (attempt > 1) {
      device_.interface.clock().sleep(kReattachPause);
      sorvik_utils::log::debug(kMdpTarget, "mDP: Retrying hotplug_reattach, attempt {}", attempt);
    }
    const auto sent = device_.hotplug_reattach(kReattachValue);
    if (sent) return std::move(*this);
    last = sent.error();
    sorvik_utils::log::debug(kMdpTarget, "mDP: hotplug_reattach failed: {}", last.debug());
  }
  return fail(last);
}

std::expected<std::string, DeviceError> VexaDeviceMdp::display_info() const {
  // Two halves of sixteen digits each keep the id at a fixed 32 digits, leading zeros included.
  const auto high = static_cast<std::uint64_t>(info_.vexa_id >> 64);
  const auto low = static_cast<std::uint64_t>(info_.vexa_id);
  std::string text = "Vexa mDP Device\n";
  text += fmt::format("  Unique ID: {:016x}{:016x}\n", high, low);
  text += fmt::format("  Running Version: {}\n", info_.fw_version[0].to_string());
  text += fmt::format("  Active Image: {}\n", info::to_string(info_.active_image));
  // The revision and the status are asked of the device during this call, unlike the lines above,
  // which come from `info_`. If either request fails its line is left out and the call still
  // succeeds.
  if (const auto revision = hardware_revision()) text += fmt::format("  Hardware Revision: {}\n", *revision);
  if (const auto status = quillet_status()) {
    text += fmt::format("  Status: EEPROM={}, Jitter={}\n", status->eeprom_error ? "error" : "ok",
                        status->jitter_warning ? "warning" : "ok");
  }
  return text;
}

std::expected<std::vector<std::uint8_t>, DeviceError> VexaDeviceMdp::factory_slot(DataSlot slot) const {
  std::array<std::uint8_t, constants::kFactorySlotBytes> area{};
  if (auto read = device_.read_factory(static_cast<std::uint8_t>(slot), area); !read) return fail(read.error());
  // The length byte counts the content alone here, matching what `set_factory_slot` writes.
  const auto content = factory_slot::factory_slot_vec(area, false);
  if (!content) {
    sorvik_utils::log::error(kMdpTarget, "Error processing factory slot data: {}", content.error().debug());
    // An empty slot, a wrong sentinel and an impossible length all become DataNotFound; the exact
    // reason is found in the log alone.
    return std::unexpected(device_error(DeviceError::Kind::DataNotFound));
  }
  // `content` is a view into the local `area`, so the bytes must be copied before returning.
  return std::vector<std::uint8_t>(content->begin(), content->end());
}

std::expected<void, DeviceError> VexaDeviceMdp::set_led_mode(LedMode mode) const {
  switch (mode) {
    case LedMode::On: return converted(device_.led_set(0x01, 0xFF, 0x0000));
    case LedMode::Flash: return converted(device_.led_set(0x01, 0x80, 500));
    // Off leaves the switch and is sent by the last line, as is a value outside the enum.
    case LedMode::Off: break;
  }
  return converted(device_.led_set(0x00, 0x00, 0x0000));
}

std::expected<void, DeviceError> VexaDeviceMdp::reboot_alt_img() const {
  // The command goes through a copy because this method is const. `info_` is not refreshed, so it
  // still names the image that was active before the reboot.
  QuilletDevice clone = device_;
  return converted(clone.reboot_alternate());
}

std::expected<void, DeviceError> VexaDeviceMdp::firmware_update(const std::filesystem::path&) const {
  sorvik_utils::log::error(kMdpTarget, "Firmware update not implemented for mDP devices");
  return std::unexpected(device_error(DeviceError::Kind::FirmwareUpdateError));
}

std::expected<FirmwareVersion, DeviceError> VexaDeviceMdp::firmware_version() const {
  return info_.active_image == ActiveFirmwareImage::Image2 ? info_.fw_version[1] : info_.fw_version[0];
}

std::expected<void, DeviceError> VexaDeviceMdp::set_factory_slot(DataSlot slot, std::vector<std::uint8_t> content) const {
  // Checked before the record is built, because `factory_slot_record` does not check. The largest
  // content, 61 bytes, makes a record of 64.
  if (content.size() > factory_slot::kMaxContent) return std::unexpected(device_error(DeviceError::Kind::DataTooLarge));
  auto record = factory_slot::factory_slot_record(content);
  // Zeros fill the last chunk. With chunks of 8, content of 10 bytes makes a record of 13 and a
  // write of 16; the reader stops at the closing sentinel, so the filler does no harm.
  record.resize(round_up(record.size(), quillet::chunk_size_for(device_.api_cap)), 0);
  if (auto written = device_.write_factory(static_cast<std::uint8_t>(slot), record); !written) return fail(written.error());
  // Reached only after a successful write, so a broken transfer is not stored.
  return converted(device_.store_factory());
}

std::expected<void, DeviceError> VexaDeviceMdp::set_simple_screen(SimpleScreen screen, std::uint32_t serial_number,
                                                                  std::uint32_t product_code, bool log) const {
  // The generator takes the product code before the serial number, the reverse of this method's
  // parameters. Both are plain 32-bit integers, so swapping them would compile without complaint.
  auto edid = generate_default_vexa_edid(product_code, serial_number, "Vexa Display", screen.horz_res, screen.vert_res,
                                         screen.refresh_rate, screen.horz_size_mm, screen.vert_size_mm);
  if (log) sorvik_utils::log::debug(kMdpTarget, "Generated EDID: {}", tessa_edid::debug(edid));
  return set_edid(std::move(edid));
}

// Writes the EDID, reads it back and stores it only when both agree, so a damaged transfer ends as
// CommunicationError before the store step. `set_simple_screen` and `set_edid` both end up here
// and get the same check.
std::expected<void, DeviceError> VexaDeviceMdp::set_edid_from_bytes(std::span<const std::uint8_t> edid) const {
  std::vector<std::uint8_t> padded(edid.begin(), edid.end());
  padded.resize(round_up(edid.size(), quillet::chunk_size_for(device_.api_cap)), 0);
  if (auto written = device_.write_edid(padded); !written) return fail(written.error());
  std::vector<std::uint8_t> readback(padded.size());
  if (auto read = device_.read_edid(readback); !read) return fail(read.error());
  // Compares the caller's bytes and leaves out the padding. With chunks of 48, an EDID of 128
  // bytes is written and read as 144, of which the first 128 must match; `readback` is therefore
  // at least as long as `edid`.
  if (!std::equal(edid.begin(), edid.end(), readback.begin())) {
    sorvik_utils::log::warn(kMdpTarget, "EDID readback mismatch");
    return std::unexpected(device_error(DeviceError::Kind::CommunicationError));
  }
  return converted(device_.store_edid());
}

bool VexaDeviceMdp::apply_device_limits_to_config(SimpleScreen&) const { return false; }

// The device keeps its state, so a later `open` probes again only if that state is NotFound, but
// it rebuilds `DeviceInfo` from new reads.
VexaDeviceMdpClosed VexaDeviceMdp::close() && { return VexaDeviceMdpClosed(std::move(progress_callback_), std::move(device_)); }

std::expected<tessa_edid::Edid, DeviceError> VexaDeviceMdp::get_edid() const {
  std::array<std::uint8_t, constants::kMaxEdidBytes> bytes{};
  if (auto read = device_.read_edid(bytes); !read) return fail(read.error());
  // Byte 126 of an EDID counts its extension blocks. At zero the parser gets the 128-byte base
  // block alone, without the rest of the buffer; otherwise it gets the whole buffer, whatever the
  // count.
  const std::size_t length = bytes[kEdidExtensionCount] != 0 ? bytes.size() : kEdidBlock;
  auto edid = tessa_edid::Edid::parse_from_bytes(std::span(bytes).first(length));
  if (!edid) return std::unexpected(device_error(DeviceError::Kind::InvalidEDID));
  return std::move(*edid);
}

std::expected<void, DeviceError> VexaDeviceMdp::set_edid(tessa_edid::Edid edid) const {
  return set_edid_from_bytes(edid.generate_bytes());
}

std::expected<VexaDeviceMdp, DeviceError> VexaDeviceMdp::sw_reset() && {
  if (auto sent = device_.reboot(); !sent) return fail(sent.error());
  Clock& clock = device_.interface.clock();
  // Gives the unit a moment to go down; a probe sent at once could be answered before the restart
  // has begun.
  clock.sleep(kResetSettle);
  bool back = false;
  // Stops at the first probe that succeeds. A failed probe is followed by a pause, the last one
  // included, so a unit that stays away costs about 30 seconds plus the time of the probes before
  // CommunicationError is returned.
  for (int attempt = 0; attempt < kResetProbes && !back; ++attempt) {
    back = device_.probe().has_value();
    if (!back) clock.sleep(kResetProbePause);
  }
  if (!back) return std::unexpected(device_error(DeviceError::Kind::CommunicationError));
  // The unit counts as back once a probe succeeds. If this read then fails, the unit is still
  // returned, with the version and image known before the reset.
  if (const auto version = device_.version()) {
    info_.fw_version[0] = firmware_version_of(*version);
    info_.active_image = active_image_of(version->status);
  }
  return std::move(*this);
}

std::expected<QuilletStatus, MdpError> VexaDeviceMdp::quillet_status() const {
  const auto version = device_.version();
  if (!version) return std::unexpected(version.error());
  return version->status;
}

std::expected<std::string, MdpError> VexaDeviceMdp::hardware_revision() const {
  const auto version = device_.version();
  if (!version) return std::unexpected(version.error());
  const auto& raw = version->hardware_revision;
  // The field has a fixed size, so unused bytes at its end show up as NUL characters, which are
  // cut off below. A field of zeros gives empty text, and NULs between other characters stay.
  // Bytes that are not valid UTF-8 do not make the call fail.
  std::string text = sorvik_utils::utf8::lossy(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace vexa::device::mdp
