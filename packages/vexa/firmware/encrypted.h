// vexa::firmware::encrypted: the enciphered container — a 32-byte header and the two application
// images enciphered with AES-128-CBC chunk by chunk. Its CRC proves neither integrity against a
// forger nor origin; the key comes only from the caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vexa/firmware/error.h"

namespace vexa::firmware::encrypted {

inline constexpr std::size_t kHeaderLength = 32;
inline constexpr std::size_t kKeyLength = 16;
inline constexpr std::size_t kChunkLength = 64;
inline constexpr std::size_t kMaxCipherInput = 512;
inline constexpr std::array<std::uint8_t, 4> kMagic{'t', 'r', 'n', 0};

struct EncryptionHeader {
  std::array<std::uint8_t, 4> magic = kMagic;
  std::array<std::uint8_t, 4> unit_type{'n', 'o', 'n', 'e'};
  std::uint32_t git_sha1 = 0;
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint16_t revision = 0;
  std::uint32_t build = 0;
  std::uint32_t body_length = 0;
  std::uint32_t crc = 0;
  std::uint32_t reserved = 0;

  static std::expected<EncryptionHeader, sorvik_utils::io::IoError> from_bytes(std::span<const std::uint8_t> bytes);
  Bytes to_bytes() const;
  friend bool operator==(const EncryptionHeader&, const EncryptionHeader&) = default;
};

class EncryptedFirmware final : public Firmware {
 public:
  Bytes img1;
  Bytes img2;
  EncryptionHeader header;

  EncryptedFirmware(Bytes first, Bytes second, EncryptionHeader head)
      : img1(std::move(first)), img2(std::move(second)), header(head) {}
  // Checks magic, then body_length, then the body's CRC.
  static Result<EncryptedFirmware> from_bytes(std::span<const std::uint8_t> bytes);
  Bytes to_bytes() const;

  ImageVersion version() const override { return {header.major, header.minor, header.revision, header.build}; }
  Result<void> write_to_file(std::filesystem::path path) const override;
  // The enciphered images cannot be re-signed: InvalidFormat.
  Result<void> sign_contents() override { return std::unexpected(FirmwareError::of(FirmwareError::Kind::InvalidFormat)); }
  Bytes img1_bytes() const override { return img1; }
  Bytes img2_bytes() const override { return img2; }
  bool is_encrypted() const override { return true; }

 protected:
  Result<FirmwareBox> encrypt_owned(FirmwareBox self, std::span<const std::uint8_t>) override { return self; }
};

// AES-128-CBC without padding. Data a multiple of 16 and at most 512 bytes, key and vector 16
// bytes; anything else is InvalidFormat.
Result<Bytes> aes_encrypt(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key,
                          std::span<const std::uint8_t> iv);

// A chunk's vector: its index as a 16-byte little-endian number.
std::array<std::uint8_t, 16> chunk_iv(std::size_t index);

}  // namespace vexa::firmware::encrypted
