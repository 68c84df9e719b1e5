// The dongle driver's error: `DeviceError` for every operation, with the USB-C kind's own
// `VexaDeviceUsbcError` inside. Plain values, copyable between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/iokit/hid/hid.h"
#include "sorvik_utils/io_error.h"

namespace vexa::device {

struct VexaDeviceUsbcError {
  enum class Kind : std::uint8_t { HidError, InvalidEDID, ValueOutOfRange, FailedToReadDeviceInfo };
  Kind kind = Kind::HidError;
  platform::iokit::hid::HidError hid;  // for HidError

  static VexaDeviceUsbcError hid_error(platform::iokit::hid::HidError error) { return {Kind::HidError, std::move(error)}; }
  static VexaDeviceUsbcError of(Kind kind) { return {kind, {}}; }

  // "HID error: <library text>", "EDID provided is invalid", ...
  std::string to_string() const;
  // HidError(HidApiError { message: "..." }), InvalidEDID, ...
  std::string debug() const;
  friend bool operator==(const VexaDeviceUsbcError&, const VexaDeviceUsbcError&) = default;
};

struct DeviceError {
  enum class Kind : std::uint8_t {
    InitError,
    CommunicationError,
    PacketError,
    FirmwareUpdateError,
    InvalidEDID,
    UsbcError,
    DataNotFound,
    DataTooLarge,
    DataInvalid,
    LostMonitor,
  };
  Kind kind = Kind::CommunicationError;
  std::optional<sorvik_utils::io::IoError> io;  // for PacketError
  std::optional<VexaDeviceUsbcError> usbc;      // for UsbcError

  static DeviceError of(Kind kind) { return {kind, std::nullopt, std::nullopt}; }
  static DeviceError packet(sorvik_utils::io::IoError error) { return {Kind::PacketError, std::move(error), std::nullopt}; }
  // PacketError with the short-read "failed to fill whole buffer".
  static DeviceError unexpected_eof() { return packet(sorvik_utils::io::IoError::unexpected_eof()); }
  static DeviceError usbc_error(VexaDeviceUsbcError error) { return {Kind::UsbcError, std::nullopt, std::move(error)}; }
  static DeviceError hid(platform::iokit::hid::HidError error) {
    return usbc_error(VexaDeviceUsbcError::hid_error(std::move(error)));
  }
  static DeviceError usbc_error(VexaDeviceUsbcError::Kind kind) { return usbc_error(VexaDeviceUsbcError::of(kind)); }

  // The display texts: "Communication error", "Vexa USB-C error: Value is out of range", ...
  std::string to_string() const;
  // CommunicationError, PacketError(Custom { ... }), UsbcError(ValueOutOfRange), ...
  std::string debug() const;
  friend bool operator==(const DeviceError&, const DeviceError&) = default;
};

}  // namespace vexa::device
