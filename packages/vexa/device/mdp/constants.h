// The wire constants of the dongle's management protocol on the display's I2C bus: the bus
// addresses, the capability bits a probe reports, the reply statuses and the operation codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vexa::device::mdp::constants {

// 8-bit bus addresses; the 7-bit address on the wire is the 8-bit one shifted right by one.
inline constexpr std::uint8_t kMgmtWriteAddress = 0xFA;
inline constexpr std::uint8_t kMgmtReadAddress = 0xFB;
// The DDC EDID memory, reached directly on legacy units only.
inline constexpr std::uint8_t kEdidWriteAddress = 0xA0;
inline constexpr std::uint8_t kEdidReadAddress = 0xA1;

// Bits of the capability byte.
inline constexpr std::uint8_t API_ERRORCHECK = 0x01;
inline constexpr std::uint8_t API_CHUNK8 = 0x18;  // both bits set: 8-byte write chunks
inline constexpr std::uint8_t API_USE_INVERSE = 0x40;
inline constexpr std::uint8_t API_ALWAYS_OP_STATUS = 0x80;

// Status byte of a framed reply.
inline constexpr std::uint8_t kStatusDone = 0xA5;
inline constexpr std::uint8_t kStatusRequestCheckError = 0xA6;
inline constexpr std::uint8_t kStatusPacketError = 0xA7;
inline constexpr std::uint8_t kStatusOpNotSupported = 0xA8;

// A framed request's payload length travels in one byte; no operation sends more than this.
inline constexpr std::size_t kMaxPayload = 10;
// EDID and factory memory are read in pieces of this many bytes.
inline constexpr std::size_t kReadPiece = 8;
inline constexpr std::size_t kMaxEdidBytes = 256;
inline constexpr std::size_t kFactorySlotBytes = 64;

// Answer lengths.
inline constexpr std::size_t kProbeAnswer = 9;
inline constexpr std::size_t kVersionAnswer = 20;
inline constexpr std::size_t kBootVersionAnswer = 8;
inline constexpr std::size_t kUniqueAnswer = 16;

enum class MgmtOp : std::uint8_t {
  Probe = 0x01,
  Version = 0x02,
  Hotplug = 0x03,
  Light = 0x04,
  RebootAlt = 0x05,
  Unique = 0x06,
  Reboot = 0x07,
  DpHdmi = 0x08,
  AltVersion = 0x09,
  BootVersion = 0x0A,
  StoreEdid = 0x30,
  WriteEdid = 0x31,
  ReadEdid = 0x32,
  ClearEdid = 0x33,
  StoreFactory = 0x40,
  WriteFactory = 0x41,
  ReadFactory = 0x42,
};

// The variant name.
std::string_view debug(MgmtOp op);
// The operation of a code, nothing for a code that names none.
std::optional<MgmtOp> op_from_code(std::uint8_t code);

}  // namespace vexa::device::mdp::constants
