// vexa::firmware: the dongle's firmware image files in two forms, the plain image set and the
// enciphered container, behind one interface. This header holds what both forms share: the error,
// the image version, the interface and the integrity sum. Plain data; no shared state.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sorvik_utils/io_error.h"

namespace vexa::firmware {

using Bytes = std::vector<std::uint8_t>;

struct FirmwareError {
  enum class Kind : std::uint8_t {
    FileError,
    InputNotFound,
    InvalidExtension,
    InputChecksum,
    UnknownUnitType,
    InvalidFormat,
    InvalidMagic,
    InvalidLength,
    InvalidCrc,
    InvalidVersion,
  };
  Kind kind = Kind::InvalidFormat;
  std::optional<sorvik_utils::io::IoError> io;  // for FileError

  static FirmwareError of(Kind kind) { return {kind, std::nullopt}; }
  static FirmwareError file(sorvik_utils::io::IoError error) { return {Kind::FileError, std::move(error)}; }
  // "Firmware file error", "Invalid firmware file crc", ...; the I/O error is not part of it.
  std::string to_string() const;
  friend bool operator==(const FirmwareError&, const FirmwareError&) = default;
};

template <typename T>
using Result = std::expected<T, FirmwareError>;

// major, minor, revision, build.
struct ImageVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t revision = 0;
  std::uint32_t build = 0;
  friend bool operator==(const ImageVersion&, const ImageVersion&) = default;
};

class Firmware;
using FirmwareBox = std::unique_ptr<Firmware>;

class Firmware {
 public:
  virtual ~Firmware() = default;
  virtual ImageVersion version() const = 0;
  // Created or truncated with 0666 less the umask; bytes already written stay on failure.
  virtual Result<void> write_to_file(std::filesystem::path path) const = 0;
  virtual Result<void> sign_contents() = 0;
  // Consumes the boxed value: a plain set gives its container, a container gives itself back.
  static Result<FirmwareBox> encrypt(FirmwareBox self, std::span<const std::uint8_t> key);
  virtual Bytes img1_bytes() const = 0;
  virtual Bytes img2_bytes() const = 0;
  virtual bool is_encrypted() const = 0;

 protected:
  // `self` owns this object.
  virtual Result<FirmwareBox> encrypt_owned(FirmwareBox self, std::span<const std::uint8_t> key) = 0;
};

// CRC-32 of ISO-HDLC / IEEE 802.3, as zlib computes it, in one pass.
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// Little-endian reads and writes; the caller has checked the bounds.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at);
void append_u32(Bytes& out, std::uint32_t value);
void append_u16(Bytes& out, std::uint16_t value);

// Writes the whole buffer to a new or truncated file, repeating interrupted writes.
Result<void> write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace vexa::firmware
