// The errors of the management protocol on the display's I2C bus, and their conversion into the
// driver's `DeviceError`. Plain values, copyable between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sorvik_utils/io_error.h"
#include "vexa/device/error.h"

namespace vexa::device::mdp::error {

struct MdpError {
  enum class Kind : std::uint8_t {
    NoDevice,
    InvalidParameter,
    NotImplemented,
    KernelError,
    ChecksumError,
    TimeoutError,
    PacketError,
    OpNotSupported,
    InvalidState,
    IoError,
  };
  Kind kind = Kind::InvalidParameter;
  std::int32_t code = 0;                        // for KernelError: the operating system's errno
  std::optional<sorvik_utils::io::IoError> io;  // for IoError

  static MdpError of(Kind kind) { return {kind, 0, std::nullopt}; }
  static MdpError kernel(std::int32_t code) { return {Kind::KernelError, code, std::nullopt}; }
  static MdpError io_error(sorvik_utils::io::IoError error) { return {Kind::IoError, 0, std::move(error)}; }

  // "No mDP device found", "Kernel error: 2", ...
  std::string to_string() const;
  // NoDevice, KernelError(2), IoError(<the I/O error's debug form>), ...
  std::string debug() const;
  friend bool operator==(const MdpError&, const MdpError&) = default;
};

// NoDevice is InitError; everything else CommunicationError (an I/O error inside is dropped).
DeviceError to_device_error(const MdpError& error);

}  // namespace vexa::device::mdp::error

namespace vexa::device::mdp {
using error::MdpError;
}  // namespace vexa::device::mdp
