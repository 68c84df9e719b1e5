/*
 * Reads, checks and writes the enciphered container, and supplies the cipher step and chunk vector
 * that DecryptedFirmware::encrypt_owned builds its body with. Nothing here deciphers: img1 and
 * img2 hold enciphered bytes from reading to writing.
 */
#include "vexa/firmware/encrypted.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <algorithm>

namespace vexa::firmware::encrypted {

using Kind = FirmwareError::Kind;

// Any 32 bytes yield a header; the magic is compared later by EncryptedFirmware::from_bytes. The
// offsets must match the order in which to_bytes appends, and revision is two bytes here against
// one in the plain Info.
std::expected<EncryptionHeader, sorvik_utils::io::IoError> EncryptionHeader::from_bytes(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderLength) return std::unexpected(sorvik_utils::io::IoError::unexpected_eof());
  EncryptionHeader header;
  std::copy_n(bytes.begin(), 4, header.magic.begin());
  std::copy_n(bytes.begin() + 4, 4, header.unit_type.begin());
  header.git_sha1 = read_u32(bytes, 8);
  header.major = bytes[12];
  header.minor = bytes[13];
  header.revision = read_u16(bytes, 14);
  header.build = read_u32(bytes, 16);
  header.body_length = read_u32(bytes, 20);
  header.crc = read_u32(bytes, 24);
  header.reserved = read_u32(bytes, 28);
  return header;
}

Bytes EncryptionHeader::to_bytes() const {
  Bytes out(magic.begin(), magic.end());
  out.reserve(kHeaderLength);
  out.insert(out.end(), unit_type.begin(), unit_type.end());
  append_u32(out, git_sha1);
  out.push_back(major);
  out.push_back(minor);
  append_u16(out, revision);
  append_u32(out, build);
  append_u32(out, body_length);
  append_u32(out, crc);
  append_u32(out, reserved);
  return out;
}

Result<EncryptedFirmware> EncryptedFirmware::from_bytes(std::span<const std::uint8_t> bytes) {
  auto header = EncryptionHeader::from_bytes(bytes);
  if (!header) return std::unexpected(FirmwareError::of(Kind::InvalidLength));
  if (header->magic != kMagic) return std::unexpected(FirmwareError::of(Kind::InvalidMagic));
  const auto body = bytes.subspan(kHeaderLength);
  // The match is exact, so trailing bytes are refused as well as missing ones: a body_length of
  // 128 needs a file of 160 bytes.
  if (header->body_length != body.size()) return std::unexpected(FirmwareError::of(Kind::InvalidLength));
  if (crc32(body) != header->crc) return std::unexpected(FirmwareError::of(Kind::InvalidCrc));
  // The header records no boundary between the images, so the body is cut at its midpoint; 2048
  // bytes give two parts of 1024. to_bytes joins them in the same order, which restores the body
  // whatever the cut.
  const std::size_t half = body.size() / 2;
  return EncryptedFirmware(Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(half)),
                           Bytes(body.begin() + static_cast<std::ptrdiff_t>(half), body.end()), *header);
}

Bytes EncryptedFirmware::to_bytes() const {
  Bytes out = header.to_bytes();
  out.reserve(kHeaderLength + img1.size() + img2.size());
  out.insert(out.end(), img1.begin(), img1.end());
  out.insert(out.end(), img2.begin(), img2.end());
  return out;
}

Result<void> EncryptedFirmware::write_to_file(std::filesystem::path path) const { return write_bytes(path, to_bytes()); }

// Each call starts a fresh cipher from the given vector, so no chaining carries over from one
// chunk to the next.
Result<Bytes> aes_encrypt(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key,
                          std::span<const std::uint8_t> iv) {
  constexpr std::size_t kBlock = 16;
  if (key.size() != kKeyLength || iv.size() != kBlock || data.size() % kBlock != 0 || data.size() > kMaxCipherInput) {
    return std::unexpected(FirmwareError::of(Kind::InvalidFormat));
  }
  Bytes out(data.size());
  if (data.empty()) return out;
  // gnutls_datum_t holds a non-const pointer, so the read-only key and vector are copied into
  // local arrays first.
  std::array<std::uint8_t, kKeyLength> key_copy{};
  std::array<std::uint8_t, kBlock> iv_copy{};
  std::copy(key.begin(), key.end(), key_copy.begin());
  std::copy(iv.begin(), iv.end(), iv_copy.begin());
  gnutls_datum_t key_datum{key_copy.data(), static_cast<unsigned>(key_copy.size())};
  gnutls_datum_t iv_datum{iv_copy.data(), static_cast<unsigned>(iv_copy.size())};
  gnutls_cipher_hd_t handle = nullptr;
  int rc = gnutls_cipher_init(&handle, GNUTLS_CIPHER_AES_128_CBC, &key_datum, &iv_datum);
  // The handle exists only if init succeeded, so encrypting and releasing it both stay inside this
  // branch. A failure of either init or encryption leaves rc negative and ends as InvalidFormat,
  // with out discarded.
  if (rc >= 0) {
    rc = gnutls_cipher_encrypt2(handle, data.data(), data.size(), out.data(), out.size());
    gnutls_cipher_deinit(handle);
  }
  std::fill(key_copy.begin(), key_copy.end(), std::uint8_t{0});
  if (rc < 0) return std::unexpected(FirmwareError::of(Kind::InvalidFormat));
  return out;
}

// Index 258 (0x0102) gives the bytes 02 01 and then zeros. The bytes beyond the width of size_t
// stay zero.
std::array<std::uint8_t, 16> chunk_iv(std::size_t index) {
  std::array<std::uint8_t, 16> iv{};
  for (std::size_t k = 0; k < sizeof index; ++k) iv[k] = static_cast<std::uint8_t>(index >> (8 * k));
  return iv;
}

}  // namespace vexa::firmware::encrypted
