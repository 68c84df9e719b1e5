/*
 * Turns a management protocol error into a user message, a short debug form or the driver's
 * coarser error. Only KernelError and IoError carry a value, so the two text forms treat these
 * kinds separately and use fixed words for the others. The conversion to the driver's error looks
 * at the kind alone, so an errno has to be logged before that step or it is lost.
 */
#include "vexa/device/mdp/error.h"

#include <fmt/core.h>

#include <string_view>

namespace vexa::device::mdp::error {
namespace {

std::string_view name(MdpError::Kind kind) {
  switch (kind) {
    case MdpError::Kind::NoDevice: return "NoDevice";
    case MdpError::Kind::InvalidParameter: return "InvalidParameter";
    case MdpError::Kind::NotImplemented: return "NotImplemented";
    case MdpError::Kind::KernelError: return "KernelError";
    case MdpError::Kind::ChecksumError: return "ChecksumError";
    case MdpError::Kind::TimeoutError: return "TimeoutError";
    case MdpError::Kind::PacketError: return "PacketError";
    case MdpError::Kind::OpNotSupported: return "OpNotSupported";
    case MdpError::Kind::InvalidState: return "InvalidState";
    case MdpError::Kind::IoError: return "IoError";
  }
  return "Unknown";
}

}  // namespace

// An IoError whose `io` is empty still formats, giving "IO error: " with nothing after it.
std::string MdpError::to_string() const {
  switch (kind) {
    case Kind::NoDevice: return "No mDP device found";
    case Kind::InvalidParameter: return "Invalid parameter";
    case Kind::NotImplemented: return "Operation not implemented";
    case Kind::KernelError: return fmt::format("Kernel error: {}", code);
    case Kind::ChecksumError: return "Checksum error";
    case Kind::TimeoutError: return "Timeout error";
    case Kind::PacketError: return "Packet error";
    case Kind::OpNotSupported: return "Operation not supported";
    case Kind::InvalidState: return "Device not in expected state";
    case Kind::IoError: return fmt::format("IO error: {}", io ? io->to_string() : std::string());
  }
  return std::string(name(kind));
}

// The two kinds with a value are handled first, since `name` would return them without it.
std::string MdpError::debug() const {
  if (kind == Kind::KernelError) return fmt::format("KernelError({})", code);
  if (kind == Kind::IoError) return fmt::format("IoError({})", io ? io->debug() : std::string());
  return std::string(name(kind));
}

DeviceError to_device_error(const MdpError& error) {
  return DeviceError::of(error.kind == MdpError::Kind::NoDevice ? DeviceError::Kind::InitError
                                                                : DeviceError::Kind::CommunicationError);
}

}  // namespace vexa::device::mdp::error
