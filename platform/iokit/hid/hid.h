// HID devices of the machine: enumeration with each interface's description, opening by path, and
// output and feature reports on an opened device. `open_hidapi()` is the Linux backend (hidapi over
// hidraw); platform/iokit/hid/fake.h records traffic for tests. An `Api` is not synchronised: its
// owner serialises enumeration and opening. A `Device` is used by one thread at a time and owns its
// handle; destroying it closes the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::iokit::hid {

// The library's failure, with its text.
struct HidError {
  std::string message;

  // The library's text as it gave it.
  std::string to_string() const { return message; }
  // HidApiError { message: "..." }
  std::string debug() const;
  friend bool operator==(const HidError&, const HidError&) = default;
};

// A serial number as the library reports it: converted text, a wide-character string that did
// not convert, or none.
struct SerialNumber {
  enum class Kind : std::uint8_t { Absent, Text, Unconvertible };
  Kind kind = Kind::Absent;
  std::string text;  // for Text

  static SerialNumber absent() { return {}; }
  static SerialNumber of_text(std::string text) { return {Kind::Text, std::move(text)}; }
  static SerialNumber unconvertible() { return {Kind::Unconvertible, {}}; }
  friend bool operator==(const SerialNumber&, const SerialNumber&) = default;
};

// One enumerated HID interface.
struct DeviceInfo {
  std::string path;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  SerialNumber serial_number;
  std::uint16_t release_number = 0;
  std::optional<std::string> manufacturer_string;
  std::optional<std::string> product_string;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  std::int32_t interface_number = -1;

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

class Device {
 public:
  virtual ~Device() = default;
  // An output report; byte 0 is the report id. Answers the bytes written.
  virtual std::expected<std::size_t, HidError> write(std::span<const std::uint8_t> report) = 0;
  // A feature report to the device; byte 0 is the report id.
  virtual std::expected<std::size_t, HidError> send_feature_report(std::span<const std::uint8_t> report) = 0;
  // Fills `buffer` with a feature report; the caller puts the report id (and any request bytes) in
  // it first. Answers the byte count the library reports, the report id included.
  virtual std::expected<std::size_t, HidError> get_feature_report(std::span<std::uint8_t> buffer) = 0;
};

class Api {
 public:
  virtual ~Api() = default;
  // A fresh enumeration of every HID interface, in the library's order.
  virtual std::expected<std::vector<DeviceInfo>, HidError> refresh_devices() = 0;
  virtual std::expected<std::unique_ptr<Device>, HidError> open_path(const std::string& path) = 0;
};

// The hidapi context over hidraw; fails when the library cannot start. At most one per process.
std::expected<std::unique_ptr<Api>, HidError> open_hidapi();

}  // namespace platform::iokit::hid
