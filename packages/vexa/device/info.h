// What an opened dongle unit says about itself: its kind, the flash image it runs, its firmware
// versions and unique id, with the byte forms the two unit kinds report them in. Plain values.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "vexa/device/error.h"

namespace vexa::device::info {

enum class VexaUnitType : std::uint8_t { Unknown = 0, Usbc = 1, MiniDisplayPort = 2, Hdmi = 3 };

// "Unknown", "USB-C", "mDP", "HDMI".
std::string_view to_string(VexaUnitType type);
// The variant name: "Usbc", "MiniDisplayPort", ...
std::string_view debug(VexaUnitType type);

enum class ActiveFirmwareImage : std::uint8_t { Invalid = 0, Bootloader = 1, Image1 = 2, Image2 = 3 };

// "Invalid", "Bootloader", "Image 1", "Image 2".
std::string_view to_string(ActiveFirmwareImage image);
std::string_view debug(ActiveFirmwareImage image);

struct BootReason {
  std::array<std::uint8_t, 3> flags{};

  // "Normal Boot" when every flag is zero, else "Unknown Boot".
  std::string to_string() const;
  friend bool operator==(const BootReason&, const BootReason&) = default;
};

enum class ParseFirmwareVersionError : std::uint8_t { ImproperlyFormatted = 0, ParseValueError = 1 };

std::string_view to_string(ParseFirmwareVersionError error);

struct FirmwareVersion {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t revision = 0;
  std::uint32_t build = 0;
  std::uint32_t git_sha1 = 0;  // leading 32 bits of the source hash; 0 when not carried

  // Build (16-bit little-endian), revision, then major and minor in the high and low nibbles.
  static std::expected<FirmwareVersion, DeviceError> from_bytes_usbc(std::span<const std::uint8_t> bytes);
  // git_sha1 (32-bit LE), major, minor, revision, build (32-bit LE).
  static std::expected<FirmwareVersion, DeviceError> from_bytes_ddc_vcp(std::span<const std::uint8_t> bytes);
  // "major_minor_revision_build", more pieces ignored.
  static std::expected<FirmwareVersion, ParseFirmwareVersionError> from_str(std::string_view text);

  // Versions order by major, minor, revision and build; git_sha1 takes no part. Equality compares
  // every field, so two builds of different sources are ordered equal yet not equal.
  std::weak_ordering operator<=>(const FirmwareVersion& other) const;
  friend bool operator==(const FirmwareVersion&, const FirmwareVersion&) = default;

  // "1.4.2 (3021) ab1".
  std::string to_string() const;
  // FirmwareVersion { major: 1, minor: 4, revision: 2, build: 3021, git_sha1: 2737 }
  std::string debug() const;
};

// The unit's 128-bit unique id.
__extension__ typedef unsigned __int128 VexaId;

struct DeviceInfo {
  VexaUnitType unit_type = VexaUnitType::Unknown;
  ActiveFirmwareImage active_image = ActiveFirmwareImage::Invalid;
  std::uint32_t silicon_id = 0;
  FirmwareVersion bootloader_version;
  std::array<FirmwareVersion, 2> fw_version{};  // flash image 1, flash image 2
  VexaId vexa_id = 0;

  // Eight lines, each ending in a line feed ("  Unit type: Usbc\n" ...).
  std::string to_string() const;
  // DeviceInfo { unit_type: Usbc, active_image: Image1, ... }
  std::string debug() const;
  // vexa_id in upper-case hexadecimal, 48 digits for MiniDisplayPort units and 45 for the rest.
  std::string formatted_hardware_id() const;
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

}  // namespace vexa::device::info
