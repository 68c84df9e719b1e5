/*
 * Shared groundwork for both firmware forms: error texts, the entry point for encryption, the CRC,
 * little-endian fields and the file writer. Both forms build their headers with the append
 * functions and parse them with the matching reads, so a change of byte order must be made on both
 * sides.
 */
#include "vexa/firmware/error.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <limits>

#include "vexa/little_endian.h"

namespace vexa::firmware {

std::string FirmwareError::to_string() const {
  switch (kind) {
    case Kind::FileError: return "Firmware file error";
    case Kind::InputNotFound: return "Input firmware file not found";
    case Kind::InvalidExtension: return "Invalid firmware file extension";
    case Kind::InputChecksum: return "Input firmware file checksum error";
    case Kind::UnknownUnitType: return "Unknown firmware file unit type";
    case Kind::InvalidFormat: return "Invalid firmware file format";
    case Kind::InvalidMagic: return "Invalid firmware file magic";
    case Kind::InvalidLength: return "Invalid firmware file length";
    case Kind::InvalidCrc: return "Invalid firmware file crc";
    case Kind::InvalidVersion: return "Invalid firmware file version";
  }
  // Reached only by a value outside the listed kinds; the switch has no default, so a compiler can
  // warn when a new kind lacks its text.
  return "Invalid firmware file format";
}

Result<FirmwareBox> Firmware::encrypt(FirmwareBox self, std::span<const std::uint8_t> key) {
  if (!self) return std::unexpected(FirmwareError::of(FirmwareError::Kind::InvalidFormat));
  // The reference is taken while self still holds the object. The pointer then moves into the
  // call, whose parameter keeps the object alive while its own method runs.
  Firmware& value = *self;
  return value.encrypt_owned(std::move(self), key);
}

// Empty input skips the loop and gives zlib's starting value, 0.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  // zlib takes at most a uInt per call; the running value continues the one pass.
  uLong crc = ::crc32(0L, Z_NULL, 0);
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max());
    crc = ::crc32(crc, bytes.data(), static_cast<uInt>(n));
    bytes = bytes.subspan(n);
  }
  return static_cast<std::uint32_t>(crc);
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) { return read_le32(bytes, at); }

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) { return read_le16(bytes, at); }

// The lowest byte goes first: 0x11223344 is appended as 44 33 22 11.
void append_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void append_u16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

Result<void> write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(FirmwareError::file(sorvik_utils::io::IoError::from_errno(errno)));
  // Starts out as success. Errors are stored and leave the loop by break instead of returning, so
  // the descriptor is closed on every path after a successful open. An empty buffer leaves an
  // empty file.
  Result<void> result;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // An interrupted call wrote nothing, so the same span is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = std::unexpected(FirmwareError::file(sorvik_utils::io::IoError::from_errno(errno)));
      break;
    }
    // Without this branch a write that makes no progress would repeat forever.
    if (n == 0) {
      result = std::unexpected(FirmwareError::file(
          sorvik_utils::io::IoError::custom(sorvik_utils::io::ErrorKind::WriteZero, "failed to write whole buffer")));
      break;
    }
    // A write may accept only part of the buffer: if 60 of 100 bytes are taken, the next round
    // offers the remaining 40.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return result;
}

}  // namespace vexa::firmware
